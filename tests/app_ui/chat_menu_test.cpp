/*
 * Runs the conversation menu and its follow-up sheets against real stores, then the one-time offer
 * to link a companion app. A test starts an action, which returns a future, presses a button in
 * the sheet that appears, waits for the future to settle and only then reads the stores. Launched
 * addresses are recorded in the window's services, so a test can compare what would have been
 * opened. The offer tests walk through persistent flags whose order matters: eligible, then armed
 * by a copy, then asked.
 */
#include "app/ui/chat/chat_menu.h"

#include "tests/app_ui/contact_sheets_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/services/app_flags.h"
#include "mosswick/src/sheet_menus.h"

#include <QTest>

using qvtest::ContactSheetsFixture;
using qvtest::s;
using qvtest::settles;

namespace {

struct MenuFixture : ContactSheetsFixture
{
    // The delete callback captures the store's raw pointer, not the fixture, so the services
    // returned here must not be used after the fixture is gone.
    [[nodiscard]] app::ChatMenuServices menu()
    {
        app::ChatStore* chatStore = t.x.chats.get();
        return app::ChatMenuServices{store(), chats(), t.x.f.flags,
                                     [chatStore](const QString& peer) { return chatStore->deleteChat(peer); }};
    }
    [[nodiscard]] QString bob() const { return t.x.bob.address(); }

    // Bob as a contact with one message from him.
    void seed()
    {
        // The contact is stored before the message arrives, and both steps are awaited, so a test
        // starts with one contact and one conversation holding one message.
        qvtest::await(store().upsertContact(app::Contact(bob(), s("Bob"))));
        const QString armored = qvtest::IntakeFixture::envelope(t.x.bob, t.x.own(), s("hello"));
        (void)qvtest::await(app::intakeIncomingEnvelope(t.x.services(), armored, t.x.alice));
    }

    // Labels in the order shown. The sheet appears some time after the call that opens it, hence
    // the wait; if it never comes the list is empty and the comparison in the test fails. Entries
    // of another type are skipped.
    [[nodiscard]] QStringList entries() const
    {
        QStringList labels;
        mosswick::AppBottomSheetMenu* menu = nullptr;
        (void)qvtest::waitUntil([&]() {
            menu = t.window.top() ? t.window.top()->findChild<mosswick::AppBottomSheetMenu*>(s("chatMenu")) : nullptr;
            return menu != nullptr;
        });
        if (menu) {
            for (QWidget* entry : menu->entries()) {
                if (auto* item = qobject_cast<mosswick::AppBottomSheetMenuItem*>(entry)) {
                    labels << item->label();
                }
            }
        }
        return labels;
    }
};

} // namespace

class ChatMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void markAllAsSentOnlyWhileEnvelopesWait_data()
    {
        QTest::addColumn<int>("unsent");
        QTest::newRow("none") << 0;
        QTest::newRow("some") << 3;
    }
    void markAllAsSentOnlyWhileEnvelopesWait()
    {
        QFETCH(int, unsent);
        MenuFixture f;
        // The future is held but not awaited: it belongs to a menu nobody answers, and the entries
        // are read while that menu is still up.
        auto done = app::showChatMenu(f.context(), f.menu(), {}, {}, {}, f.bob(), unsent);
        const auto t = f.texts();
        QStringList expected{t->textSize(), t->clearHistory(), t->blockUser(), t->deleteAction()};
        if (unsent > 0) {
            // Index 1 puts the extra entry right after the text size, ahead of clearing the
            // history. With 3 unsent the menu has five entries, with 0 it has four.
            expected.insert(1, t->markAllHandedOff());
        }
        QCOMPARE(f.entries(), expected);
    }

    void clearingTheHistoryKeepsContactAndEntry()
    {
        MenuFixture f;
        f.seed();
        auto done = app::confirmClearHistory(f.context(), f.menu(), f.bob());
        QVERIFY(f.t.press(f.texts()->yesLabel()));
        QVERIFY(settles(done));
        QCOMPARE(qvtest::await(f.store().loadContacts()).size(), 1);
        // The conversation must stay listed although its messages are gone, so the entry can't
        // depend on there being a message.
        const QList<app::ChatSummary> chats = qvtest::await(f.chats().chats(f.t.x.own()));
        QCOMPARE(chats.size(), 1);
        QVERIFY(f.t.x.messagesOf(f.bob()).isEmpty());
    }

    void deletingRemovesBothAndLeaves()
    {
        MenuFixture f;
        f.seed();
        int gone = 0;
        // The callback is how the caller leaves the conversation. It must run exactly once, and
        // the contact goes along with the messages.
        auto done = app::confirmDeleteChat(f.context(), f.menu(), f.bob(), [&gone]() { ++gone; });
        QVERIFY(f.t.press(f.texts()->yesLabel()));
        QVERIFY(settles(done));
        QCOMPARE(gone, 1);
        QVERIFY(qvtest::await(f.store().loadContacts()).isEmpty());
        QVERIFY(qvtest::await(f.chats().chats(f.t.x.own())).isEmpty());
    }

    void withoutAHandlerTheIntegrationsPageOpens_data()
    {
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("launched");
        QTest::newRow("handled") << true << QStringList{s("parlune://qv-connect?v=1")};
        QTest::newRow("no handler") << false
                                    << QStringList{s("parlune://qv-connect?v=1"), s("https://quillvane.app/integrations")};
    }
    void withoutAHandlerTheIntegrationsPageOpens()
    {
        QFETCH(bool, handled);
        QFETCH(QStringList, launched);
        MenuFixture f;
        f.t.window.launchAnswer = false;
        // Stands in for the system's opener: it records each address and accepts the app's own
        // scheme only when the row says so, while https always succeeds. With no handler the first
        // launch returns false, and that sends the code on to the web page, giving two entries
        // instead of one.
        f.t.window.services->launchUrl = [&](const QUrl& url) {
            f.t.window.launched << url.toString();
            return handled || url.scheme() == QLatin1String("https");
        };
        qvtest::await(app::connectParluneApp(f.context(), f.menu()));
        QCOMPARE(f.t.window.launched, launched);
    }

    void theLinkSheetConnects()
    {
        MenuFixture f;
        // The sheet leads to the same launch as the direct call, but only after its connect button
        // is pressed.
        auto done = app::showLinkParluneSheet(f.context(), f.menu());
        QVERIFY(f.shows(f.texts()->linkParluneBody()));
        QVERIFY(f.t.press(f.texts()->linkParluneConnect()));
        QVERIFY(settles(done));
        QCOMPARE(f.t.window.launched, QStringList{s("parlune://qv-connect?v=1")});
    }
};

class ParluneOfferTest : public QObject
{
    Q_OBJECT

private slots:
    void theOfferComesOnceAfterACopy()
    {
        MenuFixture f;
        app::AppFlags& flags = f.t.x.f.flags;
        app::ParluneOffer offer(f.menu());
        // Not before onboarding made the profile eligible.
        qvtest::await(offer.afterCopy());
        // A copy alone arms nothing. The eligible flag has to be set first, and a copy made before
        // that isn't remembered: the showIfArmed below still has nothing to show.
        QVERIFY(!flags.parluneOfferArmed());
        flags.setParluneOfferEligible();
        // Nothing is due before a copy.
        qvtest::await(offer.showIfArmed(f.context()));
        QVERIFY(!flags.linkParluneOfferAsked());
        qvtest::await(offer.afterCopy());
        QVERIFY(flags.parluneOfferArmed());
        auto shown = offer.showIfArmed(f.context());
        QVERIFY(f.shows(f.texts()->linkParluneBody()));
        // Asked is set and armed cleared as soon as the sheet is up, before any button is pressed.
        // Closing it therefore counts as an answer, and so would quitting with it open.
        QVERIFY(flags.linkParluneOfferAsked());
        QVERIFY(!flags.parluneOfferArmed());
        QVERIFY(f.t.press(f.texts()->close()));
        QVERIFY(settles(shown));
        // Once asked, never armed again.
        qvtest::await(offer.afterCopy());
        QVERIFY(!flags.parluneOfferArmed());
    }

    void pairingACompanionDisarmsIt()
    {
        MenuFixture f;
        app::AppFlags& flags = f.t.x.f.flags;
        app::ParluneOffer offer(f.menu());
        flags.setParluneOfferEligible();
        // Armed before the client is added, so the test covers an offer that was already due when
        // the pairing happened.
        qvtest::await(offer.afterCopy());
        QVERIFY(flags.parluneOfferArmed());
        (void)qvtest::await(f.store().addIpcClient(s("parlune"), s("Parlune Chat")));
        // A paired client rules the offer out. showIfArmed then clears the armed flag without
        // showing a sheet, and asked stays false because nobody was asked.
        QVERIFY(!qvtest::await(offer.canShow()));
        qvtest::await(offer.showIfArmed(f.context()));
        QVERIFY(!flags.parluneOfferArmed());
        QVERIFY(!flags.linkParluneOfferAsked());
    }
};

QV_TEST_CLASS(ChatMenuTest)
QV_TEST_CLASS(ParluneOfferTest)
#include "chat_menu_test.moc"
