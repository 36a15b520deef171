#pragma once

#include "app/models/chat_message.h"
#include "app/services/local_api_handoff.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/chat/chat_screen_state.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

// What leaves a conversation: the composed text sealed and stored as an outgoing
// message and offered at once to a paired companion, edits of sent messages, the
// hand-offs of the bubbles (copy of the armored text, copy or reveal of the sealed
// file, push to the companion) and the pill that suggests linking the companion
// once enough messages went over by hand.
namespace app {

class IdentityKeys;
class LocalApiService;

inline constexpr QStringView kChatEncryptFailedLine = u"[Chat] encrypt failed: ";
inline constexpr QStringView kChatPushFailedLine = u"[Chat] push failed: ";
// Manual hand-offs before the pill suggests the companion.
inline constexpr std::int64_t kParlunePromoHandoffs = 3;

// The paired companion messengers as a conversation reaches them.
class ChatCompanion
{
public:
    virtual ~ChatCompanion();
    // Offers a new envelope to every paired companion and combines their answers.
    [[nodiscard]] virtual QFuture<OutgoingPushResult> notifyOutgoing(const QString& armored, const QString& peer) = 0;
    // Hands a stored message over (its sealed file when it has one); once accepted it
    // is marked handed off and delivered.
    [[nodiscard]] virtual QFuture<OutgoingPushResult> pushMessage(const QString& peer, const ChatMessage& message) = 0;
};

// The companion link of an engine; an engine without one (the passkey window) asks
// nobody, and every push answers "not accepted, no reason".
class LocalApiCompanion final : public ChatCompanion
{
public:
    explicit LocalApiCompanion(LocalApiService* api) : _api(api) {}
    [[nodiscard]] QFuture<OutgoingPushResult> notifyOutgoing(const QString& armored, const QString& peer) override;
    [[nodiscard]] QFuture<OutgoingPushResult> pushMessage(const QString& peer, const ChatMessage& message) override;

private:
    LocalApiService* _api;
};

// What the sending asks of the conversation's view; tests answer it.
class ChatOutgoingPort
{
public:
    virtual ~ChatOutgoingPort();
    // "Encryption error: <failure>" with the error icon and a close button.
    virtual void showEncryptionError(const QString& failure) = 0;
    // The companion refused a push with a reason.
    virtual void showPushRefused(bool noPeerChat) = 0;
    // The armored text on the clipboard, marked as the application's own copy, with
    // the toast "Secret message copied" over the conversation.
    [[nodiscard]] virtual QFuture<void> copyArmored(const QString& armored) = 0;
    // The toast "Handed off" over the conversation.
    virtual void showHandedOff() = 0;
    virtual void showLinkCompanionSheet() = 0;
    // Brings up the companion messenger.
    virtual void openCompanionApp() = 0;
};

// The hand-off bar of a pending bubble, without its texts.
struct ChatHandoffActions
{
    // A sealed file: copy and reveal act on the stored ".qvf".
    bool file = false;
    // The companion button pushes; otherwise it opens the link sheet.
    bool companionLinked = false;
};

class ChatOutgoing final : public QObject
{
    Q_OBJECT

public:
    // Reads the paired clients and follows their changes.
    ChatOutgoing(ChatScreenState& state, ChatScreenServices services, const IdentityKeys& keys, ChatOutgoingPort& port,
                 QObject* parent = nullptr);
    ~ChatOutgoing() override;

    // No send runs and the trimmed composer text is not empty.
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] bool sending() const noexcept { return _sending; }
    // Seals and stores the composer's text, or stores the edit; completes once stored
    // (or the failure shown), before the companion answers the push that follows.
    QFuture<void> send();

    // Runs one push with its bookkeeping: the message's hand-off bar hides while it
    // runs; a refusal with a reason shows its error sheet.
    QFuture<OutgoingPushResult> pushOutgoing(const ChatMessage& message,
                                             std::function<QFuture<OutgoingPushResult>()> push);
    [[nodiscard]] const QSet<QString>& pushing() const noexcept { return _pushing; }

    // The bar under a pending bubble (the screen decides where one shows).
    [[nodiscard]] ChatHandoffActions handoffActions(const ChatMessage& message) const;
    // Copies the armored text (any message that has one, incoming ones too) and marks
    // it handed off; counts as a manual hand-off.
    QFuture<void> handoffCopy(const ChatMessage& message);
    // Runs a copy or reveal of the stored sealed file; only when it reports success
    // is the message marked handed off and counted.
    QFuture<void> handoffFile(const ChatMessage& message, std::function<QFuture<bool>()> action);
    // Pushes the message to the companion; without any connection the companion
    // messenger is brought up instead.
    QFuture<void> handoffViaParlune(const ChatMessage& message);
    // The bubble's companion button: a push when a client is paired, else the link sheet.
    void companionAction(const ChatMessage& message);

    // -- The companion promo
    [[nodiscard]] bool companionLinked() const noexcept { return _companionLinked; }
    // What the link sheet and the companion's launch stand on.
    [[nodiscard]] const ChatMenuServices& companionMenu() const noexcept { return _menu; }
    void countManualHandoff();
    QFuture<void> refreshParlunePromo();
    void dismissParlunePromo();

signals:
    // The busy state of the composer or the companion's link changed.
    void changed();

private:
    void startAutomaticPush(const ChatMessage& message);
    void finishSend();
    void failSend(const QString& failure);
    [[nodiscard]] bool isShown() const { return _state.isShown(); }

    ChatScreenState& _state;
    ChatScreenServices _s;
    const IdentityKeys& _keys;
    ChatOutgoingPort& _port;
    ChatMenuServices _menu;
    ParluneOffer* _offer = nullptr;
    bool _sending = false;
    QSet<QString> _pushing;
    bool _companionLinked = false;
    // Counts the promo's reads, so that an older answer never overwrites a newer one.
    int _promoRead = 0;
};

} // namespace app
