#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace app {

class ListSelectionController;

// The bound selection controllers of one engine, the most recently bound last.
// Escape ends the selection of the newest active one first.
class ListSelectionRegistry final
{
public:
    ListSelectionRegistry() = default;
    ListSelectionRegistry(const ListSelectionRegistry&) = delete;
    ListSelectionRegistry& operator=(const ListSelectionRegistry&) = delete;

    // From the most recently bound to the oldest: the first active controller's
    // exit callback runs (when set) and the answer is true; false when none is active.
    bool dismissActive();

    [[nodiscard]] std::vector<ListSelectionController*> bound() const;

private:
    friend class ListSelectionController;
    void moveToEnd(ListSelectionController* controller);
    void remove(ListSelectionController* controller);

    std::vector<QPointer<ListSelectionController>> _bound;
};

// The summary of a list's multi-selection that the list screen publishes, and the
// callbacks it binds so that the bar and the keys act on its selection.
class ListSelectionController final : public QObject
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void()> onDelete = {};
        std::function<void()> onEnter = {};
        std::function<void()> onExit = {};
        std::function<void()> onToggleAll = {};
        std::function<void()> onCutSelected = {};
        std::function<void()> onCopySelected = {};
    };

    explicit ListSelectionController(ListSelectionRegistry& registry, QObject* parent = nullptr);
    ~ListSelectionController() override;

    [[nodiscard]] bool active() const noexcept { return _active; }
    [[nodiscard]] int count() const noexcept { return _count; }
    [[nodiscard]] bool allSelected() const noexcept { return _allSelected; }
    [[nodiscard]] bool hasItems() const noexcept { return _hasItems; }
    [[nodiscard]] const QObject* boundState() const noexcept { return _state; }
    [[nodiscard]] const Callbacks& callbacks() const noexcept { return _callbacks; }

    // Stores the four values; notifies only when one of them differs.
    void publish(bool active, bool allSelected, int count, bool hasItems);
    // Stores the state and its callbacks and makes this the most recently bound controller.
    void bind(const QObject* state, Callbacks callbacks);
    // Only for the bound state: forgets it and its callbacks and leaves the bound list.
    void unbind(const QObject* state);

    // The bound callbacks, each doing nothing while unset.
    void enter() const { run(_callbacks.onEnter); }
    void exit() const { run(_callbacks.onExit); }
    void toggleAll() const { run(_callbacks.onToggleAll); }
    void deleteSelected() const { run(_callbacks.onDelete); }
    void cutSelected() const { run(_callbacks.onCutSelected); }
    void copySelected() const { run(_callbacks.onCopySelected); }

signals:
    void changed();

private:
    static void run(const std::function<void()>& callback)
    {
        if (callback) {
            callback();
        }
    }

    ListSelectionRegistry& _registry;
    bool _active = false;
    int _count = 0;
    bool _allSelected = false;
    bool _hasItems = false;
    const QObject* _state = nullptr;
    Callbacks _callbacks;
};

} // namespace app
