/*
 * Shows a bottom sheet with one row per file while a task works on them, and gives the caller one
 * future for both. runFileTaskSheet creates the shared state, shows a FileTaskSheetView over it
 * and starts the task with the state's controls. Each change of the state's revision makes the
 * view rebuild its rows and footer, and the buttons report back to the state, which closes the
 * sheet through the callbacks given to attachSheet. The state has to outlive the view's use of it,
 * so the final continuations hold it until the sheet has closed.
 */
#include "app/ui/file_task_sheet.h"

#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/ui/app_icons.h"
#include "app/ui/shared_sheets.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// The 24 × 24 mark at the end of a row.
QWidget* trailingMark(FileTaskState state)
{
    switch (state) {
    case FileTaskState::waiting: {
        // An empty widget of the mark's size, so the row's texts keep their width when a waiting
        // file starts.
        auto* space = new QWidget;
        space->setFixedSize(kFileTaskIconSize, kFileTaskIconSize);
        return space;
    }
    case FileTaskState::downloading:
    case FileTaskState::working: {
        auto* box = new QWidget;
        box->setFixedSize(kFileTaskIconSize, kFileTaskIconSize);
        auto* layout = new QVBoxLayout(box);
        // 3 pixels on each side of the 24 leave 18, which is the spinner's size below.
        layout->setContentsMargins(3, 3, 3, 3);
        auto* spinner = new mosswick::CircularSpinner(kFileTaskIconSize - 6, 2);
        spinner->setColor(QColor::fromRgba(kFileTaskAccent));
        layout->addWidget(spinner);
        box->setObjectName(QStringLiteral("fileTaskSpinner"));
        return box;
    }
    case FileTaskState::done:
        return new mosswick::IconView(icons::checkCircle(), kFileTaskIconSize, QColor::fromRgba(kFileTaskAccent));
    case FileTaskState::failed:
        return new mosswick::IconView(icons::errorOutline(), kFileTaskIconSize, QColor::fromRgba(kFileTaskDanger));
    }
    // Reached only by a value outside the enumeration.
    return nullptr;
}

// A scroll area as high as its rows, so that the sheet grows with them until the
// sheet's own height limit makes it scroll.
class RowsScroll final : public QScrollArea
{
public:
    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return {inner.width(), inner.height() + 2 * frameWidth()};
    }
    // No minimum of its own, so the sheet can make the area lower than its rows, which then
    // scroll.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QWidget* inner = widget();
        if (!inner) {
            return 0;
        }
        // The rows are measured without the frame, which is added back to the result: with a frame
        // of 1, a width of 300 measures them at 298 and adds 2 to their height.
        const int w = width - 2 * frameWidth();
        return (inner->hasHeightForWidth() ? inner->heightForWidth(w) : inner->sizeHint().height()) + 2 * frameWidth();
    }
};

QWidget* rowView(const FileTaskRow& row, const AppLocalizations& texts, const std::optional<QString>& workingLabel)
{
    const bool failed = row.state == FileTaskState::failed;
    // An icon given with the row wins over the one derived from the file's name.
    const mosswick::Icon icon = row.iconSvg ? mosswick::Icon::fromSvg(*row.iconSvg) : vaultFileIcon(row.name);
    mosswick::SettingsListRow::Options o;
    o.title = row.name;
    o.subtitle = fileTaskRowSubtitle(row, texts, workingLabel);
    o.subtitleMaxLines = 1;
    o.danger = failed;
    o.leading = new mosswick::IconView(icon, kFileTaskIconSize,
                                       QColor::fromRgba(failed ? kFileTaskDanger : kFileTaskRowIcon));
    o.trailing = trailingMark(row.state);
    auto* view = new mosswick::SettingsListRow(o);
    view->setObjectName(QStringLiteral("fileTaskRow"));
    view->setAccessibleName(row.name);
    // The mark shows the state only to the eye; this gives it to assistive technology.
    view->setAccessibleDescription(fileTaskStateName(row.state));
    return view;
}

