#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

// The requests that screens make of each other before (or without) knowing the
// screen that answers them: open a conversation, a vault folder or a vault kind.
namespace app {

// The notifying half of a request slot (a template cannot have signals).
class RequestSlotSignals : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // After every change, also to none.
    void changed();
};

// One pending request. A request first clears the slot and then sets the value,
// so that asking for the same thing twice still notifies; the listener takes the
// value, which clears it.
template <typename T> class RequestSlot final : public RequestSlotSignals
{
public:
    using RequestSlotSignals::RequestSlotSignals;

    [[nodiscard]] const std::optional<T>& value() const noexcept { return _value; }

    void request(T value)
    {
        set(std::nullopt);
        set(std::optional<T>(std::move(value)));
    }
    // The pending value, the slot cleared; none when nothing waits.
    std::optional<T> take()
    {
        std::optional<T> taken = std::exchange(_value, std::nullopt);
        if (taken) {
            emit changed();
        }
        return taken;
    }
    void clear() { set(std::nullopt); }

private:
    void set(std::optional<T> value)
    {
        _value = std::move(value);
        emit changed();
    }

    std::optional<T> _value;
};

// Requests to open a conversation; the main shell listens while it exists.
class ChatNav final
{
public:
    // The peer address of the conversation to open.
    RequestSlot<QString> pendingOpen;

    void requestOpen(const QString& peer) { pendingOpen.request(peer); }
};

// A message to jump to and flash, in the conversation with `peer`.
struct ChatHighlightRequest
{
    QString messageId;
    QString peer;
    [[nodiscard]] bool operator==(const ChatHighlightRequest&) const = default;
};

// Requests to jump to a message; the open conversation with that peer takes it,
// and one that opens later finds it waiting.
class ChatHighlight final
{
public:
    RequestSlot<ChatHighlightRequest> pending;

    void request(const QString& messageId, const QString& peer) { pending.request({messageId, peer}); }
};

// Requests to open a place of the vault; the vault's navigation forwards its own
// requests here and the main shell takes them.
class VaultOpenRequests final
{
public:
    // A folder id, "" for the root.
    RequestSlot<QString> pendingOpen;
    // A record kind's name.
    RequestSlot<QString> pendingOpenKind;
};

} // namespace app
