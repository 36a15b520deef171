#pragma once

#include "app/models/chat_message.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/chat/chat_keys.h"
#include "app/ui/chat/message_menu.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class QLineEdit;
class QWidget;

namespace app {

class ChatOutgoing;
class ChatScreenState;
class IdentityKeys;
class SecureStore;
struct ChatScreenHooks;

// What the conversation does with its messages and its peer beyond showing them:
// the message menu with its sheets, the selection's copy and delete, the chat
// menu's follow-ups, the peer's card or preview, and the keys it answers before the
// focused field. Lives inside the screen and acts only while the screen is shown.
class ChatScreenActions final : public QObject
{
    Q_OBJECT

public:
    ChatScreenActions(QWidget* screen, ChatScreenState& state, ChatOutgoing& outgoing, const IdentityKeys& keys,
                      SecureStore& secureStore, const ChatScreenHooks& hooks);
    ~ChatScreenActions() override;

    // -- One message
    // The menu as a pop-up at the pointer.
    // `records`: what the message carries, as the list read it.
    void showMessageMenu(const ChatMessage& message, const std::optional<VaultRecordsMeta>& records);
    // Whether a tap opens the message (a file's card, a message's records) instead of its menu.
    [[nodiscard]] bool opens(const ChatMessage& message, const std::optional<VaultRecordsMeta>& records) const;
    void openMessage(const ChatMessage& message, const std::optional<VaultRecordsMeta>& records);
    void saveRecords(const ChatMessage& message);
    QFuture<void> confirmDeleteMessage(const ChatMessage& message);
    // The text becomes a note waiting in the vault; the message goes once the vault saved it.
    void moveToVault(const ChatMessage& message);
    QFuture<void> showMeta(const QString& meta);

    // -- The selection
    [[nodiscard]] QWidget* selectionBottomBar();
    QFuture<void> confirmDeleteSelected();
    void copySelected();

    // -- The header
    void showChatMenu();
    void previewPeer();
    void addPeerToContacts();
    // The search field of the header while searching (null otherwise): Escape in it closes the search.
    void setSearchInput(QLineEdit* input);

    // -- Keys (seen before the focused field)
    [[nodiscard]] ChatKeyContext keyContext(bool escape) const;
    void runKeyAction(ChatKeyAction action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool shown() const;
    // The conversation's rectangle in global coordinates, for its toasts.
    [[nodiscard]] QRectF chatRect() const;
    void closePageUnlessEmbedded();
    void runMenuEntry(MessageMenuEntry entry, const ChatMessage& message);
    void copyWithToast(const QString& text);
    bool handleKey(QObject* watched, QEvent* event);

    QWidget* _screen;
    ChatScreenState& _state;
    ChatOutgoing& _outgoing;
    const IdentityKeys& _keys;
    SecureStore& _secureStore;
    const ChatScreenHooks& _hooks;
    QPointer<QLineEdit> _searchInput;
};

} // namespace app
