// The message bubble: what its layout decides without widgets, how the view
// routes gestures, and how it shows other people's text.
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/message_bubble.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/sheet_host.h"

#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolTip>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// These declarations let the enums travel through `QTest::addColumn` and `QFETCH`, which store
// their values in Qt's meta type system.
Q_DECLARE_METATYPE(app::BubbleStateIcon)
Q_DECLARE_METATYPE(app::BubbleGesture)
Q_DECLARE_METATYPE(app::BubbleGestureAction)

namespace {

// A chat with oneself is made in the tests by giving `kOwn` as the peer address too.
const QString kOwn = u"qv1ownaddressxxxxxxxxxxxxxxxxxxxx"_s;
const QString kPeer = u"qv1peeraddressxxxxxxxxxxxxxxxxxxx"_s;

// Builds a message from fixed defaults. `edit` runs last, so it can override any of them or read
// one, as the time row test does with `at`. The id is the same for all messages, which the text
// cache test relies on to tell a changed text from another message.
app::ChatMessage message(const QString& text, bool outgoing = false, std::function<void(app::ChatMessage::Init&)> edit = {})
{
    app::ChatMessage::Init init;
    init.id = u"m1"_s;
    init.text = text;
    init.outgoing = outgoing;
    init.at = QDateTime(QDate(2024, 3, 5), QTime(9, 7));
    if (edit) {
        edit(init);
    }
    return app::ChatMessage(std::move(init));
}

// An incoming message counts as a file because `qvfName` is set. Name and size stay optional, so
// the tests can show what a bubble does when either one is absent.
app::ChatMessage fileMessage(std::optional<QString> name, std::optional<std::int64_t> size)
{
    return message(QString(), false, [&](app::ChatMessage::Init& init) {
        init.qvfName = u"f1.qvf"_s;
        init.fileName = std::move(name);
        init.fileSize = size;
    });
}

// The rest of the facts keep their defaults, so a test sets only the ones it is about.
app::BubbleLayout::Facts facts(bool handoff = false, bool extra = false)
{
    return {.hasHandoff = handoff, .handoffHasExtra = extra, .ownAddress = kOwn, .peerAddress = kPeer};
}

// The extra label is filled in either way and only the callback depends on `extra`. This lets the
// tests show that a button appears for a callback, not for a label.
app::BubbleHandoff handoff(bool extra)
{
    app::BubbleHandoff h;
    h.status = u"encrypted, send it to the recipient"_s;
    h.copyLabel = u"Copy"_s;
    h.onCopy = [] {};
    h.extraLabel = u"Show in folder"_s;
    if (extra) {
        h.onExtra = [] {};
    }
    h.onCompanion = [] {};
    h.companionTooltip = u"Send via Parlune Chat"_s;
    return h;
}

// What the bubble's callbacks were asked to do, in order.
struct Calls
{
    QStringList done;

