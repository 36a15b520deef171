/*
 * Checks the chat search at three levels: the functions that order, filter and title the rows, the
 * state that holds the query, the results and the active row, and the widgets on top of it, which
 * are the embedded screen and the recipient picker. SearchFixture supplies the stores, flags and
 * vault. Where a test needs conversations, seed() runs before state(), because state() returns
 * with its load already done. A pick travels from a key or a click to a signal, a callback or a
 * future, and in the picker it also changes the recent list kept in the flags.
 */
#include "app/ui/chat/chat_search_screen.h"

#include "tests/app_ui/contact_sheets_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/services/app_flags.h"
#include "app/services/vault_store.h"
#include "app/ui/chat/chat_list_item.h"
#include "app/ui/chat/chat_style.h"

#include <QLineEdit>
#include <QTest>

using qvtest::ContactSheetsFixture;
using qvtest::s;
using qvtest::settles;

namespace {

// Sets just the peer and the last text and leaves the other fields at their defaults, so a list
// built from these has no order but the one it was written in.
app::ChatSummary chat(const QString& peer, const QString& lastText = {})
{
    app::ChatSummary c;
    c.peer = peer;
    c.lastText = lastText;
    return c;
}

// Keeps the order of the chats, which lets a test compare an ordering as a plain list of strings.
QStringList peers(const QList<app::ChatSummary>& chats)
{
    QStringList out;
    for (const auto& c : chats) {
        out << c.peer;
    }
    return out;
}

// Adds the search's services to the contact sheets' fixture. search() passes on the same flags
// that flags() returns, so a pick made through a state can be read back with
// flags().recipientMru().
struct SearchFixture : ContactSheetsFixture
{
    [[nodiscard]] app::ChatSearchServices search()
    {
        return app::ChatSearchServices{chats(), store(), t.x.f.flags, t.x.vault.get()};
    }
    [[nodiscard]] app::AppFlags& flags() { return t.x.f.flags; }

    // Conversations with Bob and Carol, Carol's the newest, and Bob a contact.
    void seed()
    {
        qvtest::await(store().upsertContact(app::Contact(t.x.bob.address(), s("Bob"))));
        for (const auto& [from, text] : {std::pair{&t.x.bob, s("**bold** news")}, std::pair{&t.x.carol, s("plain")}}) {
            // The step gives each message its own time: Bob's comes 10 seconds after the start and
            // Carol's 20, which puts Carol first in a newest-first list. Without it both would
            // carry the same time and nothing would fix their order.
            t.x.f.clock.advance(std::chrono::seconds(10));
            const QString armored = qvtest::IntakeFixture::envelope(*from, t.x.own(), text);
            (void)qvtest::await(app::intakeIncomingEnvelope(t.x.services(), armored, t.x.alice));
        }
    }

    [[nodiscard]] std::unique_ptr<app::ChatSearchState> state(bool picker, bool vaultOption = false)
    {
        auto st = std::make_unique<app::ChatSearchState>(search(), keys(),
                                                         app::ChatSearchState::Options{picker, vaultOption});
        // Waits for the load, so a test can read results() and chats() as soon as it has the
        // state.
        qvtest::await(st->load());
        return st;
    }

    [[nodiscard]] static QStringList shown(const app::ChatSearchState& st)
    {
        QStringList out;
        // results() holds indices into chats(), so each peer has to be looked up there; the list
        // comes out in the order of the results.
        for (int i : st.results()) {
            out << st.chats()[i].summary.peer;
        }
        return out;
    }
};

} // namespace

class ChatSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void recentPeersComeFirst_data()
    {
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QStringList() << QStringList{s("c"), s("b"), s("a"), s("d")};
        // "x" has no chat and is skipped without leaving a gap. "b" and "a" move to the front in
        // the order of the recent list, and "c" and "d" follow in the order they already had.
        QTest::newRow("B, X, A") << QStringList{s("b"), s("x"), s("a")} << QStringList{s("b"), s("a"), s("c"), s("d")};
        // A peer named twice in the recent list must still give a single row.
        QTest::newRow("twice") << QStringList{s("d"), s("d")} << QStringList{s("d"), s("c"), s("b"), s("a")};
    }
    void recentPeersComeFirst()
    {
        QFETCH(QStringList, recent);
        QFETCH(QStringList, expected);
        // The input is deliberately not alphabetical, so a function that sorted by peer would fail
        // the "none" row.
        const QList<app::ChatSummary> chats{chat(s("c")), chat(s("b")), chat(s("a")), chat(s("d"))};
        QCOMPARE(peers(app::mruFirst(chats, recent)), expected);
    }

    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("expected");
        // A query of spaces counts as no query and keeps both rows.
        QTest::newRow("blank") << s("   ") << QList<int>{0, 1};
        // The spaces are trimmed and the case is folded before matching, so " ANN " finds "Ann" at
        // index 0.
        QTest::newRow("title, any case") << s(" ANN ") << QList<int>{0};
        // The last text is searched as it was written, markup included: "**" matches "**x**" at
        // index 1.
        QTest::newRow("raw markdown") << s("**") << QList<int>{1};
        QTest::newRow("nothing") << s("zzz") << QList<int>();
    }
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, expected);
        const QList<app::SearchableChat> chats{{chat(s("a"), s("hi")), s("Ann"), s("ann"), s("hi")},
                                               {chat(s("b"), s("**x**")), s("Bo"), s("bo"), s("**x**")}};
        QCOMPARE(app::filterChats(chats, query), expected);
    }

    // The titles are those of chatTitle: the first name that is not blank, else the short address.
    void titlesFromTheContacts()
    {
        const QString a = s("qv14ma4ycnhxsfxjy8dya3wluxtr33ay2dyx7axw9wzs4rg808ame3ssw7vfn");
        // Three contacts share one address, so the row's title depends on which is chosen: the
        // blank one is passed over, "Ann" is taken and "Other" is never reached.
        const QList<app::Contact> contacts{app::Contact(a, s("  ")), app::Contact(a, s("Ann")),
                                           app::Contact(a, s("Other"))};
        const QList<app::SearchableChat> rows = app::searchableChats({chat(a), chat(s("qv1zz"))}, contacts);
        QCOMPARE(rows[0].title, app::chatTitle(contacts, a));
        QCOMPARE(rows[0].title, s("Ann"));
        // No contact has this address, so both sides must fall back to the same form of the
        // address itself.
        QCOMPARE(rows[1].title, app::chatTitle(contacts, s("qv1zz")));
    }

    void aPickMovesToTheFrontOfTheRecentList()
    {
        SearchFixture f;
        f.seed();
        QStringList twenty;
        for (int i = 0; i < 20; ++i) {
            twenty << s("qv1old%1").arg(i);
        }
        // Each bump puts its peer at the front, so the list is fed backwards: "qv1old19" goes in
        // first and "qv1old0" last, which leaves the flags in the same order as twenty.
        for (auto it = twenty.crbegin(); it != twenty.crend(); ++it) {
            f.flags().bumpRecipientMru(*it);
        }
        QCOMPARE(f.flags().recipientMru(), twenty);
        auto picker = f.state(true);
        picker->pick(f.t.x.carol.address());
        // The recent list holds twenty at most. Carol enters at the front, "qv1old0" to "qv1old18"
        // move down by one and "qv1old19" drops out.
        QStringList expected = QStringList{f.t.x.carol.address()} + twenty.mid(0, 19);
        QCOMPARE(f.flags().recipientMru(), expected);
        // The vault's own values are no peers, so picking them must leave the recent list as it
        // was.
        picker->pick(s("vault"));
        picker->pick(s("vault-root"));
        QCOMPARE(f.flags().recipientMru(), expected);
        // The plain search remembers nothing.
        auto search = f.state(false);
        search->pick(f.t.x.bob.address());
        QCOMPARE(f.flags().recipientMru(), expected);
    }

    void thePickerListsRecentPeersFirst()
    {
        SearchFixture f;
        f.seed();
        // A recent peer without a conversation must not become a row. The recent list is then Bob,
        // "qv1nobody", and the picker still shows two rows.
        f.flags().bumpRecipientMru(s("qv1nobody"));
        f.flags().bumpRecipientMru(f.t.x.bob.address());
        auto picker = f.state(true);
        QCOMPARE(SearchFixture::shown(*picker), (QStringList{f.t.x.bob.address(), f.t.x.carol.address()}));
        auto search = f.state(false);
        // The same flags are in place, but without the picker option the newest conversation
        // leads, so Carol precedes Bob and his title is found at index 1.
        QCOMPARE(SearchFixture::shown(*search), (QStringList{f.t.x.carol.address(), f.t.x.bob.address()}));
        QCOMPARE(search->chats()[1].title, s("Bob"));
    }

    void vaultRowsAndTheLastPath_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::newRow("Work/Keys") << false;
        QTest::newRow("no longer at the root") << true;
    }
    void vaultRowsAndTheLastPath()
    {
        QFETCH(bool, broken);
        SearchFixture f;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1000);
        qvtest::await(f.t.x.vault->upsertFolder(app::VaultFolder({s("w"), s("Work"), std::nullopt, at, at})));
        qvtest::await(f.t.x.vault->upsertFolder(app::VaultFolder({s("k"), s("Keys"), s("w"), at, at})));
        // The ids run from the root downwards. "w" then "k" is a valid path, while "k" alone is
        // not, since the parent of "k" is "w" and not the root; the label is then absent rather
        // than partial.
        f.flags().setVaultPathIds(broken ? QStringList{s("k")} : QStringList{s("w"), s("k")});
        auto picker = f.state(true, true);
        QVERIFY(picker->showsVaultRows());
        if (broken) {
            QCOMPARE(picker->vaultPathLabel(s("Vault")), std::nullopt);
        } else {
            QCOMPARE(picker->vaultPathLabel(s("Vault")), std::optional(s("Vault › Work › Keys")));
        }
        // The vault rows give way to a query only once it holds something besides spaces: "  "
        // keeps them, " b" hides them.
        picker->setQuery(s("  "));
        QVERIFY(picker->showsVaultRows());
        picker->setQuery(s(" b"));
        QVERIFY(!picker->showsVaultRows());
        QVERIFY(!f.state(true, false)->showsVaultRows());
    }

    void theKeysWrapAround()
    {
        SearchFixture f;
        f.seed();
        auto st = f.state(false);
        QStringList picked;
        // The lambda runs inside handleKey(), as sender and receiver share a thread, so picked is
        // up to date as soon as the call returns.
        connect(st.get(), &app::ChatSearchState::picked, this, [&picked](const QString& v) { picked << v; });
        using Key = app::ChatSearchState::Key;
        // There are two rows, Carol at 0 and Bob at 1. Up from 0 wraps to 1, the next Down wraps
        // back to 0, and two more Downs make a full round.
        QVERIFY(st->handleKey(Key::up));
        QCOMPARE(st->active(), 1);
        QVERIFY(st->handleKey(Key::down));
        QCOMPARE(st->active(), 0);
        QVERIFY(st->handleKey(Key::down));
        QVERIFY(st->handleKey(Key::down));
        QCOMPARE(st->active(), 0);
        // The return value says whether the key was used; a false leaves it to the caller.
        QVERIFY(!st->handleKey(Key::other));
        QVERIFY(st->handleKey(Key::down));
        QVERIFY(st->handleKey(Key::enter));
        QCOMPARE(picked, QStringList{f.t.x.bob.address()});
        // Typing starts again at the first row; with no results Enter does nothing.
        st->setQuery(s("zzz"));
        QCOMPARE(st->active(), 0);
        // Enter counts as used even with no row to pick, but no second pick is sent.
        QVERIFY(st->handleKey(Key::enter));
        QCOMPARE(picked.size(), 1);
    }

    void escapeInTheEmbeddedSearchCloses()
    {
        SearchFixture f;
        f.seed();
        int closes = 0;
        QStringList picks;
        auto* screen = new app::ChatSearchScreen(
            f.search(), f.t.x.f.clock, f.keys(),
            {.embedded = true,
             .picker = false,
             .vaultOption = false,
             .onPick = [&picks](const QString& v) { picks << v; },
             .onClose = [&closes]() { ++closes; }});
        f.t.window.layout()->addWidget(screen);
        // The field is tested before the state, so the condition stays false until the screen has
        // built its field and loaded its chats.
        QTRY_VERIFY_WITH_TIMEOUT(screen->searchField() && screen->state().loaded(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->findChildren<app::ChatListItem*>().size(), 2, 5000);
        // The arrows move the mark without building the rows anew.
        const QList<app::ChatListItem*> before = screen->findChildren<app::ChatListItem*>();
        QTest::keyClick(screen->searchField(), Qt::Key_Down);
        // This compares pointers, so rows that were rebuilt with equal contents would fail it.
        QCOMPARE(screen->findChildren<app::ChatListItem*>(), before);
        QVERIFY(!before[0]->options().highlighted);
        QVERIFY(before[1]->options().highlighted);
        // "bo" occurs in Bob's title and in his "**bold** news", so one row is left and Return
        // picks him without another arrow key.
        QTest::keyClicks(screen->searchField(), s("bo"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->state().results().size(), 1, 5000);
        QTest::keyClick(screen->searchField(), Qt::Key_Return);
        QCOMPARE(picks, QStringList{f.t.x.bob.address()});
        QTest::keyClick(screen->searchField(), Qt::Key_Escape);
        QCOMPARE(closes, 1);
    }

    void thePickerAnswersThePick_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("page") << 400;
        QTest::newRow("centred dialog") << 1200;
    }
    void thePickerAnswersThePick()
    {
        QFETCH(int, width);
        SearchFixture f;
        f.seed();
        // The width has to be set before the picker opens, since it decides between the page and
        // the centred dialog.
        f.t.window.widget->resize(width, 800);
        auto answer = app::showChatRecipientPicker(f.context(), f.search(), f.t.x.f.clock, f.keys(), true);
        // The picker appears some time after the call, so the wait covers both the new top widget
        // and the vault row inside it.
        QVERIFY(qvtest::waitUntil([&]() {
            return f.t.window.top() && f.t.window.top()->findChild<QWidget*>(s("VaultPickRow"));
        }));
        auto* row = qobject_cast<QAbstractButton*>(f.t.window.top()->findChild<QWidget*>(s("VaultPickRow")));
        row->click();
        QVERIFY(settles(answer));
        // The vault row answers through the same future as a peer would, with the value
        // "vault-root".
        QCOMPARE(answer.result(), std::optional(s("vault-root")));
    }
};

QV_TEST_CLASS(ChatSearchTest)
#include "chat_search_test.moc"
