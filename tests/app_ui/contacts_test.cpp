/*
 * Follows an address from its source to the stored contact and the contact's card. Clipboard text
 * and scanned codes are first sorted by kind; an address goes on to a preview sheet, while other
 * kinds go to their own handlers. Sheet tests start a flow, keep its future, press buttons in the
 * window and then read the stores. Futures that end with the sheet are waited for before the
 * results are compared, since reading earlier could catch a half-finished flow.
 */
#include "app/ui/chat/contacts.h"

#include "tests/app_ui/contact_sheets_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/crypto/identity_keys.h"
#include "app/ui/chat/peer_avatar.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"

#include "mosswick/src/sheet_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using qvtest::ContactSheetsFixture;
using qvtest::s;
using qvtest::settles;

namespace {

// Has the frame of an armored message but no readable content, so it must be told apart both from
// a real envelope and from plain text.
QString armorOnly()
{
    return s("-----BEGIN SECRET MESSAGE V1-----\nnot really\n-----END SECRET MESSAGE V1-----");
}

// Stands for a secret that is copied by mistake. The word "abandon" is what
// clipboardThatIsNoAddress looks for on the screen afterwards.
const QString kSeedPhrase = s("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                              "abandon about");

// The tooltip also serves as the object name, which is what findChildren matches. Hidden chips are
// skipped, as a sheet that is not shown may hold one of the same name; null means none is visible.
mosswick::AppActionChip* chipOf(const QWidget* root, const QString& tooltip)
{
    for (auto* c : root->findChildren<mosswick::AppActionChip*>(tooltip)) {
        if (c->isVisible()) {
            return c;
        }
    }
    return nullptr;
}

app::ContactSheetLayout* shownLayout(const QWidget* root)
{
    for (auto* l : root->findChildren<app::ContactSheetLayout*>()) {
        if (l->isVisible()) {
            return l;
        }
    }
    return nullptr;
}

} // namespace

class ContactsTest : public QObject
{
    Q_OBJECT

private slots:
    // Address is also the kind for text that fits nothing else, which is why the seed phrase ends
    // there. Whether it really is an address is decided by the later parsing.
    void clipboardClassification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        // Fixed seeds give the same two identities on each run. The envelope is written by one for
        // the other, as a real message would be.
        const app::IdentityKeys bob = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x02')));
        const app::IdentityKeys alice = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x01')));
        QTest::newRow("envelope") << qvtest::IntakeFixture::envelope(bob, alice.address(), s("hi"))
                                  << int(app::ClipboardIntake::envelope);
        QTest::newRow("armor that is no envelope") << armorOnly() << int(app::ClipboardIntake::unreadableArmor);
        QTest::newRow("otpauth") << s("otpauth://totp/Shop:ann?secret=JBFHX9CSUMMI2IFV")
                                 << int(app::ClipboardIntake::vaultTransfer);
        QTest::newRow("address") << alice.address() << int(app::ClipboardIntake::address);
        QTest::newRow("seed phrase") << kSeedPhrase << int(app::ClipboardIntake::address);
    }
    void clipboardClassification()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QCOMPARE(int(app::classifyClipboardText(text)), kind);
    }

    // The FIDO check is passed in from outside. While it does not recognise the code, the same
    // text falls through to address, as the third row shows.
    void qrClassification_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fidoKnown");
        QTest::addColumn<int>("kind");
        QTest::newRow("site login") << s("qv://auth?sid=abc&v=1&target=parlune") << true
                                    << int(app::QrIntake::siteLogin);
        QTest::newRow("fido") << s("FIDO:/1234567890") << true << int(app::QrIntake::fidoQr);
        QTest::newRow("fido unknown yet") << s("FIDO:/1234567890") << false << int(app::QrIntake::address);
        QTest::newRow("otpauth") << s("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV") << true
                                 << int(app::QrIntake::vaultTransfer);
        QTest::newRow("address") << s("qv:qv1whatever") << true << int(app::QrIntake::address);
    }
    void qrClassification()
    {
        QFETCH(QString, text);
        QFETCH(bool, fidoKnown);
        QFETCH(int, kind);
        const auto isFido = [fidoKnown](const QString& t) { return fidoKnown && t.startsWith(s("FIDO:/")); };
        QCOMPARE(int(app::classifyScannedText(text, isFido)), kind);
    }

    // The user's own address is a valid one, so it gets its own message, and the store must still
    // be empty afterwards.
    void ownAddressIsNoContact()
    {
        ContactSheetsFixture f;
        auto done = app::previewParsedAddress(f.context(), f.services(), f.keys(), f.onAdded(),
                                              app::parseAddressText(f.keys().address()));
        QVERIFY(f.shows(f.texts()->ownAddress()));
        QVERIFY(qvtest::await(f.store().loadContacts()).isEmpty());
    }

    // The name as stored, even when it is empty: nothing follows the colon.
    void aKnownContactUnderAnEmptyName()
    {
        ContactSheetsFixture f;
        qvtest::await(f.store().upsertContact(app::Contact(f.t.x.bob.address(), QString())));
        auto done = app::previewParsedAddress(f.context(), f.services(), f.keys(), f.onAdded(),
                                              app::parseAddressText(f.t.x.bob.address()));
        QVERIFY(f.shows(s("Already in contacts: ")));
    }

    void aNamedAddressIsSavedWithoutAQuestion()
    {
        ContactSheetsFixture f;
        // The QR text carries the name along with the address, which is what makes the question
        // for a name needless.
        const QString text = app::formatAddressQr(f.t.x.bob.address(), s("Bob Stone"));
        auto done = app::previewParsedAddress(f.context(), f.services(), f.keys(), f.onAdded(),
                                              app::parseAddressText(text));
        // If the button never comes up, the texts and buttons in the window are printed before the
        // test fails, to show which sheet was there instead.
        if (!f.t.press(f.texts()->addToContacts())) {
            for (const auto* view : f.context()->findChildren<mosswick::TextView*>()) {
                qDebug() << view->text() << view->isVisible();
            }
            for (const auto* b : f.context()->findChildren<mosswick::KitButton*>()) {
                qDebug() << "button" << b->label() << b->isVisible();
            }
            QFAIL("no button");
        }
        QVERIFY(settles(done));
        QCOMPARE(f.added.size(), 1);
        QCOMPARE(f.added.first().name(), s("Bob Stone"));
        const QList<app::Contact> stored = qvtest::await(f.store().loadContacts());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name(), s("Bob Stone"));
        // The contact's conversation exists at once.
        const QList<app::ChatSummary> chats = qvtest::await(f.chats().chats(f.keys().address()));
        QCOMPARE(chats.size(), 1);
        QCOMPARE(chats.first().peer, f.t.x.bob.address());
    }

    void aBareAddressAsksForAName_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("named") << false;
        QTest::newRow("cancelled") << true;
    }
    // One flow with two endings. An address without a name shows the placeholder in the preview,
    // and adding it opens the name sheet.
    void aBareAddressAsksForAName()
    {
        QFETCH(bool, cancel);
        ContactSheetsFixture f;
        auto done = app::previewParsedAddress(f.context(), f.services(), f.keys(), f.onAdded(),
                                              app::parseAddressText(f.t.x.bob.address()));
        QVERIFY(f.shows(f.texts()->noName()));
        QVERIFY(f.t.press(f.texts()->addToContacts()));
        QLineEdit* field = f.nameField();
        QVERIFY(field);
        if (cancel) {
            // Closing the name sheet calls off the whole addition: no contact is stored under an
            // empty name, and the callback is not called.
            mosswick::closeSheet(field);
            // Waits until the top route has no text field, so the store is read after the sheet
            // has gone and not while it is closing.
            QVERIFY(qvtest::waitUntil([&]() { return f.t.window.top() && !f.t.window.top()->findChild<QLineEdit*>(); }));
            QVERIFY(qvtest::await(f.store().loadContacts()).isEmpty());
            QVERIFY(f.added.isEmpty());
        } else {
            // The spaces around the name are there on purpose: the contact has to be saved as
            // plain "Bob".
            QVERIFY(f.enterName(s("  Bob  ")));
            QVERIFY(settles(done));
            QCOMPARE(f.added.size(), 1);
            QCOMPARE(f.added.first().name(), s("Bob"));
        }
    }

    void aValidEnvelopeOnTheClipboardOpensItsConversation()
    {
        ContactSheetsFixture f;
        const QString armored = qvtest::IntakeFixture::envelope(f.t.x.bob, f.keys().address(), s("hello"));
        // Text is often copied with stray spaces or line breaks around it, and the envelope must
        // be recognised all the same.
        QGuiApplication::clipboard()->setText(s("  ") + armored + s("\n"));
        auto done = app::addContactFromClipboard(f.context(), f.services(), f.keys(), f.onOpen(), f.onAdded());
        QVERIFY(f.t.sheet("IntakeSheet"));
        QVERIFY(f.t.press(f.texts()->goToMessageAction()));
        QVERIFY(settles(done));
        QCOMPARE(f.opened, QStringList{f.t.x.bob.address()});
    }

    // The column "shown" holds a key and not the message itself, because the localized texts exist
    // only once the fixture is built in the test.
    void clipboardThatIsNoAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("toVault");
        QTest::newRow("armor") << armorOnly() << s("notSecretMessageDetails") << false;
        QTest::newRow("otpauth") << s("otpauth://totp/Shop:ann?secret=JBFHX9CSUMMI2IFV") << QString() << true;
        QTest::newRow("seed phrase") << kSeedPhrase << s("clipboardNoAddress") << false;
        QTest::newRow("empty") << QString() << s("clipboardNoAddress") << false;
    }
    void clipboardThatIsNoAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(bool, toVault);
        ContactSheetsFixture f;
        QGuiApplication::clipboard()->setText(text);
        auto done = app::addContactFromClipboard(f.context(), f.services(), f.keys(), f.onOpen(), f.onAdded());
        // A vault transfer is handed over unchanged and ends the flow, so no message about a
        // missing address may appear next to it.
        if (toVault) {
            QVERIFY(settles(done));
            QCOMPARE(f.vaultTexts, QStringList{text});
            QVERIFY(!qvtest::showsText(f.context(), f.texts()->clipboardNoAddress()));
            return;
        }
        const QString expected = shown == s("clipboardNoAddress") ? f.texts()->clipboardNoAddress()
                                                                   : f.texts()->notSecretMessageDetails();
        QVERIFY(f.shows(expected));
        // Nothing of the text itself is shown.
        if (!text.isEmpty()) {
            // Clipboard text may be a secret, so an error must not quote it.
            for (const auto* view : f.context()->findChildren<mosswick::TextView*>()) {
                QVERIFY(!view->text().contains(s("abandon")));
            }
        }
        QVERIFY(f.vaultTexts.isEmpty());
    }

    // Each row expects an entry in exactly one list. The empty lists matter just as much: they
    // show that a code goes to one handler and to no other.
    void scannedCodesGoToTheirOwners_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("logins");
        QTest::addColumn<QStringList>("passkeys");
        QTest::addColumn<QStringList>("vault");
        QTest::newRow("login") << s("qv://auth?sid=abc&v=1&target=parlune") << QStringList{s("abc")} << QStringList()
                               << QStringList();
        QTest::newRow("fido") << s("FIDO:/0123456789") << QStringList() << QStringList{s("FIDO:/0123456789")}
                              << QStringList();
        QTest::newRow("passkey transfer in a one-time link")
            << s("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV") << QStringList() << QStringList()
            << QStringList{s("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV")};
    }
    void scannedCodesGoToTheirOwners()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, logins);
        QFETCH(QStringList, passkeys);
        QFETCH(QStringList, vault);
        ContactSheetsFixture f;
        f.scanned = code;
        auto done = app::addContactFromQr(f.context(), f.services(), f.keys(), f.onAdded());
        // The flow has to be over before the lists are compared and before the absence of the
        // error text means anything.
        QVERIFY(settles(done));
        QCOMPARE(f.logins, logins);
        QCOMPARE(f.passkeyCodes, passkeys);
        QCOMPARE(f.vaultTexts, vault);
        QVERIFY(!qvtest::showsText(f.context(), f.texts()->qrNoAddress()));
    }

    // Until the site login is there, its codes get the fixed error text.
    void aLoginCodeWithoutItsScreen()
    {
        ContactSheetsFixture f;
        f.scanned = s("qv://auth?sid=abc&v=1&target=parlune");
        app::ContactServices services = f.services();
        // An empty callback stands for a hand-off that is not available. The login code must then
        // end in a message and not in a call to an empty function, which would throw.
        services.handleQvLoginRequest = {};
        auto done = app::addContactFromQr(f.context(), services, f.keys(), f.onAdded());
        QVERIFY(f.shows(f.texts()->qrNoAddress()));
    }

    // Whose address it is comes first: for the own one the name "Ann" is ignored. For others the
    // name is trimmed, and one made of spaces alone counts as none, which gives the neutral
    // headline.
    void shareTexts_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("headline");
        QTest::newRow("own") << true << s("Ann") << s("My address in quillvane.app");
        QTest::newRow("named") << false << s("  Ann ") << s("“Ann” — address in quillvane.app");
        QTest::newRow("blank name") << false << s("   ") << s("Address in quillvane.app");
    }
    void shareTexts()
    {
        QFETCH(bool, own);
        QFETCH(QString, name);
        QFETCH(QString, headline);
        qvtest::ScreenWindow w;
        // Only the headline varies. The address stands on a line of its own below it, followed by
        // the separator and the hint on how to use the message.
        QCOMPARE(app::addressShareText(*w.texts(), own, s("qv:qv1x"), name),
                 headline + s("\nqv:qv1x\n\n--\nTo start chatting, copy this whole message, open Quillvane and tap “+”."));
    }

    // These digits are compared between people, so they must be the same on each device and
    // release. The fixed pair fails if the derivation changes in any way; an address that cannot
    // be read gives an empty string and no digits.
    void verificationDigitsOfAFixedKey()
    {
        QCOMPARE(app::addressDigits(s("qv14ma4ycnhxsfxjy8dya3wluxtr33ay2dyx7axw9wzs4rg808ame3ssw7vfn")),
                 s("10739 13970 01152 21192 26123"));
        QCOMPARE(app::addressDigits(s("qv1broken")), QString());
    }
};

