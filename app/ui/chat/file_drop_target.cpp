/*
 * Turns drags of local files over a widget into a callback with their names and paths, run only
 * after a locked application has been unlocked. Drag events come straight to the target or through
 * an event filter on its window, and both ways end in onDragOver, onDragExit and onDropDone.
 * Hovering puts up the hint and takes at most one hold on biometric prompts; leaving, dropping or
 * destroying the target gives both back. A drop first waits for the lock's verdict and, when
 * locked, for the unlock flow.
 */
#include "app/ui/chat/file_drop_target.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/ui/app_icons.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/file_drop_hint_overlay.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

using namespace Qt::Literals::StringLiterals;

QStringList FileDropDetails::paths() const
{
    QStringList out;
    out.reserve(files.size());
    for (const DroppedFile& file : files) {
        out << file.path;
    }
    return out;
}

// Null data and data without URLs give an empty list, which takes() reads as nothing to accept.
// The details hold their own strings, so a drop can wait for the unlock after the drag's data is
// gone.
FileDropDetails fileDropDetailsOf(const QMimeData* data)
{
    FileDropDetails details;
    if (!data || !data->hasUrls()) {
        return details;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            details.files << DroppedFile{QFileInfo(path).fileName(), path};
        }
    }
    return details;
}

namespace {

const mosswick::Icon& dropIcon(const QList<DroppedFile>& files)
{
    if (files.size() != 1) {
        return icons::attachFile();
    }
    switch (mediaKindOfName(files.first().name)) {
    case MediaKind::image:
        return icons::imageOutlined();
    case MediaKind::audio:
        return icons::micNone();
    case MediaKind::video:
        return icons::videocamOutlined();
    case MediaKind::other:
        break;
    }
    return icons::descriptionOutlined();
}

} // namespace

// One file called a.txt gives the subtitle a.txt, three files give 3. An empty list is allowed:
// the first name is then empty and the subtitle is 0.
LockFlowContext fileDropFlowContext(const AppLocalizations& texts, const QList<DroppedFile>& files,
                                    std::function<void()> cancel)
{
    const auto count = static_cast<std::int64_t>(files.size());
    const QString firstName = files.isEmpty() ? QString() : files.first().name;
    LockFlowContext context;
    context.kind = LockFlowKind::fileDrop;
    context.title = texts.dropLockPrompt(count, firstName);
    context.subtitle = count == 1 ? firstName : QString::number(count);
    context.icon = dropIcon(files);
    context.reason = texts.dropBiometricReason(count);
    context.onCancel = std::move(cancel);
    return context;
}

namespace detail {

// The window's own share of the drops: while a lock screen covers the targets,
// drags reach the window, and the relay hands them to the innermost enabled target
// under the pointer as if it had been shown. One per window, its child.
class FileDropRelay final : public QObject
{
public:
    // Called at each show of a target, so a window's existing relay is reused and a listed target
    // is not added twice. The relay has no Q_OBJECT macro, hence the dynamic_cast over the
    // window's children. A target that moved to another window is listed there too, and targetAt
    // skips it here.
    static void add(FileDropTarget* target)
    {
        QWidget* window = target->window();
        FileDropRelay* relay = nullptr;
        for (QObject* child : window->children()) {
            if (auto* found = dynamic_cast<FileDropRelay*>(child)) {
                relay = found;
            }
        }
        if (!relay) {
            relay = new FileDropRelay(window);
        }
        if (!relay->_targets.contains(target)) {
            relay->_targets << QPointer<FileDropTarget>(target);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the window's own events: everything a shown target took never gets here.
        if (watched != parent()) {
            return false;
        }
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            return dragOver(static_cast<QDragMoveEvent*>(event));
        case QEvent::DragLeave:
            leave();
            return false;
        case QEvent::Drop:
            return drop(static_cast<QDropEvent*>(event));
        default:
            return false;
        }
    }

private:
    explicit FileDropRelay(QWidget* window) : QObject(window), _window(window)
    {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }

    // The innermost enabled target under the point while its lock screen shows.
    [[nodiscard]] FileDropTarget* targetAt(QPoint windowPos, const QDropEvent* event)
    {
        // Destroyed targets have become null pointers; they go first because the loop dereferences
        // each entry.
        _targets.removeAll(QPointer<FileDropTarget>());
        FileDropTarget* found = nullptr;
        for (const QPointer<FileDropTarget>& target : std::as_const(_targets)) {
            // The window check has to come first: mapTo below needs the target to lie inside this
            // window.
            if (target->window() != _window || !target->_lock.isVisible() || !target->takes(event)) {
                continue;
            }
            const QRect area(target->mapTo(_window, QPoint(0, 0)), target->size());
            // A later match replaces an earlier one only when it lies inside it. With an outer
            // target of 400 by 300 and an inner one of 50 by 50 at 100, 100, the point 120, 120 is
            // in both and the inner one wins, whichever was listed first.
            if (area.contains(windowPos) && (!found || found->isAncestorOf(target))) {
                found = target;
            }
        }
        return found;
    }

    bool dragOver(QDragMoveEvent* event)
    {
        FileDropTarget* target = targetAt(event->position().toPoint(), event);
        // The old target is left before the new one is entered, so its hint and hold go first. A
        // pointer that moved off the targets comes here too, with a null target.
        if (target != _current) {
            leave();
            _current = target;
        }
        if (!target) {
            return false;
        }
        event->acceptProposedAction();
        target->onDragOver();
        return true;
    }

    void leave()
    {
        if (_current) {
            _current->onDragExit();
        }
        _current = nullptr;
    }

