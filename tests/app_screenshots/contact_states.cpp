// Contacts and the conversation lists: the add-contact menu, a contact's card,
// the preview of a new address, the chat menu, the companion's link sheet, the
// chat list rows under the filter bar, the recipient picker with its vault rows,
// and the profile on its tab and in the shell's pop-up.
#include "app/entry/application_services.h"
#include "app/crypto/identity_keys.h"
#include "app/generated/localizations_scope.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/vault_store.h"
#include "app/ui/chat/chat_list_item.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/chat/chat_search_screen.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/contacts.h"
#include "app/ui/profile_screen.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "mosswick/src/sheet_host.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Builds pictures of contact sheets, chat menus, chat rows, the recipient picker and the profile
// over one kind of fixture. stageOf fills its store with Ann, who has a portrait, and Bo, and
// hands the fixture and the three sets of keys to stage.keep, so that they outlive the state
// function. contactServices and menuServices then bundle that fixture's stores for the sheets.
// People are told apart by the seed byte their keys are derived from; those made with other bytes
// have an address but no stored contact.
struct ContactStage
{
    std::shared_ptr<qvtest::ApplicationFixture> f;
    std::shared_ptr<app::IdentityKeys> own;
    std::shared_ptr<app::IdentityKeys> ann;
    std::shared_ptr<app::IdentityKeys> bo;
};

app::IdentityKeys keysOf(char seed)
{
    // The seed is the same byte 64 times over, so '\x11' gives 64 bytes of 0x11. A new person
    // needs a byte that no one else here uses.
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, seed)));
}

QByteArray portrait()
{
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xC2, 0x8E));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3A, 0x5F, 0x8A));
    p.drawEllipse(QRect(28, 14, 40, 40));
    // The shoulders run from y 58 to 122, past the 96 pixels of the image, so their lower part is
    // cut off at the edge.
    p.drawEllipse(QRect(12, 58, 72, 64));
    // Drawing has to be finished before the image is saved; the painter would otherwise still be
    // active on it.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to take it from. The PNG goes through
    // the buffer straight into bytes.
    image.save(&buffer, "PNG");
    return bytes;
}

ContactStage stageOf(qvshots::Stage& stage)
{
    ContactStage c{std::make_shared<qvtest::ApplicationFixture>(true, false),
                   std::make_shared<app::IdentityKeys>(keysOf('\x11')),
                   std::make_shared<app::IdentityKeys>(keysOf('\x22')),
                   std::make_shared<app::IdentityKeys>(keysOf('\x33'))};
    stage.keep(c.f);
    stage.keep(c.own);
    stage.keep(c.ann);
    stage.keep(c.bo);
    app::SecureStore& store = c.f->s().secureStore();
    // Each write is awaited, so both contacts are stored before the avatar is saved for Ann's
    // address and before any sheet reads the store.
    qvtest::await(store.upsertContact(app::Contact(c.ann->address(), u"Ann Lee"_s, true)));
    qvtest::await(store.upsertContact(app::Contact(c.bo->address(), u"Bo Svensson"_s)));
    qvtest::await(store.saveContactAvatar(c.ann->address(), portrait()));
    return c;
}

app::ContactServices contactServices(const ContactStage& c)
{
    // The callback captures this pointer by value and not c, which is a local of the state
    // function and gone when the sheet calls back. The pointer holds for as long as the stage
    // keeps the fixture.
    app::ChatStore* chats = &c.f->s().chats();
    return app::ContactServices{c.f->s().secureStore(), *chats, c.f->s().flags(),
                                [chats](const QString& peer) { return chats->deleteChat(peer); }};
}

app::ChatMenuServices menuServices(const ContactStage& c)
{
    // Captured by value for the same reason as in contactServices; both bundles lead to the same
    // stores.
    app::ChatStore* chats = &c.f->s().chats();
    return app::ChatMenuServices{c.f->s().secureStore(), *chats, c.f->s().flags(),
                                 [chats](const QString& peer) { return chats->deleteChat(peer); }};
}

// Makes the summary of one chat as a row shows it. A negative minutesAgo leaves lastAt unset,
// which stands for a chat without messages, as in Dana's row.
app::ChatSummary summary(const base::Clock& clock, const QString& peer, const QString& last, int minutesAgo,
                         std::int64_t unread, std::int64_t unsent)
{
    app::ChatSummary s;
    s.peer = peer;
    s.lastText = last;
    if (minutesAgo >= 0) {
        // The clock counts microseconds, hence the division to milliseconds. The age is taken off
        // in seconds: 90 minutes become -5400. The rows get the same clock, so their ages are
        // measured from the same time source.
        s.lastAt = QDateTime::fromMSecsSinceEpoch(clock.nowMicros() / 1000).addSecs(-60 * minutesAgo);
    }
    s.unreadCount = unread;
    s.unsentCount = unsent;
    return s;
}

} // namespace

QV_SCREEN_STATE(addContactMenu, "add-contact-menu")
{
    ContactStage c = stageOf(stage);
    (void)app::showAddContactTileMenu(stage.window(), contactServices(c), *c.own, {}, {});
}

QV_SCREEN_STATE(contactCard, "contact-card")
{
    ContactStage c = stageOf(stage);
    (void)app::showContactCardSheet(stage.window(), contactServices(c),
                                    app::Contact(c.ann->address(), u"Ann Lee"_s, true));
}

