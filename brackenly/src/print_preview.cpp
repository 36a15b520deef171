/*
 * Shows a document as a full-screen preview and hands it to a printer on request. The screen's
 * constructor builds the document once for A4 portrait, and the preview widget draws that same
 * document whenever it asks for its pages. Printing builds the document anew, because the user may
 * pick another paper in the dialog. The outcome travels back as a future: the dialog settles it,
 * the state turns it into a log line and a signal, and the screen closes its route on success,
 * which answers whoever opened the preview.
 */
#include "brackenly/src/print_preview.h"

#include "base/errors.h"
#include "base/isolate_task.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPromise>
#include <QVBoxLayout>

#include <memory>

namespace brackenly {

namespace {

constexpr QLatin1StringView kOpenPreviewLine("open preview name=");
constexpr QLatin1StringView kRenderFailedLine("preview render failed: ");
constexpr QLatin1StringView kPrintRequestLine("print request name=");
constexpr QLatin1StringView kPrintResultLine("print result=");
constexpr QLatin1StringView kPrintFailedLine("print failed: ");
// In widget pixels, unlike the margin below, which is in millimetres.
constexpr double kMaxPageWidth = 800;
constexpr double kMarginMm = 20;

QString failureText(std::exception_ptr error)
{
    return base::detail::failureText(std::move(error));
}

} // namespace

const mosswick::Icon& printerIcon()
{
    // Parsed on the first call only; later calls return the same object, so callers may keep the
    // reference.
    static const mosswick::Icon kIcon = mosswick::Icon::fromPath(QStringLiteral(
        "M19 8H5c-1.66 0-3 1.34-3 3v6h4v4h12v-4h4v-6c0-1.66-1.34-3-3-3zm-3 11H8v-5h8v5zm3-7c-.55 0-1-.45-1-1s.45-1 "
        "1-1 1 .45 1 1-.45 1-1 1zm-1-9H6v4h12V3z"));
    return kIcon;
}

QPageLayout initialPageFormat()
{
    return {QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
            QPageLayout::Millimeter};
}

QFuture<bool> runPrintDialog(QWidget* parent, const QPageLayout& pageFormat, const BuildDocument& build)
{
    // QPromise can only be moved, while both handlers below need it, so they share it through a
    // pointer.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();

    // The dialog holds just a raw pointer to the printer. The copy captured by the finished
    // handler keeps the printer alive after this function returns, for as long as that connection
    // exists.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setPageLayout(pageFormat);
    auto* dialog = new QPrintDialog(printer.get(), parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QAbstractPrintDialog::PrintToFile, false);
    // The first answer wins. After an accepted job the dialog is also destroyed, and that second
    // call, which would say false, finds the future finished and returns.
    auto settle = [promise](std::function<void(QPromise<bool>&)> how) {
        if (promise->future().isFinished()) {
            return;
        }
        how(*promise);
        promise->finish();
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [printer, build, settle](int result) {
        if (result != QDialog::Accepted) {
            settle([](QPromise<bool>& p) { p.addResult(false); });
            return;
        }
        // An exception must not leave a slot and run through Qt's event loop, so a failure while
        // building or drawing is stored in the future instead.
        try {
            // Full page puts the origin at the paper's corner, where paintOn expects it. The
            // layout is read from the printer afterwards, so the document is built for what the
            // user chose in the dialog and not for the format passed in.
            printer->setFullPage(true);
            const PrintDocument document = build(printer->pageLayout());
            document.paintOn(*printer);
            settle([](QPromise<bool>& p) { p.addResult(true); });
        } catch (...) {
            const auto error = std::current_exception();
            settle([error](QPromise<bool>& p) { p.setException(error); });
        }
    });
    // Covers a dialog that goes away without finishing, for example along with its parent window;
    // without this the future would stay pending.
    QObject::connect(dialog, &QObject::destroyed,
                     [settle]() { settle([](QPromise<bool>& p) { p.addResult(false); }); });
    // Returns at once, so the caller gets the future while the dialog is still open.
    dialog->open();
    return future;
}

PrintPreviewState::PrintPreviewState(PrintPreviewOptions options, QObject* parent)
    : QObject(parent), _o(std::move(options)), _pageFormat(initialPageFormat())
{
    if (!_o.printDialog) {
        _o.printDialog = runPrintDialog;
    }
}

void PrintPreviewState::log(const QString& line) const
{
    if (_o.log) {
        _o.log(line);
    }
}

std::optional<PrintDocument> PrintPreviewState::render()
{
    try {
        std::optional<PrintDocument> document(_o.build(_pageFormat));
        // Cleared only after the build has succeeded, so the flag describes the latest attempt.
        _renderFailed = false;
        return document;
    } catch (...) {
        log(kRenderFailedLine + failureText(std::current_exception()));
        _renderFailed = true;
        return std::nullopt;
    }
}

QFuture<bool> PrintPreviewState::print(QWidget* dialogParent)
{
    // The casts drop the fraction: A4, 595.28 by 841.89 points, is logged as 595x841.
    const QSizeF size = paperPoints(_pageFormat);
    log(kPrintRequestLine + _o.name + QStringLiteral(" size=") + QString::number(static_cast<int>(size.width())) +
        QLatin1Char('x') + QString::number(static_cast<int>(size.height())));

    QPointer<PrintPreviewState> self(this);
    QPointer<QWidget> parent(dialogParent);
    // The action works on copies and does not touch this object, since a gate may run it later. If
    // the parent widget has gone by then, the runner receives null.
    const QPageLayout format = _pageFormat;
    const PrintDialogRunner dialog = _o.printDialog;
    const BuildDocument build = _o.build;
    auto action = [dialog, parent, format, build]() { return dialog(parent.data(), format, build); };

    QFuture<bool> answer;
    try {
        answer = _o.promptGate ? _o.promptGate(action) : action();
    } catch (...) {
        // A gate or runner that throws directly becomes a failed future, so both kinds of failure
        // reach the one handler below.
        answer = QtFuture::makeExceptionalFuture<bool>(std::current_exception());
    }
    // A continuation over the future itself sees its failure whatever its type.
    return answer.then(this, [self](QFuture<bool> settled) {
        bool printed = false;
        try {
            // Rethrows the exception stored in the future, if there is one.
            printed = settled.result();
        } catch (...) {
            if (self) {
                // No stack trace in this language: the failure's own text is the line.
                self->log(kPrintFailedLine + failureText(std::current_exception()));
                emit self->printFailed();
            }
            // The caller sees false both for a cancelled dialog and for a failure; only the log
            // and printFailed tell them apart.
            return false;
        }
        if (self) {
            self->log(kPrintResultLine + (printed ? QStringLiteral("true") : QStringLiteral("false")));
            if (printed) {
                emit self->printed();
            }
        }
        return printed;
    });
}

PrintPreviewScreen::PrintPreviewScreen(PrintPreviewOptions options, QWidget* parent)
    : QWidget(parent), _state(new PrintPreviewState(std::move(options), this))
{
    const PrintL10n& l10n = _state->options().l10n;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The future is dropped because the screen learns the outcome from the state's signals,
    // connected at the end of this constructor.
    auto* print = new mosswick::AppIconButton(printerIcon(), l10n.printLabel, [this]() { (void)_state->print(this); });
    print->setToolTip(l10n.printLabel);
    _printAction = print;
    mosswick::AppScreenBarOptions bar;
    bar.actions = {print};
    column->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(l10n.printLabel, std::move(bar))));

    _document = _state->render();
    if (_document) {
        _previewPrinter = new QPrinter(QPrinter::HighResolution);
        _previewPrinter->setFullPage(true);
        QPageLayout layout = _document->layout();
        _previewPrinter->setPageLayout(layout);
        auto* preview = new QPrintPreviewWidget(_previewPrinter, this);
        preview->setObjectName(QStringLiteral("printPreview"));
        preview->setZoomMode(QPrintPreviewWidget::FitToWidth);
        preview->setMaximumWidth(static_cast<int>(kMaxPageWidth));
        connect(preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* printer) {
            try {
                _document->paintOn(*printer);
            } catch (const base::Error& e) {
                _state->options().log(kRenderFailedLine + e.toString());
            }
        });
        auto* row = new QHBoxLayout;
        row->addWidget(preview, 0, Qt::AlignHCenter);
        column->addLayout(row, 1);
    } else {
        auto* failed = new QLabel(l10n.failedLabel, this);
        failed->setObjectName(QStringLiteral("printFailedLabel"));
        failed->setAlignment(Qt::AlignCenter);
        failed->setWordWrap(true);
        column->addWidget(failed, 1);
    }

    // Only a finished print closes the screen. A failure shows a toast and a cancelled dialog does
    // nothing, so the user can try again from the same preview.
    connect(_state, &PrintPreviewState::printed, this, [this]() { emit finished(true); });
    connect(_state, &PrintPreviewState::printFailed, this,
            [this]() { mosswick::showAppToast(this, _state->options().l10n.failedLabel); });
}

