#pragma once

#include "app/crypto/envelope_parse.h"
#include "app/crypto/qvf.h"
#include "app/services/chat_store.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_records_meta.h"
#include "base/clock.h"
#include "base/errors.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

// Where every incoming envelope or sealed file goes, whatever brought it: the
// sender is checked against the block list (and the contacts, when the user takes
// messages from contacts only) before anything is stored, then the item is filed
// into its conversation or the vault. It shows nothing and holds no state.
namespace app {

class AppFlags;
class ArchiveStore;
class IdentityKeys;
class PasskeySeed;
class SecureStore;
class VaultStore;

// The sender is on the block list. Text form "SenderBlockedException(<address>)".
class SenderBlockedException final : public base::Error
{
public:
    explicit SenderBlockedException(QString address);
    [[nodiscard]] const QString& address() const noexcept { return _address; }
    [[nodiscard]] QString toString() const override;
    void raise() const override { throw *this; }
    [[nodiscard]] SenderBlockedException* clone() const override { return new SenderBlockedException(*this); }

private:
    QString _address;
};

// Contacts-only intake is on and no contact has the sender's address.
// Text form "UnknownSenderException(<address>)".
class UnknownSenderException final : public base::Error
{
public:
    explicit UnknownSenderException(QString address);
    [[nodiscard]] const QString& address() const noexcept { return _address; }
    [[nodiscard]] QString toString() const override;
    void raise() const override { throw *this; }
    [[nodiscard]] UnknownSenderException* clone() const override { return new UnknownSenderException(*this); }

private:
    QString _address;
};

struct IntakeToChat
{
    ChatIntakeResult result;
    [[nodiscard]] bool operator==(const IntakeToChat&) const = default;
};

struct IntakeToVault
{
    VaultNotesResult result;
    [[nodiscard]] bool operator==(const IntakeToVault&) const = default;
};

struct IntakeToVaultRecords
{
    VaultRecordsImportResult result;
    QStringList kinds; // in the order they first occur in the envelope
};

using IntakeDestination = std::variant<IntakeToChat, IntakeToVault, IntakeToVaultRecords>;

struct EnvelopeIntake
{
    EnvelopeContent content;
    QString sender; // as the envelope's header names it
    IntakeDestination destination;
};

// The stores the intake files into.
struct IntakeServices
{
    SecureStore& secureStore;
    AppFlags& flags;
    ChatStore& chats;
    VaultStore& vault;
    VaultNotes& notes;
    PasskeySeed& passkeys;
    ArchiveStore& archive;
    const base::Clock& clock;
    // Asks the companion for the name of a peer; started, never awaited.
    std::function<void(const QString& peer)> queryPeerName = {};
};

// The conversation an item belongs to, or the own address for the vault: another
// sender's items go to the sender; the user's own go to their single other
// recipient, and to the vault when they name none, only the user, or several.
[[nodiscard]] QString routeIntakePeer(const QString& ownAddress, const std::optional<QStringList>& recipients,
                                      const QString& senderAddress);

// The user's own messages make their recipient a contact (with an empty name)
// when it is not one yet; other senders' do nothing.
QFuture<void> ensureRecipientContact(const IntakeServices& services, const QString& ownAddress, const QString& peer,
                                     const QString& senderAddress);

// Opens the first armored block in `text` with `keys` and files it. Fails with
// the armor's and the envelope's errors, SenderBlockedException,
// UnknownSenderException or the records meta's format error; nothing is stored then.
[[nodiscard]] QFuture<EnvelopeIntake> intakeIncomingEnvelope(const IntakeServices& services, const QString& text,
                                                             const IdentityKeys& keys);

// Files the sealed file at `qvfPath` (left where it is, still encrypted) whose
// header the caller has read with the own keys: into the vault's notes folder, or
// as a copy into the peer's archive folder and a file message of its conversation.
[[nodiscard]] QFuture<IntakeDestination> intakeIncomingQvf(const IntakeServices& services, const QvfInfo& info,
                                                           const QString& ownAddress, const QString& qvfPath);

namespace detail {
// Passes the own address; fails with SenderBlockedException, then
// UnknownSenderException under contacts-only intake.
QFuture<void> ensureSenderAccepted(const IntakeServices& services, const QString& ownAddress,
                                   const QString& senderAddress);
} // namespace detail

} // namespace app
