/*
 * Routes Enter, Space and Escape to the newest registered wrapper widget of a window. A wrapper
 * joins its context's stack when first shown, and at that moment makes sure the context has one
 * application-wide event filter. The filter picks the last live entry of the stack and calls its
 * handleKey, which runs a callback only if the checks on key, stack position, route and focus all
 * pass. When any check fails, the key travels on as if nothing were installed.
 */
#include "mosswick/src/primary_action_shortcuts.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace mosswick {

namespace {

bool isPrimaryKey(int key, bool space)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || (space && key == Qt::Key_Space);
}

// Sees every key of its window before the focus system does and hands Enter,
// Space and Escape to the newest instance.
class ShortcutDispatcher final : public QObject
{
public:
    // The dispatcher is a direct child of the context, so this lookup keeps it to one per context
    // and the context deletes it. A second one would run the filter twice for each key.
    static void ensure(KitContext& kit)
    {
        if (!kit.findChild<ShortcutDispatcher*>(QString(), Qt::FindDirectChildrenOnly)) {
            new ShortcutDispatcher(kit);
        }
    }

protected:
    // Installed on the application, so it sees events of every object. Qt sends ShortcutOverride
    // ahead of the KeyPress for the same key, and both are considered here.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != _kit.window()) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        PrimaryActionShortcuts* top = nullptr;
        auto& stack = _kit.shortcutStack();
        // Destroyed instances leave null pointers behind; dropping them first makes the last entry
        // a live one.
        stack.removeAll(QPointer<QObject>());
        if (!stack.isEmpty()) {
            top = qobject_cast<PrimaryActionShortcuts*>(stack.last().data());
        }
        if (!top) {
            return false;
        }
        if (type == QEvent::ShortcutOverride) {
            // Claim the key before any shortcut (the root Escape, a default button) can take it.
            if (top->handleKey(key->key(), key->isAutoRepeat())) {
                key->accept();
                _answeredOverride = true;
                return true;
            }
            return false;
        }
        if (_answeredOverride) {
            // The action already ran when the key was claimed; the press itself stops here.
            _answeredOverride = false;
            return true;
        }
        return top->handleKey(key->key(), key->isAutoRepeat());
    }

private:
    explicit ShortcutDispatcher(KitContext& kit) : QObject(&kit), _kit(kit) { qApp->installEventFilter(this); }
    ~ShortcutDispatcher() override { qApp->removeEventFilter(this); }

    KitContext& _kit;
    bool _answeredOverride = false;
};

} // namespace

// Walks from the focus widget up through its parents, and the nearest text-capable widget decides.
// The line edit inside a spin box therefore answers for itself before the spin box is reached. A
// null focus gives false.
bool focusIsInEditableText(const QWidget* focus)
{
    for (const QWidget* w = focus; w; w = w->parentWidget()) {
        if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
            return !line->isReadOnly();
        }
        if (const auto* text = qobject_cast<const QTextEdit*>(w)) {
            return !text->isReadOnly();
        }
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
            return !plain->isReadOnly();
        }
        if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) {
            return !spin->isReadOnly();
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            return combo->isEditable();
        }
    }
    return false;
}

PrimaryActionShortcuts::PrimaryActionShortcuts(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent)
    , _child(child)
    , _options(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setFocusPolicy(_options.autofocus ? Qt::StrongFocus : Qt::NoFocus);
}

// Leaves the stack so that the instance registered before this one answers keys again.
PrimaryActionShortcuts::~PrimaryActionShortcuts()
{
    if (KitContext* kit = KitContext::find(this)) {
        kit->shortcutStack().removeAll(QPointer<QObject>(this));
    }
}

bool PrimaryActionShortcuts::keyHandled(const QWidget* context)
{
    const KitContext* kit = KitContext::find(context);
    return kit && kit->keyHandled();
}

// Runs once per instance, so hiding and showing a widget again does not move it to the top: the
// stack keeps the order of first showing.
void PrimaryActionShortcuts::registerWithContext()
{
    if (_registered) {
        return;
    }
    _registered = true;
    KitContext& kit = KitContext::of(this);
    ShortcutDispatcher::ensure(kit);
    kit.shortcutStack().removeAll(QPointer<QObject>());
    kit.shortcutStack().append(this);
}

void PrimaryActionShortcuts::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    registerWithContext();
    if (_options.autofocus && !_focusedOnce) {
        _focusedOnce = true;
        // Focus already set on a widget inside this one is kept; only otherwise does the wrapper
        // take it.
        if (!focusWidget() || !isInside(focusWidget(), this)) {
            setFocus(Qt::OtherFocusReason);
        }
    }
}

// Returns true only when a callback ran. With enableSpace off, for example, Space is neither
// primary nor secondary and returns false at once.
bool PrimaryActionShortcuts::handleKey(int key, bool autoRepeat)
{
    // Only presses count; a held key's repeats go to the rest of the application.
    if (autoRepeat) {
        return false;
    }
    const bool primary = isPrimaryKey(key, _options.enableSpace);
    const bool secondary = key == Qt::Key_Escape;
    if (!primary && !secondary) {
        return false;
    }
    KitContext* kit = KitContext::find(this);
    if (!kit) {
        return false;
    }
    const auto& stack = kit->shortcutStack();
    if (stack.isEmpty() || stack.last().data() != this) {
        return false;
    }
    // An instance outside any route has no such limit.
    if (Route* route = Route::of(this); route && !route->isCurrent()) {
        return false;
    }
    // This holds back Escape as well as Enter and Space, so typing in a field triggers neither
    // action.
    if (focusIsInEditableText(QApplication::focusWidget())) {
        return false;
    }
    const std::function<void()>& action = primary ? _options.onPrimary : _options.onSecondary;
    if (!action) {
        return false;
    }
    // Marked before the action runs, so code called from it already sees the key as handled, and
    // nothing of this object is touched afterwards.
    kit->markKeyHandled();
    // The action may close the sheet that holds this instance: copy it first.
    const std::function<void()> run = action;
    run();
    return true;
}

} // namespace mosswick