// Covers the card of a saved contact: renaming, the favourite mark, deletion and the texts it
// offers for copying, then the QR view it shares its address with.
class ContactCardTest : public QObject
{
    Q_OBJECT

private slots:
    void renamingToTheSameNameSavesNothing()
    {
        ContactSheetsFixture f;
        const app::Contact ann(f.t.x.bob.address(), s("Ann"));
        qvtest::await(f.store().upsertContact(ann));
        app::ContactCardState state(f.store(), f.services().deleteChat, ann);
        const std::int64_t revision = f.store().contactsRevision().value();
        // The same name answers false and leaves the revision as it was, so nobody listening to
        // the store is woken for nothing. A different name answers true and reaches both the state
        // and the store.
        QVERIFY(!qvtest::await(state.rename(s("Ann"))));
        QCOMPARE(f.store().contactsRevision().value(), revision);
        QVERIFY(qvtest::await(state.rename(s("Ann Lee"))));
        QCOMPARE(state.contact().name(), s("Ann Lee"));
        QCOMPARE(qvtest::await(f.store().loadContacts()).first().name(), s("Ann Lee"));
    }

    // Changes the contact twice while its card stays open, then closes it. The card was opened
    // with a copy named "Ann", so the final result shows whether it kept up with both changes.
    void theCardShowsChangesAtOnce()
    {
        ContactSheetsFixture f;
        const app::Contact ann(f.t.x.bob.address(), s("Ann"));
        qvtest::await(f.store().upsertContact(ann));
        auto result = app::showContactCardSheet(f.context(), f.services(), ann);
        QVERIFY(f.shows(s("Ann")));
        chipOf(f.context(), f.texts()->editNameTooltip())->click();
        QVERIFY(f.enterName(s("Ann Lee")));
        QVERIFY(f.shows(s("Ann Lee")));

        // Looks for the visible button anew on each call, so a poll reads the one shown now, even
        // if the card has been rebuilt after a change.
        auto star = [&]() {
            for (auto* b : f.context()->findChildren<QWidget*>(s("contactFavoriteButton"))) {
                if (b->isVisible()) {
                    return b;
                }
            }
            // Without the cast this return would have the type of nullptr and not QWidget*, and
            // the lambda's return type could not be deduced.
            return static_cast<QWidget*>(nullptr);
        };
        QVERIFY(qvtest::waitUntil([&]() { return star() != nullptr; }));
        QCOMPARE(star()->property("favorite").toBool(), false);
        static_cast<QAbstractButton*>(star())->click();
        QVERIFY(qvtest::waitUntil([&]() { return star() && star()->property("favorite").toBool(); }));
        QVERIFY(qvtest::await(f.store().loadContacts()).first().isFavorite());

        // Send message closes the card with the contact as it is now.
        chipOf(f.context(), f.texts()->sendMessageTooltip())->click();
        QVERIFY(settles(result));
        QCOMPARE(result.result()->name(), s("Ann Lee"));
        QVERIFY(result.result()->isFavorite());
    }

