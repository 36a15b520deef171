/*
 * Connects list screens with the bar and the keys: a screen binds callbacks to a controller, and a
 * shared registry keeps the bound controllers in order of binding. bind() puts a controller last,
 * unbind() and the destructor take it out, and dismissActive() searches from the end. Controllers
 * hold the registry by reference, so it must outlive them.
 */
#include "app/models/list_selection_controller.h"

#include <algorithm>

namespace app {

bool ListSelectionRegistry::dismissActive()
{
    // A copy: an exit callback may unbind.
    const auto controllers = bound();
    for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
        if ((*it)->active()) {
            (*it)->exit();
            // Returning here leaves the raw pointers of the copy untouched after a callback that
            // may have destroyed controllers.
            return true;
        }
    }
    return false;
}

std::vector<ListSelectionController*> ListSelectionRegistry::bound() const
{
    std::vector<ListSelectionController*> out;
    for (const auto& c : _bound) {
        if (c) {
            out.push_back(c.data());
        }
    }
    return out;
}

void ListSelectionRegistry::moveToEnd(ListSelectionController* controller)
{
    // Binding again moves the controller instead of listing it twice.
    remove(controller);
    _bound.emplace_back(controller);
}

void ListSelectionRegistry::remove(ListSelectionController* controller)
{
    // Entries whose controller is gone are swept out in the same pass.
    std::erase_if(_bound, [controller](const auto& c) { return !c || c.data() == controller; });
}

ListSelectionController::ListSelectionController(ListSelectionRegistry& registry, QObject* parent)
    : QObject(parent), _registry(registry)
{}

ListSelectionController::~ListSelectionController()
{
    _registry.remove(this);
}

void ListSelectionController::publish(bool active, bool allSelected, int count, bool hasItems)
{
    if (active == _active && allSelected == _allSelected && count == _count && hasItems == _hasItems) {
        return;
    }
    _active = active;
    _allSelected = allSelected;
    _count = count;
    _hasItems = hasItems;
    emit changed();
}

void ListSelectionController::bind(const QObject* state, Callbacks callbacks)
{
    _state = state;
    _callbacks = std::move(callbacks);
    _registry.moveToEnd(this);
}

void ListSelectionController::unbind(const QObject* state)
{
    // If another state has bound in the meantime, a late unbind from the old one must not remove
    // the newer callbacks.
    if (!_state || state != _state) {
        return;
    }
    _state = nullptr;
    _callbacks = {};
    _registry.remove(this);
}

} // namespace app
