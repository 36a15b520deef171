/*
 * Asks the user for a path to save to or a file to open and delivers the answer as a future.
 * getSaveLocation and openFile take the backend from the window's FileDialogs and run it inside
 * the window's BiometricPromptGate. The default backend ends in runDialog, which ties one
 * QFileDialog to one promise. A cancelled dialog is an empty result, not a failure.
 */
#include "app/ui/file_dialogs.h"

#include "app/ui/biometric_prompt_gate.h"

#include <QFileDialog>
#include <QPromise>
#include <QStandardPaths>

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

QFuture<std::optional<QString>> runDialog(QWidget* context, QFileDialog::AcceptMode mode, const QString& suggestedName,
                                          const QList<FileTypeGroup>& groups)
{
    // Shared, because both handlers below need it and a QPromise can only be moved.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    auto* dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(u"fileDialog"_s);
    // Closing the dialog also destroys it, and the destroyed signal is what reports a cancelled
    // dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    // Saving may name a file that does not exist yet; opening needs one that does.
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = fileDialogNameFilters(groups);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
    }
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (!suggestedName.isEmpty()) {
        dialog->selectFile(suggestedName);
    }
    // A dialog that delivered a path is destroyed afterwards as well. The flag lets the first
    // answer win, so the promise is not finished twice.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, answered](const QString& path) {
        if (!*answered) {
            *answered = true;
            promise->addResult(std::optional<QString>(path));
            promise->finish();
        }
    });
    // Rejected, closed or taken down with its window: no file.
    QObject::connect(dialog, &QObject::destroyed, [promise, answered] {
        if (!*answered) {
            *answered = true;
            promise->addResult(std::optional<QString>());
            promise->finish();
        }
    });
    // Returns at once; the future finishes later from one of the two handlers.
    dialog->open();
    return promise->future();
}

} // namespace

FileDialogBackend::~FileDialogBackend() = default;

QFuture<std::optional<QString>> QtFileDialogBackend::saveLocation(QWidget* context, const QString& suggestedName,
                                                                  const QList<FileTypeGroup>& groups)
{
    return runDialog(context, QFileDialog::AcceptSave, suggestedName, groups);
}

QFuture<std::optional<QString>> QtFileDialogBackend::openFile(QWidget* context, const QList<FileTypeGroup>& groups)
{
    return runDialog(context, QFileDialog::AcceptOpen, {}, groups);
}

FileDialogs::FileDialogs(QObject* parent) : QObject(parent), _backend(std::make_shared<QtFileDialogBackend>())
{
    setObjectName(u"app::FileDialogs"_s);
}

FileDialogs::~FileDialogs() = default;

// The context must not be null. Only direct children of the window are searched, so the
// FileDialogs of another window nested below it is not taken for this one's.
FileDialogs& FileDialogs::of(const QWidget* context)
{
    QWidget* window = context->window();
    if (auto* existing = window->findChild<FileDialogs*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new FileDialogs(window);
}

void FileDialogs::setBackend(std::shared_ptr<FileDialogBackend> backend)
{
    _backend = backend ? std::move(backend) : std::make_shared<QtFileDialogBackend>();
}

QStringList fileDialogNameFilters(const QList<FileTypeGroup>& groups)
{
    // No groups give an empty list, and runDialog then sets no filter at all.
    QStringList filters;
    for (const FileTypeGroup& g : groups) {
        QStringList patterns;
        for (const QString& ext : g.extensions) {
            patterns.push_back(u"*."_s + ext);
        }
        filters.push_back(g.label + u" ("_s + (patterns.isEmpty() ? u"*"_s : patterns.join(u' ')) + u')');
    }
    return filters;
}

QFuture<std::optional<QString>> getSaveLocation(QWidget* context, const QString& suggestedName,
                                                const QList<FileTypeGroup>& acceptedTypeGroups)
{
    std::shared_ptr<FileDialogBackend> backend = FileDialogs::of(context).backendShared();
    // The lambda shares ownership of the backend, so a setBackend call in the meantime cannot
    // destroy the one in use.
    return BiometricPromptGate::of(context).run<std::optional<QString>>(
        [backend, context, suggestedName, acceptedTypeGroups] {
            return backend->saveLocation(context, suggestedName, acceptedTypeGroups);
        });
}

QFuture<std::optional<QString>> openFile(QWidget* context, const QList<FileTypeGroup>& acceptedTypeGroups)
{
    std::shared_ptr<FileDialogBackend> backend = FileDialogs::of(context).backendShared();
    return BiometricPromptGate::of(context).run<std::optional<QString>>(
        [backend, context, acceptedTypeGroups] { return backend->openFile(context, acceptedTypeGroups); });
}

} // namespace app
