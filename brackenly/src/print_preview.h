#pragma once

#include "brackenly/src/print_document.h"
#include "mosswick/src/icons.h"

#include <QFuture>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPrinter;

namespace brackenly {

// Texts from the caller.
struct PrintL10n
{
    // The preview's title and its print action's tooltip.
    QString printLabel;
    // Shown when the document cannot be rendered or printed.
    QString failedLabel;
};

using PrintLog = std::function<void(const QString& line)>;
// Runs a system dialog so that the lock does not take its focus for leaving the
// window; the action's answer passes through.
using PromptGate = std::function<QFuture<bool>(std::function<QFuture<bool>()> action)>;
// Opens the system print dialog for the document; true once a printer took the job.
using PrintDialogRunner =
    std::function<QFuture<bool>(QWidget* parent, const QPageLayout& pageFormat, const BuildDocument& build)>;

// The printer glyph of print actions.
[[nodiscard]] const mosswick::Icon& printerIcon();

// A4 portrait with margins of 2 cm: the preview's format and the print request's.
[[nodiscard]] QPageLayout initialPageFormat();

// The system print dialog (printers only: the document is not to be saved in the
// clear), then the document drawn for the printer's page format.
[[nodiscard]] QFuture<bool> runPrintDialog(QWidget* parent, const QPageLayout& pageFormat, const BuildDocument& build);

struct PrintPreviewOptions
{
    // The print job's name in the log lines.
    QString name;
    PrintL10n l10n;
    PrintLog log;
    BuildDocument build;
    // None: the dialog runs without a gate.
    PromptGate promptGate;
    // None: runPrintDialog.
    PrintDialogRunner printDialog;
};

// The preview's logic: the document for the page format, and the print action.
class PrintPreviewState final : public QObject
{
    Q_OBJECT

public:
    explicit PrintPreviewState(PrintPreviewOptions options, QObject* parent = nullptr);

    [[nodiscard]] const PrintPreviewOptions& options() const noexcept { return _o; }
    [[nodiscard]] const QPageLayout& pageFormat() const noexcept { return _pageFormat; }
    // Builds the document; none (and a log line) when the build fails.
    [[nodiscard]] std::optional<PrintDocument> render();
    [[nodiscard]] bool renderFailed() const noexcept { return _renderFailed; }

    // Prints with the current page format through the gate; true when the job went
    // to a printer. A failure is logged and announced, never thrown.
    QFuture<bool> print(QWidget* dialogParent);

signals:
    void printed();
    void printFailed();

private:
    void log(const QString& line) const;

    PrintPreviewOptions _o;
    QPageLayout _pageFormat;
    bool _renderFailed = false;
};

// The full-screen preview: an app bar with the title, the pages (at most 800 wide),
// and one action, print.
class PrintPreviewScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit PrintPreviewScreen(PrintPreviewOptions options, QWidget* parent = nullptr);
    ~PrintPreviewScreen() override;

    [[nodiscard]] PrintPreviewState& state() noexcept { return *_state; }
    // The print action (a printer icon), for tests and shortcuts.
    [[nodiscard]] QWidget* printAction() const noexcept { return _printAction; }

    // Pushes the preview on the root navigator of `context`'s window and answers
    // when it closes: true when printed, false otherwise.
    [[nodiscard]] static QFuture<bool> show(QWidget* context, PrintPreviewOptions options);

signals:
    // The preview asks to close with this answer.
    void finished(bool printed);

private:
    PrintPreviewState* _state;
    QWidget* _printAction = nullptr;
    std::optional<PrintDocument> _document;
    QPrinter* _previewPrinter = nullptr;
};

// Logs "open preview name=…" and shows the preview.
[[nodiscard]] QFuture<bool> presentPrint(QWidget* context, PrintPreviewOptions options);

} // namespace brackenly