    bool drop(QDropEvent* event)
    {
        FileDropTarget* target = targetAt(event->position().toPoint(), event);
        // onDropDone clears the hint of the target that takes the drop. If another one was hovered
        // last, it would keep its hint and hold without this exit.
        if (target != _current) {
            leave();
        }
        _current = nullptr;
        if (!target) {
            return false;
        }
        event->acceptProposedAction();
        target->onDropDone(fileDropDetailsOf(event->mimeData()));
        return true;
    }

    QWidget* _window;
    QList<QPointer<FileDropTarget>> _targets;
    QPointer<FileDropTarget> _current;
};

} // namespace detail

FileDropTarget::FileDropTarget(LockState& lock, QWidget* child, OnDrop onDrop, QString hint, QWidget* parent)
    : QWidget(parent), _lock(lock), _child(child), _onDrop(std::move(onDrop)), _hint(std::move(hint))
{
    setObjectName(u"fileDropTarget"_s);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_child) {
        layout->addWidget(_child);
    }
}

// The hint may be a child of the window, where deleting this widget would leave it standing, and a
// hold not lowered would go on keeping prompts back. The lock must therefore outlive its targets.
FileDropTarget::~FileDropTarget()
{
    removeOverlay();
    releaseBioForDrag();
}

void FileDropTarget::setHint(const QString& hint)
{
    _hint = hint;
    // The overlay gets its text when it is made, so a shown one is replaced; otherwise the new
    // text waits for the next drag.
    if (_overlay) {
        removeOverlay();
        showOverlay();
    }
}

void FileDropTarget::setDropEnabled(bool enabled)
{
    _enabled = enabled;
    setAcceptDrops(enabled);
    if (!enabled) {
        removeOverlay();
    }
}

bool FileDropTarget::takes(const QDropEvent* event) const
{
    return _enabled && !fileDropDetailsOf(event->mimeData()).files.isEmpty();
}

void FileDropTarget::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering follows the same rules as moving. It has to be accepted for Qt to send the moves
    // and the drop that follow.
    dragMoveEvent(event);
}

void FileDropTarget::dragMoveEvent(QDragMoveEvent* event)
{
    if (!takes(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onDragOver();
}

void FileDropTarget::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    onDragExit();
}

void FileDropTarget::dropEvent(QDropEvent* event)
{
    if (!takes(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onDropDone(fileDropDetailsOf(event->mimeData()));
}

void FileDropTarget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window takes the drags that a lock screen keeps from this area.
    detail::FileDropRelay::add(this);
}

void FileDropTarget::onDragOver()
{
    if (!_enabled) {
        return;
    }
    // Runs again on each move of the pointer; a hold already taken and a hint already on the right
    // host are kept.
    holdBioForDrag();
    showOverlay();
}

void FileDropTarget::onDragExit()
{
    removeOverlay();
    releaseBioForDrag();
}

void FileDropTarget::onDropDone(const FileDropDetails& details)
{
    // The hint goes at once, but for an accepted drop the hold stays until the lock has given its
    // verdict. It is then released directly when unlocked, or in confirmUnlockForDrop just before
    // the unlock flow starts. If this widget is destroyed meanwhile, its destructor releases it.
    removeOverlay();
    if (!_enabled || details.files.isEmpty()) {
        releaseBioForDrag();
        return;
    }
    _lock.lockedAfterVerdict()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, details](bool locked) -> QFuture<bool> {
                                                                if (!locked) {
                                                                    releaseBioForDrag();
                                                                    return QtFuture::makeReadyFuture(true);
                                                                }
                                                                return confirmUnlockForDrop(details);
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, details](bool accepted) {
                                                                if (accepted && _onDrop) {
                                                                    _onDrop(details);
                                                                }
                                                            }))
        .onFailed([](const base::CancelledError&) {
            // The target went while the drop waited: the drop is discarded.
        });
}

QFuture<bool> FileDropTarget::confirmUnlockForDrop(const FileDropDetails& details)
{
    // The lock flow tries biometrics itself.
    releaseBioForDrag();
    // The flow's callback keeps its own copies of the texts and the files, so it does not depend
    // on this widget. runFlow answers whether it was cancelled, which the last step turns into
    // whether the drop may go on.
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    const QList<DroppedFile> files = details.files;
    return _lock
        .runFlow([texts, files](std::function<void()> cancel) {
            return fileDropFlowContext(*texts, files, std::move(cancel));
        })
        .then([](bool cancelled) { return !cancelled; });
}

void FileDropTarget::holdBioForDrag()
{
    // The flag pairs one raise with one lower, however many moves a drag brings. The release does
    // not ask for the lock screen again: it may have closed since, and the hold must still be
    // given back.
    if (!_holdsBiometrics && _lock.isVisible()) {
        _holdsBiometrics = true;
        _lock.raiseHoldBiometrics();
    }
}

void FileDropTarget::releaseBioForDrag()
{
    if (_holdsBiometrics) {
        _holdsBiometrics = false;
        _lock.lowerHoldBiometrics();
    }
}

void FileDropTarget::showOverlay()
{
    // Over the whole window while the lock screen shows, else exactly over this area.
    QWidget* host = _lock.isVisible() ? window() : this;
    // A lock screen that opened or closed during the drag changes the host, so an overlay on the
    // former host is replaced.
    if (_overlay && _overlay->parentWidget() == host) {
        _overlay->update();
        return;
    }
    removeOverlay();
    if (host == this && (width() <= 0 || height() <= 0)) {
        return;
    }
    _overlay = new mosswick::FileDropHintOverlay(_hint, host);
    _overlay->show();
    _overlay->raise();
}

void FileDropTarget::removeOverlay()
{
    delete _overlay.data();
}

} // namespace app