PrintPreviewScreen::~PrintPreviewScreen()
{
    // The preview widget draws on this printer until it goes.
    qDeleteAll(findChildren<QPrintPreviewWidget*>());
    // Child widgets would otherwise be deleted by the QWidget destructor, which runs after this
    // body and so after the printer is gone. The pointer is null when rendering failed, which
    // delete accepts.
    delete _previewPrinter;
}

QFuture<bool> PrintPreviewScreen::show(QWidget* context, PrintPreviewOptions options)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();

    auto* screen = new PrintPreviewScreen(std::move(options));
    auto* route = new mosswick::PageRoute(screen);
    route->setCompletion([promise](const QVariant& result) {
        // Anything but a boolean true counts as not printed, including the empty variant. The type
        // check matters because toBool would also turn a non-empty string such as "yes" into true.
        promise->addResult(result.typeId() == QMetaType::Bool && result.toBool());
        promise->finish();
    });
    QPointer<mosswick::PageRoute> guard(route);
    connect(screen, &PrintPreviewScreen::finished, route, [guard](bool printed) {
        if (guard) {
            guard->close(printed);
        }
    });
    mosswick::Navigator::rootOf(context).push(route);
    return future;
}

QFuture<bool> presentPrint(QWidget* context, PrintPreviewOptions options)
{
    // Logged before the options are moved away below, while the name can still be read.
    if (options.log) {
        options.log(kOpenPreviewLine + options.name);
    }
    return PrintPreviewScreen::show(context, std::move(options));
}

} // namespace brackenly