    // Stores a contact, a conversation and a picture first, so that each of the three checks at
    // the end has something that could have been left behind.
    void deletingRemovesContactConversationAndPicture()
    {
        ContactSheetsFixture f;
        const QString bob = f.t.x.bob.address();
        const app::Contact ann(bob, s("Ann"));
        qvtest::await(f.store().upsertContact(ann));
        qvtest::await(f.chats().ensureChat(bob));
        qvtest::await(f.store().saveContactAvatar(bob, QByteArray("picture")));
        auto result = app::showContactCardSheet(f.context(), f.services(), ann);
        // The card opens some time after the call, so the chip is waited for before the next line
        // uses it without a null check.
        QVERIFY(qvtest::waitUntil([&]() { return chipOf(f.context(), f.texts()->deleteAction()) != nullptr; }));
        chipOf(f.context(), f.texts()->deleteAction())->click();
        // Deletion asks first; nothing is removed until this answer.
        QVERIFY(f.t.press(f.texts()->yesLabel()));
        QVERIFY(settles(result));
        // An empty result tells the caller that the contact is gone, unlike the send action, which
        // returns the contact.
        QVERIFY(!result.result().has_value());
        QVERIFY(qvtest::await(f.store().loadContacts()).isEmpty());
        QVERIFY(qvtest::await(f.chats().chats(f.keys().address())).isEmpty());
        QVERIFY(!qvtest::await(f.store().contactAvatar(bob)).has_value());
        QVERIFY(f.t.sheetGone("ContactCardSheet"));
    }

