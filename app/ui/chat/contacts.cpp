/*
 * Builds the sheets that show an address as a QR code with its control digits, and runs the flows
 * that turn scanned or pasted text into a stored contact. Raw text is first classified; what no
 * other kind claims is parsed as an address, compared with the own address and the stored
 * contacts, previewed, and saved once the user adds it. The contact card keeps its contact in a
 * state object that writes to the store first and then signals, which makes the sheet redraw. The
 * flows are chains of futures whose continuations check a guarded widget pointer, since a sheet or
 * screen can be gone when an answer arrives.
 */
#include "app/ui/chat/contacts.h"

#include "app/crypto/envelope_parse.h"
#include "app/crypto/identity_keys.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/clipboard_scan.h"
#include "app/services/qv_login_link.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/chat/peer_avatar.h"
#include "app/ui/scan_qr.h"
#include "app/ui/screen_services.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/shell_input.h"
#include "app/ui/system_share.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "jessamor/src/bech32.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"
#include "quenby/src/qr_encoder.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

// A failed parse becomes an empty optional, so the same call serves as a yes-or-no test in
// `classifyScannedText` and as the source of the request in `addContactFromQr`.
std::optional<QvLoginRequest> readLoginRequest(const QString& text)
{
    try {
        return parseQvLoginText(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first of a chain of waits that the caller does not need to await.
template <typename T> QFuture<void> asVoid(QFuture<T> future)
{
    // The generic parameter pack takes a result of whatever type and drops it. A failure of the
    // source still reaches the returned future.
    return future.then([](const auto&...) {});
}

// The equal stretches before and after the chips keep the group centred. The chips become children
// of the row; the row itself has no parent until a layout takes it in.
QWidget* chipRow(const std::vector<QWidget*>& chips)
{
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(kContactChipGap);
    box->addStretch(1);
    for (QWidget* chip : chips) {
        box->addWidget(chip);
    }
    box->addStretch(1);
    return row;
}

// The tooltip doubles as the object name, so that name changes with the language. Without a colour
// the chip keeps its own default, as the share chip does.
mosswick::AppActionChip* chip(const mosswick::Icon& icon, const QString& tooltip, std::optional<QRgb> color,
                              std::function<void()> onTap)
{
    auto* c = new mosswick::AppActionChip(icon, tooltip, std::move(onTap));
    c->setObjectName(tooltip);
    if (color) {
        c->setColor(QColor::fromRgba(*color));
    }
    return c;
}

QString titleOrNoName(const AppLocalizations& texts, const std::optional<QString>& name)
{
    return name ? *name : texts.noName();
}

} // namespace

// -- Classifications

ClipboardIntake classifyClipboardText(const QString& trimmed)
{
    // The order of the tests matters: an envelope whose sender can be read wins over the broader
    // armor test, and a vault transfer is tried after both. `address` is what remains, not a
    // finding; `previewRaw` decides later whether the text really holds one.
    try {
        // An empty sender and a thrown error have the same effect: the text goes on to the next
        // test, where armor without a readable sender ends as `unreadableArmor`.
        if (!senderAddressFromArmor(trimmed).isEmpty()) {
            return ClipboardIntake::envelope;
        }
    } catch (const std::exception&) {
        // not an envelope that can be read
    }
    if (looksLikeArmor(trimmed)) {
        return ClipboardIntake::unreadableArmor;
    }
    if (looksLikeVaultTransfer(trimmed)) {
        return ClipboardIntake::vaultTransfer;
    }
    return ClipboardIntake::address;
}

// A login link is tried first, then the passkey code, then a vault transfer, and the rest counts
// as an address. An empty `isFidoQr` skips its test, so such a code is then judged by the later
// ones.
QrIntake classifyScannedText(const QString& text, const std::function<bool(const QString&)>& isFidoQr)
{
    if (readLoginRequest(text)) {
        return QrIntake::siteLogin;
    }
    if (isFidoQr && isFidoQr(text)) {
        return QrIntake::fidoQr;
    }
    if (looksLikeVaultTransfer(text)) {
        return QrIntake::vaultTransfer;
    }
    return QrIntake::address;
}

// -- Texts

QString addressShareText(const AppLocalizations& texts, bool own, const QString& addressText,
                         const std::optional<QString>& name)
{
    // A blank name counts as none: " Ann " gives the headline for "Ann", while "  " gives the
    // general one. With `own` set the name plays no part in the headline.
    const QString trimmed = name.value_or(QString()).trimmed();
    const QString headline =
        own ? texts.myAddressHeadline() : (trimmed.isEmpty() ? texts.addressHeadline() : texts.addressOfHeadline(trimmed));
    // The result is the headline, the address on the next line, an empty line, a line with "--"
    // and then the footer.
    return headline + u'\n' + addressText + QStringLiteral("\n\n--\n") + texts.addressShareFooter();
}

// Blank names become empty optionals, which lets the callers fall back to the "no name" title and
// leave the name out of the QR text. Other names come back untrimmed: " Ann " stays " Ann ".
std::optional<QString> shownContactName(const QString& name)
{
    if (name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return name;
}

// An address that cannot be decoded gives an empty string instead of an exception, so the card can
// still be built, with nothing under its digits label.
QString addressDigits(const QString& address)
{
    try {
        return digestDigits(jessamor::decodeBech32(address));
    } catch (const std::exception&) {
        return {};
    }
}

// -- Views

AddressQrView::AddressQrView(const QString& text, bool isOwn, QString badge, QWidget* parent)
    : QWidget(parent), _isOwn(isOwn), _badge(std::move(badge))
{
    setObjectName(QStringLiteral("AddressQrView"));
    setLayoutDirection(Qt::LeftToRight);
    setFixedSize(sizeHint());
    try {
        // The badge sits in the lower right corner and can hide modules of the own symbol.
        // Quartile correction can restore about a quarter of the codewords, low about 7 percent,
        // but low needs fewer modules for the same text. The other three corners hold the finder
        // patterns, which a reader needs to locate the symbol.
        const quenby::QrMatrix matrix = quenby::encodeQr(
            text.toUtf8(), isOwn ? quenby::QrErrorCorrection::quartile : quenby::QrErrorCorrection::low);
        _modules = matrix.size();
        // Drawn once: the symbol does not change while the view lives.
        _symbol = QImage(kAddressQrSize, kAddressQrSize, QImage::Format_RGB32);
        // A new `QImage` has undefined pixels, so the ground must be filled before the dark
        // modules are painted.
        _symbol.fill(Qt::white);
        QPainter p(&_symbol);
        quenby::paintQr(p, QRectF(0, 0, kAddressQrSize, kAddressQrSize), matrix, Qt::black);
    } catch (const quenby::QrEncodeError& error) {
        // After a failed encoding `_symbol` stays null, and `paintEvent` then leaves the white
        // square without a code.
        qDebug().noquote() << QStringLiteral("[AddressQrView] no symbol:") << error.message();
    }
}

QSize AddressQrView::sizeHint() const
{
    // The margin counts once for each side, and `paintEvent` draws the symbol one margin in from
    // the top left, so an equal white border remains all round.
    const int side = kAddressQrSize + 2 * kAddressQrMargin;
    return {side, side};
}

void AddressQrView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // White in dark themes too: readers expect dark modules on a light ground, with a light border
    // around the symbol.
    p.fillRect(rect(), Qt::white);
    if (!_symbol.isNull()) {
        p.drawImage(QPoint(kAddressQrMargin, kAddressQrMargin), _symbol);
    }
    if (!_isOwn) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    // The badge square is measured back from the right and bottom edges of the widget, so it keeps
    // its corner if the symbol size or margin changes.
    const QRectF badge(width() - kMeBadgeInset - kMeBadgeSize, height() - kMeBadgeInset - kMeBadgeSize, kMeBadgeSize,
                       kMeBadgeSize);
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
    p.setPen(QPen(QColor::fromRgba(theme.colorScheme.surface), kMeBadgeBorder));
    p.setBrush(QColor::fromRgba(kContactAccent));
    // A pen stroke is centred on its outline, so the ellipse is drawn half a border further in.
    // With a border of 2 the inset is 1, and the ring covers 0 to 2 from the edge of the badge
    // square instead of spilling 1 outside it.
    p.drawEllipse(badge.adjusted(kMeBadgeBorder / 2.0, kMeBadgeBorder / 2.0, -kMeBadgeBorder / 2.0,
                                 -kMeBadgeBorder / 2.0));
    QFont font = p.font();
    font.setPixelSize(kMeBadgeTextSize);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, _badge);
}

// `texts` is read during construction; the tap handlers fetch the texts again through `l10n`, so
// they do not depend on the reference outliving this call.
AddressCardBody::AddressCardBody(const AppLocalizations& texts, Options options, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AddressCardBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AddressQrView(options.qrText, options.isOwn, texts.meBadge()), 0, Qt::AlignHCenter);
    column->addSpacing(8);

    QPointer<AddressCardBody> self(this);
    mosswick::SettingsListRow::Options address;
    address.title = texts.addressLabel();
    address.subtitle = options.address;
    address.subtitleMaxLines = 2;
    address.trailingIcon = mosswick::icons::contentCopy();
    // The share text is copied into the handler because `options` is gone once the constructor
    // returns.
    address.onTap = [self, share = options.shareText]() {
        if (self) {
            // The whole share text, so that whoever gets it knows what to do with it.
            (void)copyToClipboard(self, share, l10n(self)->addressCopied());
        }
    };
    auto* addressRow = new mosswick::SettingsListRow(std::move(address));
    addressRow->setObjectName(QStringLiteral("contactAddressRow"));
    // Addresses and digits read left to right in every language.
    if (addressRow->subtitleView()) {
        addressRow->subtitleView()->setForceLeftToRight(true);
    }
    column->addWidget(addressRow);
    column->addWidget(new mosswick::AppBottomSheetMenuDivider);

    mosswick::SettingsListRow::Options digits;
    digits.title = texts.controlDigits();
    // The digits come from the bare address, not from `qrText`, which may carry a name as well. A
    // new name therefore leaves them unchanged.
    digits.subtitle = addressDigits(options.address);
    digits.trailingIcon = mosswick::icons::infoOutline();
    digits.onTap = [self]() {
        if (self) {
            mosswick::InfoSheetOptions info;
            info.message = l10n(self)->controlDigitsHint();
            (void)mosswick::showInfoBottomSheet(self, l10n(self)->close(), std::move(info));
        }
    };
    auto* digitsRow = new mosswick::SettingsListRow(std::move(digits));
    digitsRow->setObjectName(QStringLiteral("contactDigitsRow"));
    if (digitsRow->subtitleView()) {
        digitsRow->subtitleView()->setForceLeftToRight(true);
    }
    column->addWidget(digitsRow);
    column->addSpacing(8);
    // A given widget becomes a child of this body and is deleted with it. Without one, the two
    // spacings simply follow each other.
    if (options.actions) {
        column->addWidget(options.actions);
    }
    column->addSpacing(8);
}

