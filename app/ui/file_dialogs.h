#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

// The application's only way to the system's save and open dialogs. Each runs as
// a prompt of the window's BiometricPromptGate, so that the window losing the
// focus to the dialog does not start the relock.
namespace app {

// A filter of the dialogs: a label and extensions without dots; none accepts every file.
struct FileTypeGroup
{
    QString label;
    QStringList extensions;
};

// The dialogs themselves; tests script them.
class FileDialogBackend
{
public:
    virtual ~FileDialogBackend();
    // The chosen path, or nothing when cancelled.
    [[nodiscard]] virtual QFuture<std::optional<QString>> saveLocation(QWidget* context, const QString& suggestedName,
                                                                       const QList<FileTypeGroup>& groups) = 0;
    [[nodiscard]] virtual QFuture<std::optional<QString>> openFile(QWidget* context,
                                                                   const QList<FileTypeGroup>& groups) = 0;
};

// Qt's own dialog, opened window-modal without a nested event loop. Its object
// name is "fileDialog", so a journey can drive it on the offscreen platform.
class QtFileDialogBackend final : public FileDialogBackend
{
public:
    [[nodiscard]] QFuture<std::optional<QString>> saveLocation(QWidget* context, const QString& suggestedName,
                                                               const QList<FileTypeGroup>& groups) override;
    [[nodiscard]] QFuture<std::optional<QString>> openFile(QWidget* context,
                                                           const QList<FileTypeGroup>& groups) override;
};

// The dialogs of one window; it lives as the window's child and uses Qt's unless replaced.
class FileDialogs final : public QObject
{
    Q_OBJECT

public:
    explicit FileDialogs(QObject* parent = nullptr);
    ~FileDialogs() override;

    // The dialogs of the widget's window, made on first use.
    [[nodiscard]] static FileDialogs& of(const QWidget* context);

    [[nodiscard]] FileDialogBackend& backend() const { return *_backend; }
    // Kept by a dialog that runs while the backend is replaced.
    [[nodiscard]] std::shared_ptr<FileDialogBackend> backendShared() const { return _backend; }
    // Nothing: Qt's dialog again.
    void setBackend(std::shared_ptr<FileDialogBackend> backend);

private:
    std::shared_ptr<FileDialogBackend> _backend;
};

// "Label (*.a *.b)" per group, "Label (*)" for a group without extensions.
[[nodiscard]] QStringList fileDialogNameFilters(const QList<FileTypeGroup>& groups);

// The save dialog suggesting `suggestedName`; nothing when cancelled. A failing
// dialog fails the result once the gate's count is lowered again.
QFuture<std::optional<QString>> getSaveLocation(QWidget* context, const QString& suggestedName,
                                                const QList<FileTypeGroup>& acceptedTypeGroups = {});
// The open dialog; nothing when cancelled.
QFuture<std::optional<QString>> openFile(QWidget* context, const QList<FileTypeGroup>& acceptedTypeGroups = {});

} // namespace app
