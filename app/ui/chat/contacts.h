#pragma once

#include "app/crypto/address_text.h"
#include "app/models/contact.h"
#include "app/services/peer_purge.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

// Everything done with one address: its card (QR code, address, verification
// digits), sharing it, taking a scanned or pasted address in as a contact, and
// managing a contact.
namespace app {

class AppFlags;
class AppLocalizations;
class ChatStore;
class IdentityKeys;
class SecureStore;
struct QvLoginRequest;

inline constexpr char16_t kArmorMarker[] = u"-----BEGIN SECRET MESSAGE";
inline constexpr int kAddressQrSize = 200;
inline constexpr int kAddressQrMargin = 8;
inline constexpr int kMeBadgeSize = 32;
inline constexpr int kMeBadgeInset = 4;
inline constexpr int kMeBadgeBorder = 2;
inline constexpr int kMeBadgeTextSize = 14;
inline constexpr QRgb kContactAccent = 0xFF326AFB;
inline constexpr QRgb kContactDanger = 0xFFDE3B3B;
inline constexpr QRgb kSendMessageColor = 0xFF4CAF50;
inline constexpr QRgb kInviteTileColor = 0xFFFF9800;
inline constexpr int kContactChipGap = 12;
inline constexpr int kContactHeaderAvatarRadius = 16;
inline constexpr int kContactHeaderAvatarGap = 10;

// -- What arrived, decided before anything is shown

// The clipboard's text, trimmed: an envelope whose sender can be read, else
// armor-like text, else a vault transfer, else (perhaps) an address.
enum class ClipboardIntake
{
    envelope,
    unreadableArmor,
    vaultTransfer,
    address,
};
[[nodiscard]] ClipboardIntake classifyClipboardText(const QString& trimmed);

// A scanned code: a site-login request, else a passkey hand-off code, else a
// vault transfer, else (perhaps) an address.
enum class QrIntake
{
    siteLogin,
    fidoQr,
    vaultTransfer,
    address,
};
[[nodiscard]] QrIntake classifyScannedText(const QString& text, const std::function<bool(const QString&)>& isFidoQr);

// What the contact sheets reach; the hooks belong to other screens and may be unset.
struct ContactServices
{
    SecureStore& store;
    ChatStore& chats;
    AppFlags& flags;
    // The chat store's deletion of one conversation.
    DeleteChat deleteChat;
    // Imports an armored envelope: the peer whose conversation to open, or none.
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& text, const IdentityKeys& keys)>
        importEnvelope{};
    // A one-time-code link or a passkey transfer into the vault.
    std::function<QFuture<void>(QWidget* context, const QString& text)> addVaultFromTransfer{};
    std::function<QFuture<void>(QWidget* context, const QvLoginRequest& request, const IdentityKeys& keys)>
        handleQvLoginRequest{};
    std::function<bool(const QString& text)> isFidoHybridQr{};
    std::function<QFuture<void>(QWidget* context, const QString& text)> handOffPasskeyQr{};
    // Unset: the application's scan.
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& title)> scanQr{};
    // Unset: the application's introduction.
    std::function<void(QWidget* context, int step)> showIntro{};
};

using ContactAdded = std::function<void(const Contact& contact)>;
using OpenPeer = std::function<void(const QString& peer)>;

// -- Texts

// The headline, the address text and the footer that invite someone to write.
[[nodiscard]] QString addressShareText(const AppLocalizations& texts, bool own, const QString& addressText,
                                       const std::optional<QString>& name = std::nullopt);
// A stored name that is not blank after trimming, as stored; else none.
[[nodiscard]] std::optional<QString> shownContactName(const QString& name);
// The verification digits of an address; empty for one that does not decode.
[[nodiscard]] QString addressDigits(const QString& address);

// -- Views

// A text as a QR code 200 wide on white with an 8 white margin; quartile
// correction and the "Me" badge on the lower right corner for the own address,
// low correction otherwise. Never read aloud.
class AddressQrView final : public QWidget
{
    Q_OBJECT

public:
    // `badge`: the text of the own-address badge.
    AddressQrView(const QString& text, bool isOwn, QString badge = {}, QWidget* parent = nullptr);
    [[nodiscard]] bool isOwn() const { return _isOwn; }
    [[nodiscard]] int modules() const { return _modules; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage _symbol;
    int _modules = 0;
    bool _isOwn;
    QString _badge;
};

// The QR code, the address row (copies the share text), the verification digits
// row (explains them) and the actions.
class AddressCardBody final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString qrText;
        QString shareText;
        QString address;
        bool isOwn = false;
        QWidget* actions = nullptr;
    };
    AddressCardBody(const AppLocalizations& texts, Options options, QWidget* parent = nullptr);
};

// The one layout of the contact card, the preview of a new address and the own profile.
class ContactSheetLayout final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        QString qrText;
        QString shareText;
        QString address;
        bool showClose = false;
        bool isOwn = false;
        QWidget* headerAction = nullptr;
        QWidget* actions = nullptr;
    };
    ContactSheetLayout(SecureStore& store, const AppLocalizations& texts, Options options, QWidget* parent = nullptr);
    [[nodiscard]] const Options& options() const { return _o; }

private:
    Options _o;
};

// -- The contact card's state

// A contact as currently saved, replaced after each change.
class ContactCardState final : public QObject
{
    Q_OBJECT

public:
    ContactCardState(SecureStore& store, DeleteChat deleteChat, Contact contact, QObject* parent = nullptr);
    [[nodiscard]] const Contact& contact() const { return _contact; }
    // Saves a name that differs from the current one; true when it saved.
    QFuture<bool> rename(const QString& name);
    QFuture<void> toggleFavorite();
    // The contact, its conversation and its picture.
    QFuture<void> remove();

signals:
    void changed();

private:
    QFuture<void> save(Contact next);

    SecureStore& _store;
    DeleteChat _deleteChat;
    Contact _contact;
};

// -- Sheets and flows

// The contact when the user chose to send a message, else none.
QFuture<std::optional<Contact>> showContactCardSheet(QWidget* context, const ContactServices& services,
                                                      const Contact& contact);
// The new contact, or none.
QFuture<std::optional<Contact>> showContactPreviewSheet(QWidget* context, const ContactServices& services,
                                                         const ParsedAddress& parsed);
// A given name is used as it is; without one the user is asked. None when asked and cancelled.
QFuture<std::optional<Contact>> addContactWithNamePrompt(QWidget* context, SecureStore& store,
                                                          const QString& address,
                                                          const std::optional<QString>& name = std::nullopt);
// Own address and known contacts get a notice; a new address its preview.
QFuture<void> previewParsedAddress(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                                   ContactAdded onAdded, const ParsedAddress& parsed);
// The same against the own address as text (empty: the caller has ruled it out).
QFuture<void> previewParsedAddress(QWidget* context, const ContactServices& services, const QString& ownAddress,
                                   ContactAdded onAdded, const ParsedAddress& parsed);
QFuture<void> shareMyAddress(QWidget* context, AppFlags& flags, const IdentityKeys& keys);
QFuture<void> addContactFromQr(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                               ContactAdded onAdded);
QFuture<void> addContactFromClipboard(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                                      OpenPeer onOpenChat, ContactAdded onAdded);
// The add-contact tile menu: invite, scan, clipboard.
QFuture<void> showAddContactTileMenu(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                                     OpenPeer onOpenChat, ContactAdded onAdded);

} // namespace app
