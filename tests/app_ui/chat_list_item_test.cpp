/*
 * Checks one row of the conversation list, from the summary it is given to the text, badge, clock,
 * tint and clicks it ends up with, and then the filter above the list. The row tests build real
 * rows in a window over a store and a test clock, and read the results back from the row's
 * accessors or its named child widgets. The filter tests drive a controller directly: its values
 * decide whether a bar exists at all and what its chips count. The cache of stripped last texts is
 * tested alone, by counting how often it does the work.
 */
#include "app/ui/chat/chat_list_item.h"

#include "tests/app_ui/screen_fixture.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/filter_chips.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using namespace Qt::Literals::StringLiterals;

// Every summary has the same peer, so rows in one test differ only by what is passed here. A
// lastAt of nullopt stands for a conversation without messages.
app::ChatSummary summary(std::optional<QDateTime> lastAt, const QString& lastText = {}, std::int64_t unread = 0,
                         std::int64_t unsent = 0)
{
    app::ChatSummary s;
    s.peer = u"qv1peer"_s;
    s.lastText = lastText;
    s.lastAt = lastAt;
    s.unreadCount = unread;
    s.unsentCount = unsent;
    return s;
}

// Members are destroyed in reverse order, so the window goes before the store its rows were built
// on. Keep the store declared first.
struct Rows
{
    qvtest::StateFixture f;
    qvtest::ScreenWindow w{400};

    app::ChatListItem* add(app::ChatListItem::Options o)
    {
        auto* row = new app::ChatListItem(*f.store, w.clock, *w.texts(), std::move(o));
        w.layout()->addWidget(row);
        return row;
    }
    // Taken from the window's clock, which the rows also get, and not from the system, so a
    // message's time and the row's idea of now agree. The clock counts microseconds; dividing by
    // 1000 gives the milliseconds Qt expects.
    [[nodiscard]] QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(w.clock.nowMicros() / 1000); }
};

bool anyHighlighted(const mosswick::HighlightedText* text)
{
    for (const auto& piece : text->pieces()) {
        if (piece.highlighted) {
            return true;
        }
    }
    return false;
}

} // namespace

class ChatListItemTest : public QObject
{
    Q_OBJECT

private slots:
    void aConversationWithoutMessages()
    {
        Rows r;
        app::ChatListItem* row = r.add({.summary = summary(std::nullopt), .title = u"Ann"_s});
        QCOMPARE(row->subtitleText(), r.w.texts()->noMessagesYet());
        QVERIFY(row->subtitleItalic());
        QVERIFY(row->timeText().isEmpty());
        // An empty time must leave out the label itself, not just its text.
        QVERIFY(!row->findChild<QWidget*>(u"chatListTime"_s));
        QVERIFY(!row->badge());
        QVERIFY(!row->clock());
        QVERIFY(row->height() >= app::kChatListItemMinHeight);
    }

    void theLastTextAndItsCounts()
    {
        Rows r;
        // The markup around both words has to vanish from the preview. The 1234 unread messages
        // give the badge and the 2 unsent ones the clock.
        app::ChatListItem* row =
            r.add({.summary = summary(r.now(), u"**bold** and `code`"_s, 1234, 2), .title = u"Ann"_s});
        QCOMPARE(row->subtitleText(), u"bold and code"_s);
        QVERIFY(!row->subtitleItalic());
        QVERIFY(!row->timeText().isEmpty());
        QVERIFY(row->badge());
        QCOMPARE(row->badge()->text(), u"1234"_s);
        // Four digits must stretch the badge past its height; a fixed round badge would cut them
        // off. The number is written in full, with no cap.
        QVERIFY(row->badge()->sizeHint().width() > app::kUnreadBadgeHeight);
        QVERIFY(row->clock());
    }

    void aQueryOfSpacesHighlightsNothing_data()
    {
        // The query is trimmed and compared without case: three spaces shrink to nothing and mark
        // nothing, " nn " becomes "nn" and is found in "Ann", and "ANN" matches the whole title.
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("spaces") << u"   "_s << false;
        QTest::newRow("padded match") << u" nn "_s << true;
        QTest::newRow("other case") << u"ANN"_s << true;
    }
    void aQueryOfSpacesHighlightsNothing()
    {
        QFETCH(QString, query);
        QFETCH(bool, highlighted);
        Rows r;
        app::ChatListItem* row = r.add({.summary = summary(r.now(), u"hello"_s), .title = u"Ann"_s, .query = query});
        QCOMPARE(anyHighlighted(row->titleView()), highlighted);
    }