// Empties a box but keeps its layout for the next rows. Taking index 0 each time works because the
// remaining items move up. takeAt hands over the item, so it is deleted here; a spacer has no
// widget and needs nothing more.
void clear(QWidget* box)
{
    while (QLayoutItem* item = box->layout()->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: the button that asked for this rebuild may still be handling its press.
            w->hide();
            // Without a parent the old widget no longer counts as the box's child while its
            // deletion is pending.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

const mosswick::Icon& vaultFileIcon(const std::optional<QString>& name)
{
    // Without a default branch, a compiler can warn when a new role is missing here; the generic
    // role leaves the switch for the plain file icon below.
    switch (fileIconRoleOfName(name)) {
    case FileIconRole::image:
        return icons::image();
    case FileIconRole::video:
        return icons::videocam();
    case FileIconRole::audio:
        return icons::audiotrack();
    case FileIconRole::pdf:
        return icons::pictureAsPdf();
    case FileIconRole::archive:
        return icons::folderZip();
    case FileIconRole::textDocument:
        return icons::description();
    case FileIconRole::table:
        return icons::tableChart();
    case FileIconRole::slides:
        return icons::slideshow();
    case FileIconRole::sourceCode:
        return icons::code();
    case FileIconRole::genericFile:
        break;
    }
    return icons::insertDriveFile();
}

QString fileTaskRowSubtitle(const FileTaskRow& row, const AppLocalizations& l10n,
                            const std::optional<QString>& workingLabel)
{
    // A size reads "3.2 MB" also in a right-to-left sentence.
    const auto isolated = [](const QString& text) -> QString { return QChar(0x2066) + text + QChar(0x2069); };
    const QString sizeText = row.size ? isolated(formatFileSize(*row.size)) : QString();
    switch (row.state) {
    case FileTaskState::waiting:
        return row.size ? sizeText : l10n.fileTaskWaiting();
    case FileTaskState::downloading:
        return l10n.cloudFileDownloading();
    case FileTaskState::working: {
        // A detail replaces the whole text, the working label and the progress included.
        if (row.detail) {
            return *row.detail;
        }
        QStringList parts;
        if (workingLabel) {
            parts << *workingLabel;
        }
        if (row.size) {
            // std::llround rounds half away from zero, like the size text itself.
            const auto doneBytes = static_cast<qint64>(std::llround(row.progress * static_cast<double>(*row.size)));
            parts << l10n.progressOfTotal(isolated(formatFileSize(doneBytes)), sizeText);
        }
        // Empty when there is neither a label nor a size.
        return parts.join(QLatin1Char(' '));
    }
    case FileTaskState::done:
        return row.detail.value_or(sizeText);
    case FileTaskState::failed:
        return row.error.value_or(QString());
    }
    return {};
}

// Lays out only the fixed parts: the title, the scrolling rows and the footer. Rows and buttons
// come with rebuild, first called from showEvent.
FileTaskSheetView::FileTaskSheetView(FileTaskSheetState& state, QString title, FileTaskSheetOptions options,
                                     QWidget* parent)
    : QWidget(parent), _state(&state), _titleText(std::move(title)), _o(std::move(options)),
      _title(new mosswick::TextView), _rows(new QWidget), _footer(new QWidget)
{
    setObjectName(QStringLiteral("FileTaskSheet"));
    _title->setObjectName(QStringLiteral("fileTaskTitle"));
    _title->setAlignment(Qt::AlignHCenter);
    _title->setStyleProvider([](const QWidget* w) { return mosswick::AppFonts::nameStyle(w); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_title);
    column->addSpacing(kFileTaskGap);
    auto* scroll = new RowsScroll;
    _scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* rowsBox = new QWidget;
    rowsBox->setAutoFillBackground(false);
    auto* rowsLayout = new QVBoxLayout(rowsBox);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    rowsLayout->addWidget(_rows);
    // The scroll area stretches this box to its viewport; the stretch takes the spare height, so
    // that few rows stay at the top at their own height.
    rowsLayout->addStretch(1);
    new QVBoxLayout(_rows);
    _rows->layout()->setContentsMargins(0, 0, 0, 0);
    _rows->layout()->setSpacing(0);
    scroll->setWidget(rowsBox);
    // Title and footer lie outside the scroll area, so the buttons stay in view however many rows
    // there are.
    column->addWidget(scroll, 1);
    auto* footerLayout = new QVBoxLayout(_footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_footer);
    connect(&state.revision(), &Revision::changed, this, &FileTaskSheetView::rebuild);
}

bool FileTaskSheetView::mounted() const
{
    const mosswick::Route* route = mosswick::Route::of(this);
    return route && route->isActive();
}

void FileTaskSheetView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuild();
    // A sheet can be shown more than once. Its content is rebuilt each time, but the guard and the
    // callbacks are set only at the first show.
    if (_attached || !_state) {
        return;
    }
    _attached = true;
    if (mosswick::Route* route = mosswick::Route::of(this)) {
        // Neither Escape nor a back request takes the sheet away; only its own logic does.
        route->setPopGuard([] { return false; });
    }
    QPointer<FileTaskSheetView> self(this);
    const bool closeNow = _state->attachSheet([self] { return self && self->mounted(); },
                                              [self] {
                                                  if (self) {
                                                      mosswick::closeSheet(self);
                                                  }
                                              });
    if (closeNow) {
        // The task ended before the sheet was first shown: it goes right after this first frame.
        QPointer<FileTaskSheetState> state = _state;
        // A zero timer fires from the event loop, after this show event has returned, so the sheet
        // is not closed while it is being shown. With the view as context, the timer does nothing
        // once the view is gone.
        QTimer::singleShot(0, this, [state] {
            if (state) {
                state->popDeferred();
            }
        });
    }
}

void FileTaskSheetView::rebuild()
{
    if (!_state) {
        return;
    }
    const auto texts = l10n(this);
    const FileTaskSheetState& s = *_state;
    const int total = static_cast<int>(s.rows().size());
    // The finished title gets the files done and the total, such as 2 and 3 when one of three
    // failed; without such a title the first one stays.
    _title->setText(s.finished() && _o.finishedTitle ? _o.finishedTitle(s.doneCount(), total) : _titleText);
    clear(_rows);
    bool first = true;
    for (const auto& row : s.rows()) {
        // Shown at once: the sheet measures the rows now, and a scroll area does not
        // pass on that its content grew.
        if (!first) {
            QWidget* divider = mosswick::settingsSectionDivider();
            _rows->layout()->addWidget(divider);
            divider->show();
        }
        first = false;
        QWidget* view = rowView(*row, *texts, _o.workingLabel);
        _rows->layout()->addWidget(view);
        view->show();
    }
    // From the inside out: the rows are laid out first, then the box around them, and only then is
    // the sheet told that the area's size hint changed. Otherwise it could measure the old height.
    _rows->layout()->activate();
    _scroll->widget()->layout()->activate();
    _scroll->updateGeometry();
    clear(_footer);
    QPointer<FileTaskSheetState> state = _state;
    // A finished task offers closing and a running one cancelling, if the state allows it. In the
    // remaining case the footer stays empty, without even the gap.
    if (s.finished()) {
        _footer->layout()->addItem(new QSpacerItem(0, kFileTaskGap));
        auto* close = new mosswick::PrimaryButton(texts->closeLabel(), [state] {
            if (state) {
                state->requestClose();
            }
        });
        close->setObjectName(QStringLiteral("fileTaskClose"));
        close->setColor(QColor::fromRgba(kFileTaskAccent));
        _footer->layout()->addWidget(close);
    } else if (s.showsCancel()) {
        _footer->layout()->addItem(new QSpacerItem(0, kFileTaskGap));
        auto* cancel = new mosswick::SecondaryButton(texts->cancel(), [this] { askToCancel(); });
        cancel->setObjectName(QStringLiteral("fileTaskCancel"));
        _footer->layout()->addWidget(cancel);
    }
}

void FileTaskSheetView::askToCancel()
{
    // The state decides whether a question may open now; when it declines, the press has no
    // effect.
    if (!_state || !_state->beginCancelQuestion()) {
        return;
    }
    YesNoOptions o;
    o.confirmColor = QColor::fromRgba(kFileTaskDanger);
    QPointer<FileTaskSheetState> state = _state;
    showYesNoSheet(this, l10n(this)->vaultBatchCancelQuestion(), o)
        .then(QtFuture::Launch::Sync, [state](QFuture<std::optional<bool>> f) {
            std::optional<bool> answer;
            std::exception_ptr failure;
            try {
                answer = f.result();
            } catch (...) {
                failure = std::current_exception();
            }
            if (state) {
                state->cancelQuestionEnded(answer);
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        });
}

// The returned future finishes when the task has ended and the sheet has closed, whichever comes
// last. A failure of the task is held back until then.
QFuture<void> runFileTaskSheet(QWidget* context, FileTaskRows rows, FileTask task, const QString& title,
                               FileTaskSheetOptions options)
{
    auto state = std::make_shared<FileTaskSheetState>(std::move(rows));
    // The view gets the bare state; the shared pointer in the continuations below is what keeps it
    // alive.
    FileTaskSheetState* raw = state.get();
    mosswick::SheetOptions sheet;
    sheet.isDismissible = false;
    QFuture<void> closed(mosswick::showAppBottomSheet(
        context,
        [raw, title, options](QWidget*) {
            return new mosswick::AppBottomSheetBody(new FileTaskSheetView(*raw, title, options));
        },
        sheet));
    QFuture<void> running;
    // A task that throws before it returns a future becomes a failed future. It then takes the
    // same path as a later failure; otherwise the exception would leave this function with the
    // sheet still open.
    try {
        running = task(state->controls());
    } catch (...) {
        running = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    auto result = std::make_shared<QPromise<void>>();
    result->start();
    QFuture<void> answer = result->future();
    // The continuation keeps the state alive, so it is a safe context; it brings a
    // task that finishes on a worker back to this thread.
    running.then(base::continuationContext(), base::whileAlive(raw, [state, closed, result](QFuture<void> f) mutable {
                     auto failure = std::make_shared<std::exception_ptr>();
                     try {
                         // The future has already finished, so this does not block; it rethrows
                         // the task's exception, if there is one.
                         f.waitForFinished();
                     } catch (...) {
                         *failure = std::current_exception();
                     }
                     // Before waiting for the sheet: the state has to know that the task is over,
                     // as only its logic lets the sheet go.
                     state->taskEnded();
                     // Taking the future itself makes this run however the sheet ended. Capturing
                     // the state keeps it for the view until then.
                     closed.then(QtFuture::Launch::Sync, [state, failure, result](QFuture<void>) {
                         if (*failure) {
                             result->setException(*failure);
                         }
                         // Needed after an exception too: without it the caller's future would
                         // never count as finished.
                         result->finish();
                     });
                 }));
    return answer;
}

} // namespace app