    // The callbacks write to this object through `this`, so it must stay in place for as long as
    // gestures can reach the bubble. Without `withOpen` the open callback stays empty.
    [[nodiscard]] app::MessageBubble::Options options(app::ChatMessage m, bool withOpen = true)
    {
        app::MessageBubble::Options o{.message = std::move(m)};
        o.ownAddress = kOwn;
        o.peerAddress = kPeer;
        o.onMenu = [this] { done << u"menu"_s; };
        if (withOpen) {
            o.onOpen = [this] { done << u"open"_s; };
        }
        o.onStartSelection = [this] { done << u"startSelection"_s; };
        o.onToggleSelected = [this] { done << u"toggle"_s; };
        return o;
    }
};

// Puts a bubble into the window, which owns it as its parent, and waits until the layout has given
// it a real width. Geometry read before that would be meaningless. Calling it again for the same
// window adds a further bubble to the same layout.
app::MessageBubble* shown(qvtest::ScreenWindow& w, app::MessageBubble::Options options)
{
    auto* bubble = new app::MessageBubble(std::move(options), w.widget.get());
    w.layout()->addWidget(bubble);
    w.layout()->addStretch();
    bubble->show();
    [[maybe_unused]] const bool laid =
        qvtest::waitUntil([&] { return bubble->isVisible() && bubble->contentGeometry().width() > 0; });
    return bubble;
}

// Presses as the window system would: at the point of the window over `local` in
// `widget`, to whatever the window finds there.
void press(QWidget* widget, QPoint local, Qt::MouseButton button)
{
    QTest::mousePress(widget->window()->windowHandle(), button, {}, widget->mapTo(widget->window(), local));
}
void release(QWidget* widget, QPoint local, Qt::MouseButton button)
{
    QTest::mouseRelease(widget->window()->windowHandle(), button, {}, widget->mapTo(widget->window(), local));
}
void click(QWidget* widget, QPoint local, Qt::MouseButton button = Qt::LeftButton)
{
    press(widget, local, button);
    release(widget, local, button);
}

// A point inside the view's first link, found the way the view finds links.
std::optional<QPoint> linkPoint(const mosswick::MarkdownView* view)
{
    // Lays the same text tree out again with the view's own width, text scale and direction. If
    // one of them differed, lines could break elsewhere and the point would miss the link on the
    // screen.
    const mosswick::MarkdownLayout laid(view->root(), view->width(), mosswick::textScaleOf(view),
                                        view->layoutDirection());
    // Tests every second pixel, row by row from the top, and stops at the first hit. A link's
    // glyphs are far larger than the step, so none is skipped over. Without a link the result is
    // empty, which callers have to check.
    for (int y = 1; y < view->height(); y += 2) {
        for (int x = 1; x < view->width(); x += 2) {
            if (laid.linkAt(QPointF(x, y)) != nullptr) {
                return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

} // namespace

class MessageBubbleTest final : public QObject
{
    Q_OBJECT

private slots:
    void stateIcon_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("selfChat");
        QTest::addColumn<bool>("handedOff");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<app::BubbleStateIcon>("icon");
        using I = app::BubbleStateIcon;
        // The rows fix an order of precedence: a chat with oneself and an incoming message show no
        // icon whatever the flags say, and delivered wins over handed off when both are set.
        QTest::newRow("with oneself, pending") << true << true << false << false << I::none;
        QTest::newRow("with oneself, delivered") << true << true << true << true << I::none;
        QTest::newRow("delivered") << true << false << true << true << I::delivered;
        QTest::newRow("handed off") << true << false << true << false << I::handedOff;
        QTest::newRow("pending") << true << false << false << false << I::pending;
        QTest::newRow("incoming") << false << false << true << true << I::none;
    }
    void stateIcon()
    {
        QFETCH(bool, outgoing);
        QFETCH(bool, selfChat);
        QFETCH(bool, handedOff);
        QFETCH(bool, delivered);
        QFETCH(app::BubbleStateIcon, icon);
        const auto m = message(u"hi"_s, outgoing, [&](app::ChatMessage::Init& init) {
            init.handedOff = handedOff;
            init.delivered = delivered;
        });
        auto f = facts();
        // There is no flag for a chat with oneself; the layout has to find out by comparing the
        // two addresses.
        if (selfChat) {
            f.peerAddress = kOwn;
        }
        QCOMPARE(app::BubbleLayout(m, f).stateIcon(), icon);
    }

    void theStateIconSaysWhatItShows()
    {
        qvtest::ScreenWindow w;
        Calls calls;
        // The message is outgoing, handed off and not delivered, and the peer is someone else, so
        // this is the one combination that gives the handed-off icon. An icon alone says nothing
        // to a screen reader, hence the check of its name.
        auto* bubble = shown(w, calls.options(message(u"hi"_s, true, [](app::ChatMessage::Init& init) {
                                    init.handedOff = true;
                                })));
        auto* icon = bubble->findChild<QWidget*>(u"BubbleStateIcon"_s);
        QVERIFY(icon);
        QCOMPARE(icon->accessibleName(), w.texts()->handoffDone());
    }

    void handoffActions()
    {
        // The count is 0 without a handoff, 2 for copy and companion, and 3 once there is an extra
        // action. The layout works this out from the facts alone; the widgets below have to agree
        // with it.
        QCOMPARE(app::BubbleLayout(message(u"hi"_s, true), facts()).handoffActions(), 0);
        QCOMPARE(app::BubbleLayout(message(u"hi"_s, true), facts(true)).handoffActions(), 2);
        QCOMPARE(app::BubbleLayout(fileMessage(u"a.pdf"_s, 10), facts(true, true)).handoffActions(), 3);
        QCOMPARE(app::BubbleLayout(message(u"hi"_s, true), facts(true)).footer(), app::BubbleFooter::statusRow);

        qvtest::ScreenWindow w;
        Calls calls;
        auto text = calls.options(message(u"hi"_s, true, [](app::ChatMessage::Init& init) { init.handedOff = false; }));
        text.handoff = handoff(false);
        auto* textBubble = shown(w, std::move(text));
        QStringList names;
        // The names are collected in child order and compared as a list, so both the set of
        // buttons and their order are checked. "Show in folder" must be missing although its label
        // was given.
        for (auto* button : textBubble->findChild<QWidget*>(u"BubbleHandoffBar"_s)->findChildren<QAbstractButton*>()) {
            names << button->accessibleName();
        }
        QCOMPARE(names, (QStringList{u"Copy"_s, u"Send via Parlune Chat"_s}));
        auto* companion = textBubble->findChild<QAbstractButton*>(u"BubbleCompanion"_s);
        QCOMPARE(companion->toolTip(), u"Send via Parlune Chat"_s);

        auto file = calls.options(fileMessage(u"a.pdf"_s, 10));
        file.handoff = handoff(true);
        auto* fileBubble = shown(w, std::move(file));
        // The same bar with the extra callback set has three buttons, matching the count the
        // layout gave for a file.
        QCOMPARE(fileBubble->findChild<QWidget*>(u"BubbleHandoffBar"_s)->findChildren<QAbstractButton*>().size(), 3);
    }

    void largeEmoji()
    {
        // The text is two emoji and nothing else. It is drawn large with no card behind it, and
        // the content takes the full allowed width so that the glyphs can be moved to one side.
        const auto emoji = message(u"\U0001F600\U0001F389"_s, true);
        const app::BubbleLayout layout(emoji, facts());
        QCOMPARE(layout.content(), app::BubbleContent::largeEmoji);
        QVERIFY(!layout.card());
        QVERIFY(layout.fillsAllowedWidth());
        // Records and files come first.
        QCOMPARE(app::BubbleLayout(emoji, {.hasRecords = true}).content(), app::BubbleContent::records);

        qvtest::ScreenWindow w;
        Calls calls;
        auto plain = calls.options(emoji);
        auto* bare = shown(w, std::move(plain));
        QVERIFY(!bare->findChild<QWidget*>(u"BubbleCard"_s));
        QVERIFY(!bare->findChild<QWidget*>(u"BubbleHandoffCard"_s));
        // The emoji keep to the bubble's side of the row: one's own at the right, the peer's at the left.
        const auto glyphsOf = [](app::MessageBubble* b) {
            // The position is mapped into the bubble's coordinates, because `contentGeometry` is
            // given in those and the glyph view may sit inside other widgets.
            auto* g = b->findChild<mosswick::TextView*>(u"BubbleEmoji"_s);
            return QRect(g->mapTo(b, QPoint()), g->size());
        };
        QCOMPARE(glyphsOf(bare).right(), bare->contentGeometry().right());
        auto* theirs = shown(w, calls.options(message(u"\U0001F600"_s, false)));
        QCOMPARE(glyphsOf(theirs).left(), theirs->contentGeometry().left());
        // With a handoff pending the emoji still stand without a card, but the action bar needs
        // one of its own.
        auto pending = calls.options(emoji);
        pending.handoff = handoff(false);
        auto* withBar = shown(w, std::move(pending));
        auto* card = withBar->findChild<QWidget*>(u"BubbleHandoffCard"_s);
        QVERIFY(card && card->findChild<QWidget*>(u"BubbleHandoffBar"_s));
        auto* glyphs = withBar->findChild<mosswick::TextView*>(u"BubbleEmoji"_s);
        // A larger y lies further down, so the handoff card stands below the emoji.
        QVERIFY(card->mapTo(withBar, QPoint()).y() > glyphs->mapTo(withBar, QPoint()).y());
    }

    void widths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("allowed");
        QTest::addColumn<bool>("fills");
        // Of 400 available, plain text and lists may take 300, three quarters, and a table 368,
        // which is 92 percent. At 1200 those shares would be 900 for the list and 1104 for the
        // table, so both stop at the cap of 480. Lists and tables fill what they are allowed,
        // while plain text does not.
        QTest::newRow("plain") << u"Hello there"_s << 400.0 << 300.0 << false;
        QTest::newRow("table") << u"| a | b |\n|---|---|\n| 1 | 2 |"_s << 400.0 << 368.0 << true;
        QTest::newRow("list") << u"- one\n- two"_s << 400.0 << 300.0 << true;
        QTest::newRow("wide table") << u"| a | b |\n|---|---|\n| 1 | 2 |"_s << 1200.0 << 480.0 << true;
        QTest::newRow("wide list") << u"- one\n- two"_s << 1200.0 << 480.0 << true;
    }
    void widths()
    {
        QFETCH(QString, text);
        QFETCH(double, available);
        QFETCH(double, allowed);
        QFETCH(bool, fills);
        const app::BubbleLayout layout(message(text), facts());
        QCOMPARE(layout.allowedWidth(available), allowed);
        QCOMPARE(layout.fillsAllowedWidth(), fills);

        qvtest::ScreenWindow w(static_cast<int>(available));
        Calls calls;
        auto* bubble = shown(w, calls.options(message(text)));
        // The width is computed from the bubble's real width and not from `available`, since the
        // window's layout may leave the bubble less than the full window. The cast drops a
        // fraction, as pixel geometry is whole numbers.
        const int own = static_cast<int>(layout.allowedWidth(bubble->width()));
        if (fills) {
            QCOMPARE(bubble->contentGeometry().width(), own);
        } else {
            QVERIFY(bubble->contentGeometry().width() < own); // shrinks to its text
        }
        QCOMPARE(bubble->contentGeometry().left(), app::kBubbleMarginH); // incoming: at the left
    }

    // The same table that gets the larger share in a plain message keeps the default share when
    // the message carries a file. It still fills that width, so the two decisions do not depend on
    // each other.
    void aTableInAFileNoteFillsTheDefaultWidth()
    {
        auto note = message(u"| a | b |\n|---|---|\n| 1 | 2 |"_s, false, [](app::ChatMessage::Init& init) {
            init.qvfName = u"f.qvf"_s;
        });
        const app::BubbleLayout noted(note, facts());
        QCOMPARE(noted.widthFactor(), app::kBubbleWidthFactor);
        QVERIFY(noted.fillsAllowedWidth());
    }

    void outgoingStandsAtTheRight()
    {
        qvtest::ScreenWindow w(400);
        Calls calls;
        auto* bubble = shown(w, calls.options(message(u"Hi"_s, true)));
        // `QRect::right()` is the last column inside the rectangle: one that starts at 0 and is 10
        // wide has a right of 9. The added 1 turns it into the edge itself, which must lie one
        // margin away from the bubble's end.
        QCOMPARE(bubble->contentGeometry().right() + 1, bubble->width() - app::kBubbleMarginH);
    }

    void fileLines()
    {
        // A missing name gives an empty line and a missing size gives no line at all. The view
        // below follows this: the name widget exists with empty text, and the size widget is not
        // made.
        const app::BubbleLayout bare(fileMessage(std::nullopt, std::nullopt), facts());
        QCOMPARE(bare.content(), app::BubbleContent::file);
        QCOMPARE(bare.fileNameLine(), QString());
        QVERIFY(!bare.fileSizeLine());
        const app::BubbleLayout full(fileMessage(u"trip.mp4"_s, 1536), facts());
        QCOMPARE(full.fileNameLine(), u"trip.mp4"_s);
        // 1536 bytes divided by 1024 is 1.5, shown with one decimal. The kind comes out as video
        // for the name "trip.mp4".
        QCOMPARE(full.fileSizeLine(), std::optional<QString>(u"1.5 KB"_s));
        QCOMPARE(full.fileKind(), app::MediaKind::video);

        qvtest::ScreenWindow w;
        Calls calls;
        auto* bubble = shown(w, calls.options(fileMessage(std::nullopt, std::nullopt)));
        auto* name = bubble->findChild<mosswick::TextView*>(u"BubbleFileName"_s);
        QVERIFY(name && name->text().isEmpty());
        QVERIFY(!bubble->findChild<mosswick::TextView*>(u"BubbleFileSize"_s));
    }

    void timeRow()
    {
        const auto sent = message(u"hi"_s, false, [](app::ChatMessage::Init& init) {
            // The sent time differs from `at` on purpose, so the test can tell which of the two
            // the row uses. `editedAt` only has to be present for the bubble to count as edited.
            init.sentAt = QDateTime(QDate(2024, 3, 5), QTime(6, 30), Qt::UTC);
            init.editedAt = init.at;
        });
        const app::BubbleLayout layout(sent, facts());
        QCOMPARE(layout.timeText(), app::formatBubbleTime(*sent.sentAt()));
        QVERIFY(layout.edited());
        // Without a sent time the row falls back to `at`, 9:07, written with a leading zero.
        QCOMPARE(app::BubbleLayout(message(u"hi"_s), facts()).timeText(), u"09:07"_s);
    }

    void routing_data()
    {
        QTest::addColumn<bool>("selectionMode");
        QTest::addColumn<bool>("hasOpen");
        QTest::addColumn<app::BubbleGesture>("gesture");
        QTest::addColumn<app::BubbleGestureAction>("action");
        using G = app::BubbleGesture;
        using A = app::BubbleGestureAction;
        // In selection mode all three gestures toggle the selection, even though an open action
        // exists. The number in the row name keeps the three rows apart.
        for (const G g : {G::tap, G::longPress, G::secondaryClick}) {
            QTest::addRow("selecting, %d", int(g)) << true << true << g << A::toggleSelected;
        }
        QTest::newRow("tap opens") << false << true << G::tap << A::open;
        // A tap with nothing to open falls back to the menu, so it is not lost.
        QTest::newRow("tap without open: menu") << false << false << G::tap << A::menu;
        QTest::newRow("long press selects") << false << true << G::longPress << A::startSelection;
        QTest::newRow("right click: menu") << false << true << G::secondaryClick << A::menu;
    }
    void routing()
    {
        QFETCH(bool, selectionMode);
        QFETCH(bool, hasOpen);
        QFETCH(app::BubbleGesture, gesture);
        QFETCH(app::BubbleGestureAction, action);
        auto f = facts();
        f.selectionMode = selectionMode;
        f.hasOpen = hasOpen;
        QCOMPARE(app::BubbleLayout(message(u"hi"_s), f).route(gesture), action);
    }

    // The card's own gestures, and in selection mode the whole row's.
    void gesturesOnTheView_data()
    {
        QTest::addColumn<bool>("selectionMode");
        QTest::addColumn<bool>("onTheCheck");
        QTest::addColumn<QStringList>("done");
        // The lists follow the order in which the test acts: left click, right click, long press.
        // When selecting, each of the three gives one toggle, on the card as well as beside it.
        QTest::newRow("normal") << false << false << QStringList{u"open"_s, u"menu"_s, u"startSelection"_s};
        QTest::newRow("selecting") << true << false << QStringList{u"toggle"_s, u"toggle"_s, u"toggle"_s};
        QTest::newRow("selecting, beside the card") << true << true
                                                    << QStringList{u"toggle"_s, u"toggle"_s, u"toggle"_s};
    }
    void gesturesOnTheView()
    {
        QFETCH(bool, selectionMode);
        QFETCH(bool, onTheCheck);
        QFETCH(QStringList, done);
        qvtest::ScreenWindow w;
        Calls calls;
        auto options = calls.options(fileMessage(u"a.pdf"_s, 5));
        options.selectionMode = selectionMode;
        auto* bubble = shown(w, std::move(options));
        // The point at x = 12 lies beside the card, near the left edge of the row. Half the
        // bubble's height keeps it inside the row however tall the card is.
        const QPoint at = onTheCheck ? QPoint(12, bubble->height() / 2) : bubble->contentGeometry().center();
        click(bubble, at);
        click(bubble, at, Qt::RightButton);
        press(bubble, at, Qt::LeftButton);
        // The long press is measured by the window's fake timers, so advancing them while the
        // button is down triggers it without a real wait.
        w.timers.advance(600ms);
        release(bubble, at, Qt::LeftButton);
        // The exact list also shows that the release after a long press adds no tap: a fourth
        // entry would fail here.
        QCOMPARE(calls.done, done);
    }

    void aFileNameShowsItsCharacters()
    {
        qvtest::ScreenWindow w;
        Calls calls;
        auto* bubble = shown(w, calls.options(fileMessage(u"<b>x</b><img src=y>"_s, 1)));
        // The markup in the name must arrive as the characters that were sent, with no tags
        // removed or read as formatting.
        QCOMPARE(bubble->findChild<mosswick::TextView*>(u"BubbleFileName"_s)->text(), u"<b>x</b><img src=y>"_s);
        QVERIFY(bubble->findChildren<QLabel*>().isEmpty()); // nothing that guesses rich text
        // Built in place: no piece made a kit context of its own while it had no window.
        QVERIFY(bubble->findChildren<mosswick::KitContext*>().isEmpty());
    }

    void aLinkOfAnotherSchemeAsksFirst()
    {
        qvtest::ScreenWindow w;
        Calls calls;
        auto* bubble = shown(w, calls.options(message(u"see [x](smb://host/share)"_s)));
        auto* view = bubble->findChild<mosswick::MarkdownView*>(u"BubbleText"_s);
        const auto at = linkPoint(view);
        QVERIFY(at);
        // The tooltip event goes straight to the view at the link's point, so the test need not
        // wait for the pointer to rest there. The tooltip must give the full address, as the
        // visible text is only "x".
        QHelpEvent help(QEvent::ToolTip, *at, view->mapToGlobal(*at));
        QCoreApplication::sendEvent(view, &help);
        QCOMPARE(QToolTip::text(), u"smb://host/share"_s);
        click(view, *at);
        QVERIFY(calls.done.isEmpty()); // the link's, not the bubble's
        // The click brings up a route that shows the address before anything is launched. It is
        // awaited because routes may appear after the event loop has run.
        QTRY_VERIFY_WITH_TIMEOUT(w.top() && w.top()->findChild<mosswick::TextView*>(u"foreignLinkAddress"_s), 5000);
        QCOMPARE(w.top()->findChild<mosswick::TextView*>(u"foreignLinkAddress"_s)->text(), u"smb://host/share"_s);
        // Choosing the secondary button declines. The depth returning to 1 means that only the
        // root route is left, and nothing may have been launched by then.
        w.find<mosswick::SecondaryButton>()->body()->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.root().depth(), 1, 5000);
        QVERIFY(w.launched.isEmpty());
    }

    void aWebLinkOpensAtOnce()
    {
        qvtest::ScreenWindow w;
        Calls calls;
        auto* bubble = shown(w, calls.options(message(u"[site](https://example.com/a)"_s)));
        auto* view = bubble->findChild<mosswick::MarkdownView*>(u"BubbleText"_s);
        const auto at = linkPoint(view);
        QVERIFY(at);
        click(view, *at);
        // Compared without a wait: the click itself has to launch an https address, with no
        // question in between. The bubble's own open action must not fire as well.
        QCOMPARE(w.launched, QStringList{u"https://example.com/a"_s});
        QVERIFY(calls.done.isEmpty());
    }

    void theTextTreeIsMadeOncePerMessageAndText()
    {
        qvtest::ScreenWindow w;
        app::BubbleTextCache cache(w.widget.get());
        Calls calls;
        // The three bubbles share message id and text, and each is deleted before the next is
        // made. A single build therefore shows that the tree lives in the cache and not in a
        // bubble.
        for (int i = 0; i < 3; ++i) {
            auto options = calls.options(message(u"**hi**"_s));
            options.textCache = &cache;
            delete new app::MessageBubble(std::move(options), w.widget.get());
        }
        QCOMPARE(cache.builds(), 1);
        // The id is still the same and only the text differs, so a second build shows that the
        // text is part of what the cache compares. Reusing the old tree would show "hi" after an
        // edit.
        auto changed = calls.options(message(u"**edited**"_s));
        changed.textCache = &cache;
        auto* bubble = shown(w, std::move(changed));
        QCOMPARE(cache.builds(), 2);
        QCOMPARE(bubble->findChild<mosswick::MarkdownView*>(u"BubbleText"_s)->root().plainText(), u"edited"_s);
    }
};

// The class with `Q_OBJECT` is declared in this source file, so the generated moc code has to be
// included after it, or the test's meta object would be missing at link time.
QV_TEST_CLASS(MessageBubbleTest)
#include "message_bubble_test.moc"