    void aRightClickDoesWhatALongPressDoes()
    {
        Rows r;
        int taps = 0;
        int longPresses = 0;
        app::ChatListItem* row = r.add({.summary = summary(r.now(), u"hi"_s),
                                        .title = u"Ann"_s,
                                        .onTap = [&]() { ++taps; },
                                        .onLongPress = [&]() { ++longPresses; }});
        // The right button must count as a long press alone. Were it to count as a tap as well,
        // one click would run both handlers.
        QTest::mouseClick(row, Qt::RightButton);
        QCOMPARE(longPresses, 1);
        QCOMPARE(taps, 0);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(taps, 1);
    }

    void theHighlightedRowIsTinted()
    {
        Rows r;
        app::ChatListItem* plain = r.add({.summary = summary(r.now()), .title = u"A"_s});
        app::ChatListItem* marked = r.add({.summary = summary(r.now()), .title = u"B"_s, .highlighted = true});
        QCOMPARE(plain->backgroundColor(), QColor::fromRgba(0xFFFCFCFF));
        QVERIFY(marked->backgroundColor() != plain->backgroundColor());
        // The check exists only in selection mode, so the plain row must have no such child, not
        // merely a hidden one.
        app::ChatListItem* selecting =
            r.add({.summary = summary(r.now()), .title = u"C"_s, .selectionMode = true, .selected = true});
        QVERIFY(selecting->findChild<QWidget*>(u"chatSelectionCheck"_s));
        QVERIFY(!plain->findChild<QWidget*>(u"chatSelectionCheck"_s));
    }

    // The same last text is stripped once per peer.
    void lastTextsAreStrippedOncePerText()
    {
        // The cache holds the text last stripped for a peer. The first call strips, the second is
        // answered from the cache, the new text for a strips again, and b strips the same text for
        // itself: three in all.
        app::LastTextPreviews previews;
        QCOMPARE(previews.plain(u"a"_s, u"*x*"_s), u"x"_s);
        QCOMPARE(previews.plain(u"a"_s, u"*x*"_s), u"x"_s);
        QCOMPARE(previews.strips(), 1);
        QCOMPARE(previews.plain(u"a"_s, u"*y*"_s), u"y"_s);
        QCOMPARE(previews.plain(u"b"_s, u"*y*"_s), u"y"_s);
        QCOMPARE(previews.strips(), 3);
    }
};

class ChatsFilterTest : public QObject
{
    Q_OBJECT

private slots:
    void unchangedValuesTellNoListener()
    {
        // A new controller already holds the filter all, no conversation and a count of 0, so
        // setting those again is silent. After that, only the first update(true, 3) and the first
        // switch to unsent signal, which makes 2.
        app::ChatsFilterController c;
        QSignalSpy changed(&c, &app::ChatsFilterController::changed);
        c.setFilter(app::ChatsFilter::all);
        c.update(false, 0);
        QCOMPARE(changed.count(), 0);
        c.update(true, 3);
        c.update(true, 3);
        c.setFilter(app::ChatsFilter::unsent);
        c.setFilter(app::ChatsFilter::unsent);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(app::chatsFilterName(c.filter()), u"ChatsFilter.unsent"_s);
    }

    void theBarShowsOnceThereIsAConversation()
    {
        qvtest::ScreenWindow w;
        app::ChatsFilterController c;
        // Without a conversation the call returns null, so callers have to check before adding the
        // bar to a layout.
        QVERIFY(!app::chatsFilterBar(*w.texts(), c));
        c.update(true, 5);
        // The bar is a class template, which moc can't give a meta-object of its own, so
        // dynamic_cast finds the type where qobject_cast could not.
        auto* bar = dynamic_cast<mosswick::FilterChipBar<app::ChatsFilter>*>(app::chatsFilterBar(*w.texts(), c));
        QVERIFY(bar);
        w.layout()->addWidget(bar);
        QCOMPARE(bar->items().size(), size_t(3));
        QCOMPARE(bar->items()[2].label, w.texts()->chatsFilterUnsent());
        // The 5 passed to update belongs to the unsent chip, the third one; the first chip stays
        // at 0.
        QCOMPARE(bar->items()[2].count, 5);
        QCOMPARE(bar->items()[0].count, 0);
    }
};

QV_TEST_CLASS(ChatListItemTest)
QV_TEST_CLASS(ChatsFilterTest)
#include "chat_list_item_test.moc"