// `options` has been moved into `_o` before the body runs, so everything below must read `_o`.
ContactSheetLayout::ContactSheetLayout(SecureStore& store, const AppLocalizations& texts, Options options,
                                       QWidget* parent)
    : QWidget(parent), _o(std::move(options))
{
    setObjectName(QStringLiteral("ContactSheetLayout"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stored picture only: without one the header shows no initials.
    auto* avatar = new PeerAvatar(store, {.id = _o.address,
                                          .name = QString(),
                                          .radius = kContactHeaderAvatarRadius,
                                          .builder = [](const std::optional<QByteArray>& bytes,
                                                        const QImage& picture) -> QWidget* {
                                              // Returning no widget leaves out the gap along with
                                              // the picture, so a title without a picture starts
                                              // where it would have anyway.
                                              if (!bytes) {
                                                  return nullptr;
                                              }
                                              // Picture and gap share one box, so that they come
                                              // and go together.
                                              auto* box = new QWidget;
                                              auto* row = new QHBoxLayout(box);
                                              row->setContentsMargins(0, 0, 0, 0);
                                              row->setSpacing(0);
                                              row->addWidget(new AvatarPicture(picture, kContactHeaderAvatarRadius));
                                              row->addSpacing(kContactHeaderAvatarGap);
                                              return box;
                                          }});
    mosswick::CardHeaderBar::Options header;
    header.title = _o.title;
    header.showClose = _o.showClose;
    header.avatar = avatar;
    header.action = _o.headerAction;
    auto* bar = new mosswick::CardHeaderBar(std::move(header));
    bar->setObjectName(QStringLiteral("contactSheetHeader"));
    // The bar places its title row when it is resized; a picture that arrives later widens that row.
    connect(avatar, &PeerAvatar::redrawn, bar, [bar]() {
        // Resizing the bar to the size it already has would send no event, so one is made by hand
        // with equal old and new sizes. `sendEvent` delivers it before returning, which is why it
        // can live on the stack.
        QResizeEvent again(bar->size(), bar->size());
        QCoreApplication::sendEvent(bar, &again);
    });
    column->addWidget(bar);
    column->addSpacing(12);
    column->addWidget(new AddressCardBody(
        texts, {.qrText = _o.qrText, .shareText = _o.shareText, .address = _o.address, .isOwn = _o.isOwn, .actions = _o.actions}));
}


// -- The contact card's state

ContactCardState::ContactCardState(SecureStore& store, DeleteChat deleteChat, Contact contact, QObject* parent)
    : QObject(parent), _store(store), _deleteChat(std::move(deleteChat)), _contact(std::move(contact))
{
}

// The contact in memory is replaced after the store has accepted the new one. A failed write
// leaves `_contact` as it was and sends no signal, so the card goes on showing what is stored.
// `whileAlive` ties the continuation to this object, which the sheet may have taken down with it
// by then.
QFuture<void> ContactCardState::save(Contact next)
{
    return _store.upsertContact(next).then(base::continuationContext(), base::whileAlive(this, [this, next]() {
                                               _contact = next;
                                               emit changed();
                                           }));
}

// Gives false, with no write and no signal, when the name is the same, and true after a finished
// save. The comparison is exact: "Ann" to "Ann" does nothing, "Ann" to "Ann " is saved.
QFuture<bool> ContactCardState::rename(const QString& name)
{
    if (name == _contact.name()) {
        return QtFuture::makeReadyFuture(false);
    }
    return save(_contact.copyWith({.name = name})).then([]() { return true; });
}

QFuture<void> ContactCardState::toggleFavorite()
{
    return save(_contact.copyWith({.isFavorite = !_contact.isFavorite()}));
}

// Passes a list of one address on to `purgePeers`. No `changed` follows and `_contact` keeps its
// value, so the caller has to close the card itself.
QFuture<void> ContactCardState::remove()
{
    return purgePeers(_store, _deleteChat, {_contact.address()});
}

// -- Sheets

namespace {

// The contact card: its layout drawn anew from the state after every change.
class ContactCardSheet final : public QWidget
{
public:
    // The state is a child of the sheet and goes away with it. The column must exist before the
    // first `rebuild`, which adds its widget through `layout()`.
    ContactCardSheet(const ContactServices& services, const Contact& contact,
                     std::shared_ptr<const AppLocalizations> texts)
        : _store(services.store), _texts(std::move(texts)), _state(new ContactCardState(services.store, services.deleteChat, contact, this))
    {
        setObjectName(QStringLiteral("ContactCardSheet"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        connect(_state, &ContactCardState::changed, this, [this]() { rebuild(); });
        rebuild();
    }

    // Lets `showContactCardSheet` follow the changes from outside the sheet.
    [[nodiscard]] ContactCardState& state() const { return *_state; }

private:
    void rebuild()
    {
        // Empty on the first run, when there is nothing to replace.
        if (_layout) {
            // The change may stem from a button inside the old layout, so its deletion waits for
            // the event loop. Hiding it at once takes it out of view and frees its place in the
            // column for the new one.
            _layout->hide();
            _layout->deleteLater();
        }
        const auto& texts = _texts;
        // This reference is for use within this call: a later save assigns over the contact behind
        // it. The handlers below therefore ask the state again or hold copies.
        const Contact& c = _state->contact();
        const std::optional<QString> name = shownContactName(c.name());
        // QR text, share text and title come from the same filtered name. A blank name is missing
        // from the code and the title reads "no name".
        const QString qrText = formatAddressQr(c.address(), name);
        const QString shareText = addressShareText(*texts, false, qrText, name);
        QPointer<ContactCardSheet> self(this);

        // A tap does not alter this button. The toggle goes to the store, and the `changed` that
        // follows brings a new star with the other icon.
        auto* star = mosswick::CardHeaderBar::roundButton(
            c.isFavorite() ? chat_icons::star() : chat_icons::starOutline(),
            [self]() {
                if (self) {
                    (void)self->_state->toggleFavorite();
                }
            },
            texts->chatsFilterFavorites());
        star->setObjectName(QStringLiteral("contactFavoriteButton"));
        star->setProperty("favorite", c.isFavorite());
        star->setIconColor(QColor::fromRgba(kContactAccent));

        auto* actions = chipRow({
            chip(chat_icons::chatBubble(), texts->sendMessageTooltip(), kSendMessageColor,
                 [self]() {
                     if (self) {
                         // Closing with the address is the signal for "send a message": it makes
                         // `showContactCardSheet` return the contact. A close without a value
                         // makes it return nothing.
                         mosswick::closeSheetWith(self.data(), self->_state->contact().address());
                     }
                 }),
            chip(icons::edit(), texts->editNameTooltip(), kContactAccent, [self]() { rename(self); }),
            chip(mosswick::icons::share(), texts->share(), std::nullopt,
                 [self, shareText]() {
                     // The text is a copy from this build. A rename builds a new chip with the new
                     // text, so the copy does not go stale.
                     if (self) {
                         (void)shareAddressText(self, shareText);
                     }
                 }),
            chip(mosswick::icons::deleteOutline(), texts->deleteAction(), kContactDanger,
                 [self]() { confirmDelete(self); }),
        });
        _layout = new ContactSheetLayout(_store, *_texts, {.title = titleOrNoName(*texts, name),
                                                  .qrText = qrText,
                                                  .shareText = shareText,
                                                  .address = c.address(),
                                                  .showClose = true,
                                                  .isOwn = false,
                                                  .headerAction = star,
                                                  .actions = actions});
        layout()->addWidget(_layout);
    }

    // Static and handed a guarded pointer, because the rename sheet can outlast the card; a plain
    // `this` could dangle by the time the name arrives.
    static void rename(QPointer<ContactCardSheet> self)
    {
        if (!self) {
            return;
        }
        const auto texts = l10n(self);
        (void)mosswick::showRenameSheet(self, texts->nameLabel(), self->_state->contact().name(), texts->rename())
            .then(base::continuationContext(), [self](std::optional<QString> name) {
                // No name means the sheet was left without an answer. An unchanged name is passed
                // on and ends in `ContactCardState::rename` without a write.
                if (self && name) {
                    (void)self->_state->rename(*name);
                }
            });
    }

    static void confirmDelete(QPointer<ContactCardSheet> self)
    {
        if (!self) {
            return;
        }
        const auto texts = l10n(self);
        YesNoOptions options;
        options.message = texts->deletePeerMessage();
        options.confirmColor = QColor::fromRgba(kContactDanger);
        (void)showYesNoSheet(self, texts->deleteChatQuestion(), std::move(options))
            .then(base::continuationContext(), [self](std::optional<bool> yes) {
                // `yes != true` holds for an empty optional as well as for false, so leaving the
                // question unanswered deletes nothing.
                if (!self || yes != true) {
                    return;
                }
                (void)self->_state->remove().then(base::continuationContext(), [self]() {
                    // The card closes after the removal has finished, and without a value, so the
                    // opener gets no contact back and opens no chat for a deleted one.
                    if (self) {
                        mosswick::closeSheet(self.data());
                    }
                });
            });
    }

    // Held by reference: the store must outlive the sheet.
    SecureStore& _store;
    std::shared_ptr<const AppLocalizations> _texts;
    ContactCardState* _state;
    // The layout on show now. It is empty before the first build and clears itself if the widget
    // is destroyed.
    QPointer<QWidget> _layout;
};

// The preview of an address not yet known.
class ContactPreviewSheet final : public QWidget
{
public:
    // `added` is a slot shared with the opener. The sheet writes the saved contact there, because
    // it closes with no more than the address.
    ContactPreviewSheet(SecureStore& store, const ParsedAddress& parsed, const AppLocalizations& texts,
                        std::shared_ptr<std::optional<Contact>> added)
        : _store(store), _parsed(parsed), _added(std::move(added))
    {
        setObjectName(QStringLiteral("ContactPreviewSheet"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        const QString qrText = formatAddressQr(parsed.address, parsed.name);
        const QString shareText = addressShareText(texts, false, qrText, parsed.name);
        QPointer<ContactPreviewSheet> self(this);
        // The button and the keyboard shortcut below both lead to `add`, which copes with being
        // called twice.
        auto* add = new mosswick::PrimaryButton(texts.addToContacts(), [self]() {
            if (self) {
                self->add();
            }
        });
        add->setObjectName(QStringLiteral("addToContactsButton"));
        add->setIcon(chat_icons::personAdd());
        auto* layoutView = new ContactSheetLayout(store, texts, {.title = titleOrNoName(texts, parsed.name),
                                                          .qrText = qrText,
                                                          .shareText = shareText,
                                                          .address = parsed.address,
                                                          .showClose = true,
                                                          .isOwn = false,
                                                          .headerAction = nullptr,
                                                          .actions = add});
        mosswick::PrimaryActionShortcuts::Options keys;
        keys.onPrimary = [self]() {
            if (self) {
                self->add();
            }
        };
        column->addWidget(new mosswick::PrimaryActionShortcuts(layoutView, std::move(keys)));
    }

private:
    // Stores the previewed address, asking for a name first if the address came without one, and
    // closes the sheet on success.
    void add()
    {
        // A second tap or key press during the name prompt or the write is dropped; otherwise two
        // prompts could be open for one address.
        if (_adding) {
            return;
        }
        _adding = true;
        QPointer<ContactPreviewSheet> self(this);
        (void)addContactWithNamePrompt(this, _store, _parsed.address, _parsed.name)
            .then(base::continuationContext(), [self](std::optional<Contact> contact) {
                if (!self) {
                    return;
                }
                // Cleared before the result is looked at, so that after a cancelled name prompt
                // the user can try again from the same preview.
                self->_adding = false;
                if (contact) {
                    *self->_added = contact;
                    // The slot is filled before closing, because `showContactPreviewSheet` reads
                    // it as soon as the sheet is done.
                    mosswick::closeSheetWith(self.data(), contact->address());
                }
            });
    }

    SecureStore& _store;
    ParsedAddress _parsed;
    std::shared_ptr<std::optional<Contact>> _added;
    bool _adding = false;
};

} // namespace

QFuture<std::optional<Contact>> showContactCardSheet(QWidget* context, const ContactServices& services,
                                                      const Contact& contact)
{
    // Shared between the sheet and the final continuation, which runs when the sheet may be gone.
    // It starts as the given contact and follows each saved change: open "Ann", rename her to
    // "Anna", tap the message chip, and the caller gets "Anna".
    auto current = std::make_shared<std::optional<Contact>>(contact);
    return mosswick::showAppBottomSheet<QString>(context,
                                                 [services, contact, current](QWidget* from) -> QWidget* {
                                                     auto* sheet = new ContactCardSheet(services, contact, l10n(from));
                                                     QObject::connect(&sheet->state(), &ContactCardState::changed,
                                                                      sheet, [sheet, current]() {
                                                                          *current = sheet->state().contact();
                                                                      });
                                                     return new mosswick::AppBottomSheetBody(sheet);
                                                 })
        .then([current](std::optional<QString> address) -> std::optional<Contact> {
            // No address means the card was closed or its contact deleted, and the caller then has
            // nothing to open.
            if (!address) {
                return std::nullopt;
            }
            return *current;
        });
}

QFuture<std::optional<Contact>> addContactWithNamePrompt(QWidget* context, SecureStore& store,
                                                          const QString& address, const std::optional<QString>& name)
{
    QPointer<QWidget> guard(context);
    // The address is copied because this may run long after the function has returned. The store
    // is captured by reference and must outlive the name prompt. The contact is handed back once
    // the write is done.
    const auto save = [&store, address](const QString& chosen) {
        Contact contact(address, chosen);
        return store.upsertContact(contact).then([contact]() { return std::optional<Contact>(contact); });
    };
    // The test is whether a name was given, not whether it is blank: a given name is saved as it
    // stands, and the prompt appears for a missing one.
    if (name) {
        return save(*name);
    }
    const auto texts = l10n(context);
    return mosswick::showRenameSheet(context, texts->nameLabel(), QString(), texts->contactNameTitle())
        .then(base::continuationContext(),
              [guard, save](std::optional<QString> chosen) {
                  // Nothing is stored when the prompt was cancelled or the widget that asked is
                  // gone. This branch returns a finished future so that both have the same type,
                  // which `unwrap` then flattens.
                  if (!chosen || !guard) {
                      return QtFuture::makeReadyFuture(std::optional<Contact>());
                  }
                  return save(*chosen);
              })
        .unwrap();
}

QFuture<std::optional<Contact>> showContactPreviewSheet(QWidget* context, const ContactServices& services,
                                                         const ParsedAddress& parsed)
{
    // Stays empty unless the user adds the contact, so a dismissed preview yields no contact. The
    // address the sheet closes with is ignored in favour of this slot.
    auto added = std::make_shared<std::optional<Contact>>();
    SecureStore* store = &services.store;
    return mosswick::showAppBottomSheet<QString>(context,
                                                 [store, parsed, added](QWidget* from) -> QWidget* {
                                                     return new mosswick::AppBottomSheetBody(
                                                         new ContactPreviewSheet(*store, parsed, *l10n(from), added));
                                                 })
        .then([added](const std::optional<QString>&) { return *added; });
}

// -- Flows

QFuture<void> previewParsedAddress(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                                   ContactAdded onAdded, const ParsedAddress& parsed)
{
    // The keys serve here to supply the own address and are not needed after this call.
    return previewParsedAddress(context, services, keys.address(), std::move(onAdded), parsed);
}

QFuture<void> previewParsedAddress(QWidget* context, const ContactServices& services, const QString& ownAddress,
                                   ContactAdded onAdded, const ParsedAddress& parsed)
{
    // With an empty own address the comparison is skipped. The check comes first because it needs
    // no store access.
    if (!ownAddress.isEmpty() && parsed.address == ownAddress) {
        return showNoticeSheet(context, l10n(context)->ownAddress());
    }
    QPointer<QWidget> guard(context);
    return services.store.loadContacts()
        .then(base::continuationContext(),
              [guard, services, parsed, onAdded](const QList<Contact>& contacts) -> QFuture<void> {
                  // The screen may have closed while the contacts were loading; there is then no
                  // widget left to open a sheet on.
                  if (!guard) {
                      return base::readyFuture();
                  }
                  // A known address ends in a notice with its stored name, so the preview and its
                  // `upsertContact` are not reached and that name stays.
                  for (const Contact& c : contacts) {
                      if (c.address() == parsed.address) {
                          return showNoticeSheet(guard, l10n(guard)->alreadyInContacts(c.name()));
                      }
                  }
                  ChatStore* chats = &services.chats;
                  return showContactPreviewSheet(guard, services, parsed)
                      .then(base::continuationContext(),
                            [guard, chats, onAdded](std::optional<Contact> contact) -> QFuture<void> {
                                // A dismissed preview ends the flow here, without creating a chat.
                                if (!contact) {
                                    return base::readyFuture();
                                }
                                // The chat is ensured before `onAdded` runs, so the callback can
                                // count on it being there.
                                return chats->ensureChat(contact->address())
                                    .then(base::continuationContext(), [guard, onAdded, c = *contact]() {
                                        // The contact and its chat are already stored at this
                                        // point. If the screen is gone, just the notification is
                                        // left out.
                                        if (guard && onAdded) {
                                            onAdded(c);
                                        }
                                    });
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<void> shareMyAddress(QWidget* context, AppFlags& flags, const IdentityKeys& keys)
{
    // The display name goes into the formatted address text. The headline does not use it, because
    // the share text is built with `own` set.
    const std::optional<QString> name = flags.displayName();
    const QString text = formatAddressQr(keys.address(), name);
    return shareAddressText(context, addressShareText(*l10n(context), true, text, name));
}

namespace {

// `parseAddressText` of the text, its error sheet when it is none.
QFuture<void> previewRaw(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                         ContactAdded onAdded, const QString& text, const QString& errorText)
{
    // Declared outside the `try` so that the block covers the parsing alone. An error from the
    // preview is then not reported as a missing address.
    ParsedAddress parsed;
    try {
        parsed = parseAddressText(text);
    } catch (const std::exception&) {
        // The fixed text only: what was read may be anything, a seed phrase included.
        return showErrorSheet(context, errorText);
    }
    return previewParsedAddress(context, services, keys, std::move(onAdded), parsed);
}

} // namespace

QFuture<void> addContactFromQr(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                               ContactAdded onAdded)
{
    // `keys` is captured by reference further down, so it must outlive the scan. The screen may
    // not, hence the guard.
    QPointer<QWidget> guard(context);
    const QString title = l10n(context)->scanAddressTitle();
    // A scanner supplied through `services` takes the place of the built-in one; both give an
    // empty optional when no text was read.
    QFuture<std::optional<QString>> scanned = services.scanQr ? services.scanQr(context, title) : scanQr(context, title);
    return scanned
        .then(base::continuationContext(),
              [guard, services, &keys, onAdded](std::optional<QString> text) -> QFuture<void> {
                  if (!text || !guard) {
                      return base::readyFuture();
                  }
                  // Looked up after the guard check, because `l10n` needs a live widget.
                  const QString noAddress = l10n(guard)->qrNoAddress();
                  // A recognised code goes to its handler. If that handler is not set, the "no
                  // address" error appears and the text is not tried as an address.
                  switch (classifyScannedText(*text, services.isFidoHybridQr)) {
                  case QrIntake::siteLogin:
                      if (services.handleQvLoginRequest) {
                          // The text is parsed a second time. Dereferencing is allowed because
                          // `siteLogin` is returned just when the same parse succeeded.
                          return services.handleQvLoginRequest(guard, *readLoginRequest(*text), keys);
                      }
                      return showErrorSheet(guard, noAddress);
                  case QrIntake::fidoQr:
                      if (services.handOffPasskeyQr) {
                          return services.handOffPasskeyQr(guard, *text);
                      }
                      return showErrorSheet(guard, noAddress);
                  case QrIntake::vaultTransfer:
                      if (services.addVaultFromTransfer) {
                          return services.addVaultFromTransfer(guard, *text);
                      }
                      return showErrorSheet(guard, noAddress);
                  case QrIntake::address:
                      break;
                  }
                  return previewRaw(guard, services, keys, onAdded, *text, noAddress);
              })
        .unwrap();
}

QFuture<void> addContactFromClipboard(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                                      OpenPeer onOpenChat, ContactAdded onAdded)
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Trimmed once here, so that classifying, marking, importing and parsing all see the same
    // text. A missing clipboard counts as empty text.
    const QString text = clipboard ? clipboard->text().trimmed() : QString();
    switch (classifyClipboardText(text)) {
    case ClipboardIntake::envelope: {
        // Marked before the import starts, and also when no import handler is set. Without screen
        // services above `context` the step is skipped.
        if (ScreenServices* screen = ScreenServices::find(context)) {
            screen->clipboardScan().markSeen(text);
        }
        if (!services.importEnvelope) {
            return base::readyFuture();
        }
        QPointer<QWidget> guard(context);
        return services.importEnvelope(context, text, keys)
            .then(base::continuationContext(), [guard, onOpenChat](std::optional<QString> peer) {
                // The chat opens if the import named a peer and the screen is still there;
                // otherwise the flow ends quietly.
                if (peer && guard && onOpenChat) {
                    onOpenChat(*peer);
                }
            });
    }
    case ClipboardIntake::unreadableArmor: {
        mosswick::InfoSheetOptions info;
        info.message = l10n(context)->notSecretMessageDetails();
        info.icon = icons::errorOutline();
        info.iconColor = QColor::fromRgba(kContactDanger);
        return mosswick::showInfoBottomSheet(context, l10n(context)->close(), std::move(info));
    }
    case ClipboardIntake::vaultTransfer:
        // Unlike in the QR flow, a transfer without a handler is not refused here: it drops out of
        // the switch and is tried as an address, with the clipboard error text if that fails.
        if (services.addVaultFromTransfer) {
            return services.addVaultFromTransfer(context, text);
        }
        break;
    case ClipboardIntake::address:
        break;
    }
    return previewRaw(context, services, keys, std::move(onAdded), text, l10n(context)->clipboardNoAddress());
}

// The returned future is done when the menu closes, not when the flow behind the chosen tile is.
QFuture<void> showAddContactTileMenu(QWidget* context, const ContactServices& services, const IdentityKeys& keys,
                                     OpenPeer onOpenChat, ContactAdded onAdded)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    // Each tile first closes the menu, then acts from the screen that opened it.
    const auto tile = [](const mosswick::Icon& icon, QRgb color, const QString& label, std::function<void()> act) {
        auto* item =
            new mosswick::AppBottomSheetTileItem(icon, QColor::fromRgba(color), label, std::move(act), QVariant());
        item->setObjectName(label);
        return item;
    };
    mosswick::AppBottomSheetTileMenu::Options menu;
    menu.title = texts->addContact();
    menu.actionIcon = mosswick::icons::helpOutline();
    menu.alignment = mosswick::TileAlignment::start;
    // The tile handlers copy `services` and the callbacks but refer to `keys`, which must
    // therefore outlive the menu. They check `guard`, the screen behind the menu, since the menu
    // itself is closed by the time they act.
    menu.tiles = {
        tile(mosswick::icons::share(), kInviteTileColor, texts->addTileInvite(),
             [guard, services, &keys]() {
                 if (guard) {
                     (void)shareMyAddress(guard, services.flags, keys);
                 }
             }),
        tile(icons::qrCodeScanner(), kContactAccent, texts->addTileQr(),
             [guard, services, &keys, onAdded]() {
                 if (guard) {
                     (void)addContactFromQr(guard, services, keys, onAdded);
                 }
             }),
        tile(icons::contentPaste(), kSendMessageColor, texts->addTileClipboard(),
             [guard, services, &keys, onOpenChat, onAdded]() {
                 // The clipboard is read when the tile is tapped, so text copied while the menu
                 // was open counts.
                 if (guard) {
                     (void)addContactFromClipboard(guard, services, keys, onOpenChat, onAdded);
                 }
             }),
    };
    return asVoid(mosswick::showAppBottomSheet(
        context,
        [menu, guard, services](QWidget*) -> QWidget* {
            // The help handler needs the menu view, but has to be in the options before the view
            // is built from them. This slot bridges the gap: the handler shares it, and it is
            // filled right after construction.
            auto shown = std::make_shared<QPointer<QWidget>>();
            // The captured `menu` is constant inside this lambda, so the handler is set on a copy.
            auto options = menu;
            // The help closes the menu and opens the introduction at its first step.
            options.onAction = [shown, guard, services]() {
                if (*shown) {
                    mosswick::closeSheet(shown->data());
                }
                // The introduction opens on the screen below, because the menu was just told to
                // close.
                if (!guard) {
                    return;
                }
                // An introduction supplied through `services` replaces the built-in sheet; both
                // receive the same step.
                if (services.showIntro) {
                    services.showIntro(guard, 1);
                } else {
                    (void)showAppIntroSheet(guard, 1);
                }
            };
            auto* view = new mosswick::AppBottomSheetTileMenu(options);
            view->setObjectName(QStringLiteral("addContactMenu"));
            *shown = view;
            return view;
        },
        {.anchor = mosswick::SheetAnchor::nearCaller()}));
}

} // namespace app