QV_SCREEN_STATE(contactPreview, "contact-preview")
{
    ContactStage c = stageOf(stage);
    // These keys belong to nobody in the store, so the preview is of an address that isn't a
    // contact yet. The name Mira travels inside the formatted text and is parsed out of it again.
    const app::IdentityKeys stranger = keysOf('\x44');
    (void)app::showContactPreviewSheet(stage.window(), contactServices(c),
                                       app::parseAddressText(app::formatAddressQr(stranger.address(), u"Mira"_s)));
}

QV_SCREEN_STATE(chatMenu, "chat-menu")
{
    ContactStage c = stageOf(stage);
    (void)app::showChatMenu(stage.window(), menuServices(c), {}, {}, {}, c.ann->address(), 2);
}

QV_SCREEN_STATE(linkParluneSheet, "link-parlune-sheet")
{
    ContactStage c = stageOf(stage);
    (void)app::showLinkParluneSheet(stage.window(), menuServices(c));
}

QV_SCREEN_STATE(chatListRows, "chat-list-rows")
{
    ContactStage c = stageOf(stage);
    const auto texts = app::l10n(stage.window());
    auto* controller = new app::ChatsFilterController(stage.window());
    controller->update(true, 2);
    stage.page()->addWidget(app::chatsFilterBar(*texts, *controller));
    app::SecureStore& store = c.f->s().secureStore();
    const base::Clock& clock = c.f->s().clock();
    // Carol has no stored contact, which is why her row is titled with the shortened address.
    const QString carol = keysOf('\x55').address();
    // The rows differ in what they show: unread and unsent counts, a four-digit count, no message
    // at all, a selected row and a search match. Ages are in minutes, so 60 * 30 is 30 hours and
    // 60 * 24 * 9 is nine days. Designated initializers have to follow the order of the fields in
    // Options.
    const QList<app::ChatListItem::Options> rows{
        {.summary = summary(clock, c.ann->address(), u"**See you** at the _station_ at nine, bring the keys"_s, 3, 4, 0),
         .title = u"Ann Lee"_s},
        {.summary = summary(clock, c.bo->address(), u"Sent you the contract"_s, 90, 0, 2), .title = u"Bo Svensson"_s},
        {.summary = summary(clock, carol, u"Lunch on Friday?"_s, 60 * 30, 1234, 0),
         .title = app::shortAddress(carol),
         .highlighted = true},
        {.summary = summary(clock, keysOf('\x66').address(), QString(), -1, 0, 0), .title = u"Dana"_s},
        {.summary = summary(clock, keysOf('\x77').address(), u"ok"_s, 60 * 24 * 9, 0, 0),
         .title = u"Eli"_s,
         .selectionMode = true,
         .selected = true},
        {.summary = summary(clock, keysOf('\x78').address(), u"the station is closed"_s, 60 * 24 * 40, 0, 0),
         .title = u"Station master"_s,
         .query = u"station"_s},
    };
    for (const auto& row : rows) {
        stage.page()->addWidget(new app::ChatListItem(store, clock, *texts, row));
    }
    // Takes the height left over, so the rows stay together under the filter bar.
    stage.page()->addStretch(1);
}

QV_SCREEN_STATE(recipientPicker, "recipient-picker")
{
    ContactStage c = stageOf(stage);
    app::ApplicationServices& a = c.f->s();
    // The third peer has a chat but no contact, so the picker gets both kinds.
    for (const QString& peer : {c.ann->address(), c.bo->address(), keysOf('\x55').address()}) {
        qvtest::await(a.chats().ensureChat(peer));
    }
    const QDateTime at = QDateTime::currentDateTime();
    qvtest::await(a.vault().upsertFolder(app::VaultFolder({u"w"_s, u"Work"_s, std::nullopt, at, at})));
    // Keys names Work's id, w, as its parent, so Work is stored first.
    qvtest::await(a.vault().upsertFolder(app::VaultFolder({u"k"_s, u"Keys"_s, u"w"_s, at, at})));
    // The path goes from the outer folder to the inner one, w and then k, which matches the parent
    // link above.
    a.flags().setVaultPathIds({u"w"_s, u"k"_s});
    a.flags().bumpRecipientMru(c.bo->address());
    (void)app::showChatRecipientPicker(stage.window(),
                                       app::ChatSearchServices{a.chats(), a.secureStore(), a.flags(), &a.vault()},
                                       a.clock(), *c.own, true);
}

QV_SCREEN_STATE(profileTab, "profile-tab")
{
    ContactStage c = stageOf(stage);
    c.f->s().flags().setDisplayName(u"Ana María"_s);
    stage.page()->addWidget(
        new app::ProfileScreen({c.f->s().secureStore(), c.f->s().flags(), {}}, *c.own, false, true));
}

QV_SCREEN_STATE(profilePopup, "profile-popup")
{
    ContactStage c = stageOf(stage);
    app::ApplicationServices& a = c.f->s();
    a.flags().setDisplayName(u"Ana María"_s);
    // The builder captures the shared keys and plain pointers by value, so it doesn't depend on
    // the locals c and a. The pointers hold because the stage keeps the fixture.
    std::shared_ptr<app::IdentityKeys> own = c.own;
    app::SecureStore* store = &a.secureStore();
    app::AppFlags* flags = &a.flags();
    (void)mosswick::showCenteredSheetDialog(stage.window(), [own, store, flags](QWidget* context) -> QWidget* {
        return new app::ProfileScreen({*store, *flags, {}}, *own, true, true, app::l10n(context));
    });
}