    // A name of spaces is treated as none throughout: the card shows the placeholder, the QR text
    // is the bare address, and the share text has the headline without a name.
    void aBlankNameShowsNoName()
    {
        ContactSheetsFixture f;
        const QString bob = f.t.x.bob.address();
        auto result = app::showContactCardSheet(f.context(), f.services(), app::Contact(bob, s("   ")));
        QVERIFY(f.shows(f.texts()->noName()));
        app::ContactSheetLayout* layout = shownLayout(f.context());
        QVERIFY(layout);
        QCOMPARE(layout->options().qrText, s("qv:") + bob);
        QCOMPARE(layout->options().shareText, app::addressShareText(*f.texts(), false, s("qv:") + bob));
        QVERIFY(!layout->options().isOwn);
    }

    // The whole share text, headline and footer included.
    void theAddressRowCopiesTheShareText()
    {
        ContactSheetsFixture f;
        const QString bob = f.t.x.bob.address();
        auto result = app::showContactCardSheet(f.context(), f.services(), app::Contact(bob, s("Ann")));
        QVERIFY(f.shows(s("Ann")));
        mosswick::SettingsListRow* row = nullptr;
        QVERIFY(qvtest::waitUntil([&]() {
            for (auto* r : f.context()->findChildren<mosswick::SettingsListRow*>(s("contactAddressRow"))) {
                if (r->isVisible()) {
                    row = r;
                }
            }
            return row != nullptr;
        }));
        // The row displays the plain address although a click copies much more, so the two are
        // checked separately.
        QCOMPARE(row->options().subtitle.value_or(QString()), bob);
        row->click();
        // The name goes in twice: once inside the QR form of the address and once for the
        // headline.
        const QString expected = app::addressShareText(*f.texts(), false, app::formatAddressQr(bob, s("Ann")), s("Ann"));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), expected, 5000);
    }

    void theQrLevelFollowsWhoseAddressItIs()
    {
        qvtest::ScreenWindow w;
        const QString text = s("qv:qv14ma4ycnhxsfxjy8dya3wluxtr33ay2dyx7axw9wzs4rg808ame3ssw7vfn");
        app::AddressQrView own(text, true);
        app::AddressQrView other(text, false);
        // Quartile correction needs a larger symbol for the same text.
        QVERIFY(own.modules() > other.modules());
        // The symbol with more modules still asks for the same fixed size, so the layout does not
        // depend on whose address is shown.
        QCOMPARE(own.sizeHint(), QSize(216, 216));
    }
};

QV_TEST_CLASS(ContactsTest)
QV_TEST_CLASS(ContactCardTest)
#include "contacts_test.moc"
