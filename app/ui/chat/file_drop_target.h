#pragma once

#include "app/ui/lock_state.h"

#include "mosswick/src/file_drop_hint_overlay.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QDropEvent;
class QMimeData;

namespace app {

class AppLocalizations;

namespace detail {
class FileDropRelay;
} // namespace detail

// One file dragged in from the desktop.
struct DroppedFile
{
    QString name;
    QString path;
};

// What a drop hands its target.
struct FileDropDetails
{
    QList<DroppedFile> files;

    [[nodiscard]] QStringList paths() const;
};

// The local files a drag carries, in order; other links are left out.
[[nodiscard]] FileDropDetails fileDropDetailsOf(const QMimeData* data);

// The lock screen's prompt for a drop that waits for the unlock: "File received: "
// and the name for one file, "Files received: " and the count for more.
[[nodiscard]] LockFlowContext fileDropFlowContext(const AppLocalizations& texts, const QList<DroppedFile>& files,
                                                  std::function<void()> cancel);

// An area of the window that takes files dragged in from the desktop. While they
// hover, a hint covers the area (the whole window while the lock screen shows, and
// the lock screen's automatic biometric prompt is held back meanwhile); a drop is
// handed to `onDrop`, after an unlock that names the files when the application
// is locked. UI thread only.
class FileDropTarget final : public QWidget
{
    Q_OBJECT

public:
    using OnDrop = std::function<void(const FileDropDetails& details)>;

    // Takes `child` into its layout, filling the whole area.
    FileDropTarget(LockState& lock, QWidget* child, OnDrop onDrop, QString hint, QWidget* parent = nullptr);
    // Removes the hint and releases the hold on biometric prompts.
    ~FileDropTarget() override;

    [[nodiscard]] QWidget* child() const { return _child; }
    [[nodiscard]] const QString& hint() const { return _hint; }
    void setHint(const QString& hint);
    // A disabled target shows no hint and delivers nothing.
    [[nodiscard]] bool dropEnabled() const { return _enabled; }
    void setDropEnabled(bool enabled);
    void setOnDrop(OnDrop onDrop) { _onDrop = std::move(onDrop); }

    [[nodiscard]] bool holdsBiometrics() const { return _holdsBiometrics; }
    // The hint while it is shown, else null.
    [[nodiscard]] mosswick::FileDropHintOverlay* hintOverlay() const { return _overlay; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class detail::FileDropRelay;

    // The desktop's reports, from this area or, while locked, through the window.
    void onDragOver();
    void onDragExit();
    void onDropDone(const FileDropDetails& details);

    [[nodiscard]] bool takes(const QDropEvent* event) const;
    void holdBioForDrag();
    void releaseBioForDrag();
    void showOverlay();
    void removeOverlay();
    [[nodiscard]] QFuture<bool> confirmUnlockForDrop(const FileDropDetails& details);

    LockState& _lock;
    QWidget* _child;
    OnDrop _onDrop;
    QString _hint;
    bool _enabled = true;
    bool _holdsBiometrics = false;
    QPointer<mosswick::FileDropHintOverlay> _overlay;
};

} // namespace app
