// The conversation screen on the offscreen platform: its lazy list, its header
// forms and its page over the real services of one engine.
#include "app/entry/application_services.h"
#include "app/models/list_selection_controller.h"
#include "app/models/vault_record.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/chat/message_bubble.h"
#include "app/ui/chat/message_copy.h"
#include "app/ui/chat/message_list.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/lock_state.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app/store_test_support.h"
#include "tests/app_ui/chat_state_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "app/services/vault_notes.h"
#include "app/ui/shared_sheets.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_menus.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QWindow>

namespace {

using app::ChatMessage;
using namespace Qt::StringLiterals;

// The other party in these tests, a made-up string and no contact until a test stores one, so the
// screen titles it with its shortened address. Only the sending test writes to another peer, the
// address of a test identity.
const QString kPeer = u"qv1peerpeerpeerpeerpeerpeerpeerpeer"_s;

// Messages m0, m1 and so on, five minutes apart from the start time. Every third one is outgoing,
// beginning with the first: m0, m3 and m6 are outgoing, m1 and m2 incoming.
QList<ChatMessage> conversation(int count, const QDateTime& start)
{
    QList<ChatMessage> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Each message has its own id, armor and hash, so no two coincide in any of them. The LL
        // suffix makes the offset a 64-bit product, as addSecs takes one.
        list << ChatMessage(ChatMessage::Init{.id = u"m%1"_s.arg(i),
                                              .text = u"Message number %1"_s.arg(i),
                                              .outgoing = i % 3 == 0,
                                              .at = start.addSecs(300LL * i).toLocalTime(),
                                              .armored = u"A%1"_s.arg(i),
                                              .armorSha = u"sha%1"_s.arg(i)});
    }
    return list;
}

// One profile's stores and a shown window with the catalogue; the screen is hosted in the window.
struct Host : qvtest::ChatStores
{
    app::IdentityKeys keys = qvtest::alice();
    // Members of the derived struct are destroyed before its base, so the window goes, with the
    // screens it hosts, while the stores of ChatStores still exist. Keep it here and not in an
    // object that outlives the stores.
    qvtest::ScreenWindow window{400};

    // The detail pane's form: the screen stands in the window's column.
    app::ChatScreen* openInPane(app::ChatScreenSettings settings, app::ChatScreenHooks hooks = {})
    {
        // Passing false keeps the screen off the navigator. It has no parent until the layout
        // takes it on the next line, and from then on the window owns it.
        auto* screen = open(std::move(settings), std::move(hooks), false);
        window.layout()->addWidget(screen);
        return screen;
    }
    // By default the screen is pushed as a page, which takes the navigator from depth 1 to 2; the
    // depth checks in the tests count on that. The returned pointer is only borrowed and must not
    // be used once its page has been popped.
    app::ChatScreen* open(app::ChatScreenSettings settings = {.peer = kPeer}, app::ChatScreenHooks hooks = {},
                          bool asPage = true)
    {
        // The clock and timers are the window's own, so the screen runs on the same time as the
        // kit around it. The other services are inherited from ChatStores, which lets a test read
        // or change them behind the screen's back.
        auto* screen = new app::ChatScreen(
            app::ChatScreenServices{chats, *f.store, f.flags, highlight, selections, live, lock, companion,
                                    window.clock, window.timers},
            keys, std::move(settings), std::move(hooks));
        if (asPage) {
            window.root().push(app::ChatScreen::page(screen));
        }
        return screen;
    }
    // Files the messages under kPeer and blocks until the merge is done, so a screen opened
    // afterwards finds them already stored.
    void import(const QList<ChatMessage>& messages)
    {
        app::OrderedMap<QList<ChatMessage>> in;
        in.insert(kPeer, messages);
        qvtest::await(chats.importMerge(in));
    }
};

// Counts hidden bubbles too, at any depth, which is what a limit on built widgets needs. bubbleOf,
// in contrast, accepts a visible bubble only.
int bubbleCount(const QWidget* root)
{
    return static_cast<int>(root->findChildren<app::MessageBubble*>().size());
}

// Null is an ordinary answer here: the list builds bubbles only near the view, and loading takes a
// few turns of the event loop. Callers therefore poll this instead of asking once.
app::MessageBubble* bubbleOf(const QWidget* root, const QString& id)
{
    for (app::MessageBubble* bubble : root->findChildren<app::MessageBubble*>()) {
        if (bubble->message().id() == id && bubble->isVisible()) {
            return bubble;
        }
    }
    return nullptr;
}

// The message menu open on top, its entries by name.
struct OpenMenu
{
    // Borrowed pointers: the entries belong to the open menu sheet, so use them before it closes.
    QList<mosswick::AppBottomSheetMenuItem*> items;

    // Keeps the menu's own order, so comparing with a list checks both which entries are there and
    // how they are arranged.
    [[nodiscard]] QStringList names() const
    {
        QStringList out;
        for (const auto* item : items) {
            out << item->objectName();
        }
        return out;
    }
    // False means that the entry is absent, which is also the answer for an empty menu after a
    // timeout. Callers wrap it in QVERIFY, so a missing entry fails at the tap and not later at
    // some missing effect.
    [[nodiscard]] bool tap(const QString& name) const
    {
        for (auto* item : items) {
            if (item->objectName() == name) {
                item->row()->click();
                return true;
            }
        }
        return false;
    }
};

// Right-clicks the message's bubble and waits for its menu.
OpenMenu menuOf(const qvtest::ScreenWindow& window, const QWidget* screen, const QString& id)
{
    // Every failure here returns an empty menu, because QVERIFY returns without a value and so
    // cannot be used in a function with a result. The caller's check on the names or the tap then
    // fails.
    OpenMenu menu;
    app::MessageBubble* bubble = nullptr;
    // The assignment inside the condition keeps the bubble found by the last poll, so the pointer
    // used below is the one just seen as visible.
    if (!qvtest::waitUntil([&] { return (bubble = bubbleOf(screen, id)) != nullptr; })) {
        return menu;
    }
    bubble->gesture(app::BubbleGesture::secondaryClick);
    mosswick::AppBottomSheetMenu* shown = nullptr;
    (void)qvtest::waitUntil([&] {
        // The top of the navigator is read again at each poll, since the menu becomes the top only
        // once it has opened. It can be null in between.
        shown = window.top() ? window.top()->findChild<mosswick::AppBottomSheetMenu*>(u"MessageMenu"_s) : nullptr;
        return shown != nullptr;
    });
    if (shown) {
        // Entries of another widget type are skipped: the cast gives null for them.
        for (QWidget* entry : shown->entries()) {
            if (auto* item = qobject_cast<mosswick::AppBottomSheetMenuItem*>(entry)) {
                menu.items << item;
            }
        }
    }
    return menu;
}

// Searches the whole window, so a button on a sheet above the screen is found as well as one in
// the header. False means that no such button became visible in time.
bool press(const qvtest::ScreenWindow& window, const QString& label)
{
    mosswick::KitButton* button = nullptr;
    if (!qvtest::waitUntil([&] { return (button = qvtest::visibleButton(window.widget.get(), label)) != nullptr; })) {
        return false;
    }
    button->body()->click();
    return true;
}

// The clipboard belongs to the whole process, so text from an earlier test may still be in it.
// Tests compare with the exact text they expect and do not take a filled clipboard as proof of a
// copy.
QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

// All messages made here share one fixed local time and differ by id, armor and hash. The metadata
// stays absent unless given.
ChatMessage textMessage(const QString& id, bool outgoing, const QString& text, std::optional<QString> meta = {})
{
    return ChatMessage(ChatMessage::Init{.id = id,
                                         .text = text,
                                         .outgoing = outgoing,
                                         .at = QDateTime(QDate(2026, 1, 2), QTime(9, 0)),
                                         .meta = std::move(meta),
                                         .armored = u"A"_s + id,
                                         .armorSha = u"sha"_s + id});
}

// The key goes to the given widget. Sent to the window's widget it must reach the conversation
// without help from a field; sent to a search field it must get past the field's own key handling.
void ctrlF(QWidget* target)
{
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier);
}

} // namespace

// Each slot builds its own stores and window, so apart from process-wide things like the clipboard
// no test depends on another. Store work finishes later, hence the polling before most checks.
// Navigator depth reads as 1 for the bare window, 2 with a conversation page and 3 with a sheet
// over it.
class ChatScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    void aLongConversationBuildsBubblesOnlyNearTheView()
    {
        Host h;
        h.import(conversation(10'000, QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
        app::ChatScreen* screen = h.open();
        // The list holds entries besides the messages: three messages of one morning already make
        // four entries in the tests below. Here the messages run over almost 35 days (9,999 steps
        // of 300 seconds).
        QVERIFY(qvtest::waitUntil([&] { return screen->list()->count() > 10'000; }));
        QVERIFY(qvtest::waitUntil([&] { return bubbleCount(screen) > 0; }));
        // The limits below scale with this height, allowing one bubble per 20 pixels over three
        // views. A view 600 pixels high gives 3 * 600 / 20 = 90 bubbles, far from the 10,000
        // messages stored.
        const int viewHeight = screen->list()->viewport()->height();
        // Three views' worth at most (the view and one above and below), with short bubbles.
        QVERIFY2(bubbleCount(screen) < 3 * viewHeight / 20, qPrintable(QString::number(bubbleCount(screen))));
        // Offset 0 is the newest end of the list, not its top, as the check of the last entry just
        // below shows.
        QCOMPARE(screen->list()->offset(), 0);
        // The newest message stands at the bottom.
        const QRect newest = screen->list()->entryRect(screen->list()->count() - 1);
        // With a view 600 pixels high, the last entry's bottom edge must lie from 541 to 600:
        // inside the view and close to its lower edge.
        QVERIFY(newest.bottom() <= viewHeight && newest.bottom() > viewHeight - 60);

        // Typing in the composer builds no entry list.
        const int builds = screen->state().entryBuilds();
        QTest::keyClicks(screen->composer()->field(), u"hello there"_s);
        QCOMPARE(screen->state().composer().text(), u"hello there"_s);
        // Runs work the key presses may have queued. Without it a rebuild posted for later would
        // slip past the comparison on the next line.
        QCoreApplication::processEvents();
        QCOMPARE(screen->state().entryBuilds(), builds);

        // A jump far up brings the message to the centre and builds little on the way.
        const int before = screen->list()->widgetsMade();
        // The jump ends some time after the call. The highlight on m500 is the sign that it has
        // arrived, so the index and the geometry are read only after that wait.
        screen->state().jumpToMessage(u"m500"_s);
        QVERIFY(qvtest::waitUntil([&] { return screen->state().highlightId() == u"m500"_s; }));
        // The index is looked up by key, since the other entries in the list shift positions away
        // from the message numbers.
        const int index = screen->state().entryIndexOf(app::chatBubbleKey(u"m500"_s));
        QWidget* target = screen->list()->widgetAt(index);
        QVERIFY(target);
        const QRect at = screen->list()->entryRect(index);
        const int middle = screen->list()->viewport()->height() / 2;
        // Two pixels of slack cover the rounding of integer halves in both centres.
        QVERIFY2(std::abs(at.center().y() - middle) <= 2, qPrintable(QString::number(at.center().y() - middle)));
        // widgetsMade is a running total, so the difference counts what the jump built on its way,
        // even if it was dropped again. The bubble count on the next line limits what is still
        // held at the end.
        QVERIFY(screen->list()->widgetsMade() - before < 3 * viewHeight / 20);
        QVERIFY(bubbleCount(screen) < 3 * viewHeight / 20);
    }

    void theHeaderFollowsTheModes()
    {
        Host h;
        h.import(conversation(3, QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
        app::ChatScreen* screen = h.open();
        // Three messages and one further entry. Waiting for the full count makes sure that loading
        // has finished before the header is driven through its modes.
        QVERIFY(qvtest::waitUntil([&] { return screen->list()->count() == 4; }));
        QCOMPARE(screen->header()->objectName(), u"ChatHeader"_s);
        // Contacts loaded and the peer is no contact: the button under the bar.
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"AddToContactsButton"_s) != nullptr; }));

        screen->findChild<mosswick::AppIconButton*>(u"ChatSearchButton"_s)->click();
        QCOMPARE(screen->header()->objectName(), u"ChatSearchHeader"_s);
        // isVisibleTo asks whether the composer would show together with the screen, so the answer
        // does not depend on the window itself being on display.
        QVERIFY(!screen->composer()->isVisibleTo(screen));
        auto* field = screen->findChild<QLineEdit*>();
        QVERIFY(field);
        field->setText(u"plums"_s);
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"ChatNothingFound"_s) != nullptr; }));
        QVERIFY(qvtest::waitUntil([&] { return qvtest::showsText(screen, h.window.texts()->nothingFound()); }));
        // Of the texts numbered 0 to 2 only "Message number 1" contains this. The expected count
        // of 2 is that message plus the one entry beside it, just as three messages made four.
        field->setText(u"number 1"_s);
        QVERIFY(qvtest::waitUntil([&] { return screen->list()->isVisibleTo(screen) && screen->list()->count() == 2; }));

        // Back on the page closes the search first.
        QVERIFY(h.window.root().maybePop());
        QCOMPARE(screen->header()->objectName(), u"ChatHeader"_s);
        QVERIFY(screen->composer()->isVisibleTo(screen));

        screen->state().enterSelection(u"m1"_s);
        QCOMPARE(screen->header()->objectName(), u"ChatSelectionHeader"_s);
        QVERIFY(qvtest::waitUntil([&] { return qvtest::showsText(screen, h.window.texts()->selectedCount(1)); }));
        QVERIFY(h.window.root().maybePop());
        QVERIFY(!screen->state().selecting());
        // The pop was spent on leaving the selection, so the page still stands. Only the next pop,
        // with neither search nor selection left to close, removes it.
        QCOMPARE(h.window.root().depth(), 2);
        QVERIFY(h.window.root().maybePop());
        QVERIFY(qvtest::waitUntil([&] { return h.window.root().depth() == 1; }));
    }

    void anEmptyConversationShowsTheDeliveryHint()
    {
        Host h;
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"ChatEmptyHint"_s) != nullptr; }));
        QVERIFY(qvtest::waitUntil(
            [&] { return qvtest::visibleButton(screen, h.window.texts()->howToDeliverMessage()) != nullptr; }));
        QVERIFY(!screen->list()->isVisibleTo(screen));
        QCOMPARE(screen->composer()->options().hint, h.window.texts()->messageHint());
        // The body takes dropped files while the conversation is on the visible tab only.
        QVERIFY(screen->dropTarget()->dropEnabled());
        QCOMPARE(screen->dropTarget()->hint(), h.window.texts()->dropFileHint());
        // A second conversation with the same peer that starts out inactive. Switching it on must
        // enable its drop target at once, without opening it again.
        app::ChatScreen* hidden = h.open({.peer = kPeer, .embedded = true, .active = false});
        QVERIFY(!hidden->dropTarget()->dropEnabled());
        hidden->setActive(true);
        QVERIFY(hidden->dropTarget()->dropEnabled());
    }

    void aMessageWithVaultRecordsShowsThemInItsBubble()
    {
        Host h;
        ChatMessage::Init init{.id = u"rec"_s,
                               .text = u"Two logins"_s,
                               .at = QDateTime(QDate(2026, 1, 2), QTime(9, 0)),
                               .armored = u"A"_s,
                               .armorSha = u"sharec"_s};
        QList<app::VaultRecord> records;
        for (int i = 1; i <= 2; ++i) {
            records << app::VaultRecord({.id = u"r%1"_s.arg(i),
                                         .kind = u"login-password"_s,
                                         .title = u"Site %1"_s.arg(i),
                                         .fields = {{u"login"_s, u"me"_s}},
                                         .createdAt = init.at,
                                         .updatedAt = init.at});
        }
        // The records travel in the message's metadata, which is a string, while encode gives
        // UTF-8 bytes.
        init.meta = QString::fromUtf8(app::VaultRecordsMeta::of(records).encode());
        h.import({ChatMessage(init)});
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return bubbleCount(screen) == 1; }));
        auto* bubble = screen->findChild<app::MessageBubble*>();
        // The message has a text as well, so this shows that the records in the metadata decide
        // what the bubble displays.
        QCOMPARE(bubble->bubbleLayout().content(), app::BubbleContent::records);
    }

    void droppedFilesGoToThisConversation()
    {
        Host h;
        QList<QStringList> drops;
        QStringList seen;
        QStringList opened;
        app::ChatScreenHooks hooks;
        // This hook takes the place of the real drop handling. It notes what the screen passes and
        // then tries the screen's opener twice: with the conversation's own peer and with another
        // one, of which only the second may reach onOpenChat.
        hooks.dropFiles = [&](QWidget*, const app::IdentityKeys& keys, const QStringList& paths, const QString& peer,
                              const QString& title, std::function<QFuture<void>(const QString&)> openOther) {
            drops << paths;
            seen << keys.address() << peer << title;
            (void)openOther(kPeer);     // this conversation: nothing opens
            (void)openOther(u"qvother"_s); // another recipient's conversation opens
            return QtFuture::makeReadyFuture();
        };
        app::ChatScreen* screen =
            h.open({.peer = kPeer,
                    .onOpenChat = [&](const QString& peer, const std::optional<QString>&) { opened << peer; }},
                   hooks);
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"ChatEmptyHint"_s) != nullptr; }));
        QMimeData data;
        // The test creates neither file; it checks only that their paths arrive, in the order
        // dropped.
        data.setUrls({QUrl::fromLocalFile(u"/tmp/a.txt"_s), QUrl::fromLocalFile(u"/tmp/b.png"_s)});
        const QPoint middle = h.window.widget->rect().center();
        // The events go to the native window, as the platform would send them, and Qt itself finds
        // the widget under the point. Enter, move and drop must come in this order, because Qt
        // delivers the drop to the target found by the events before it.
        QWindow* desktop = h.window.widget->windowHandle();
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(desktop, &enter);
        QDragMoveEvent move(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(desktop, &move);
        QDropEvent drop(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(desktop, &drop);
        QVERIFY(qvtest::waitUntil([&] { return !drops.isEmpty(); }));
        QCOMPARE(drops, (QList<QStringList>{{u"/tmp/a.txt"_s, u"/tmp/b.png"_s}}));
        // Exactly three values, so the hook ran once. The title is the shortened address because
        // no contact is stored for the peer.
        QCOMPARE(seen, (QStringList{h.keys.address(), kPeer, app::shortAddress(kPeer)}));
        QCOMPARE(opened, QStringList{u"qvother"_s});
    }

    // -- the message menu

    void aWordSelectedInABubbleIsOfferedForCopying()
    {
        Host h;
        h.import({textMessage(u"in"_s, false, u"Hello big world"_s)});
        app::ChatScreenHooks hooks;
        hooks.offerToVault = [](const app::VaultIncomingItem&) {};
        app::ChatScreen* screen = h.open({.peer = kPeer}, hooks);
        QVERIFY(qvtest::waitUntil([&] { return bubbleOf(screen, u"in"_s) != nullptr; }));
        // The selection is reported to the state directly, which spares the test from dragging
        // over exact glyph positions. It must name the same message whose menu is opened.
        screen->state().textSelection().onSelected(u"in"_s, u"big"_s);
        // The right press keeps the selection for the menu.
        screen->state().textSelection().onPointerDown(Qt::RightButton);
        const OpenMenu menu = menuOf(h.window, screen, u"in"_s);
        // The full menu of an incoming message without metadata, in order: it offers a report, but
        // neither an edit nor the metadata entry that other tests tap on outgoing messages.
        QCOMPARE(menu.names(),
                 (QStringList{u"MessageMenuCopySelected"_s, u"MessageMenuCopyText"_s, u"MessageMenuCopySecret"_s,
                              u"MessageMenuMoveToVault"_s, u"MessageMenuReport"_s, u"MessageMenuDelete"_s}));
        QVERIFY(menu.tap(u"MessageMenuCopySelected"_s));
        QVERIFY(qvtest::waitUntil([&] { return clipboardText() == u"big"_s; }));
    }

    void editAndTheSecretCopyFromTheMenu()
    {
        Host h;
        // An outgoing message still to be handed over. The flag is set to false explicitly because
        // the test watches it turn true.
        ChatMessage::Init pending{.id = u"p"_s,
                                  .text = u"Waiting"_s,
                                  .outgoing = true,
                                  .at = QDateTime(QDate(2026, 1, 2), QTime(9, 0)),
                                  .armored = u"-----BEGIN QV-----\nPENDING\n-----END QV-----"_s,
                                  .armorSha = u"shap"_s,
                                  .handedOff = false};
        h.import({ChatMessage(pending)});
        app::ChatScreen* screen = h.open();
        QVERIFY(menuOf(h.window, screen, u"p"_s).tap(u"MessageMenuCopySecret"_s));
        QVERIFY(qvtest::waitUntil([&] { return clipboardText() == pending.armored; }));
        // Copying the armored block counts as handing the message over, and the change shows in
        // the screen's own list of messages.
        QVERIFY(qvtest::waitUntil([&] { return screen->state().messages().first().handedOff(); }));

        // Opens the menu afresh, since the first tap used up the earlier one. Edit is still
        // offered although the message has now been handed off.
        QVERIFY(menuOf(h.window, screen, u"p"_s).tap(u"MessageMenuEdit"_s));
        QVERIFY(qvtest::waitUntil([&] { return screen->state().editing().has_value(); }));
        QCOMPARE(screen->composer()->field()->toPlainText(), u"Waiting"_s);
    }

    void metadataIsShownIndentedAndCopiedAsStored()
    {
        Host h;
        // The key b comes before a on purpose. QJsonObject sorts its keys, so formatting through
        // it would swap the two and fail the comparison below.
        const QString meta = u"{\"b\":1,\"a\":[2]}"_s;
        h.import({textMessage(u"m"_s, true, u"With meta"_s, meta)});
        app::ChatScreen* screen = h.open();
        const OpenMenu menu = menuOf(h.window, screen, u"m"_s);
        QVERIFY(menu.tap(u"MessageMenuMeta"_s));
        QPlainTextEdit* text = nullptr;
        QVERIFY(qvtest::waitUntil([&] {
            text = h.window.top() ? h.window.top()->findChild<QPlainTextEdit*>(u"MessageMetaText"_s) : nullptr;
            return text != nullptr;
        }));
        QCOMPARE(text->toPlainText(), u"{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}"_s);
        QVERIFY(text->isReadOnly());
        QVERIFY(press(h.window, h.window.texts()->copy()));
        // The copy must be the compact stored text, not the indented form on display.
        QVERIFY(qvtest::waitUntil([&] { return clipboardText() == meta; }));
    }

    void movingToTheVaultClosesThePageAndTheMessageGoesOnlyOnceSaved()
    {
        Host h;
        // The second message is there to show that the move removes only the one chosen.
        h.import({textMessage(u"m"_s, true, u"Keep this"_s), textMessage(u"n"_s, true, u"Other"_s)});
        std::optional<app::VaultIncomingItem> offered;
        app::ChatScreenHooks hooks;
        hooks.offerToVault = [&](const app::VaultIncomingItem& note) { offered = note; };
        app::ChatScreen* screen = h.open({.peer = kPeer}, hooks);
        const OpenMenu menu = menuOf(h.window, screen, u"m"_s);
        QVERIFY(menu.tap(u"MessageMenuMoveToVault"_s));
        QVERIFY(qvtest::waitUntil([&] { return h.window.root().depth() == 1; }));
        // Checked before the optional is read: the screen must have made its offer by the time its
        // page is gone.
        QVERIFY(offered);
        QCOMPARE(offered->kind, app::VaultIncomingItem::Kind::note);
        QCOMPARE(offered->text, u"Keep this"_s);
        QVERIFY(offered->label.startsWith(app::shortAddress(kPeer) + u", "_s));
        // Offering alone removes nothing. If the note is never saved, the message must still be in
        // the conversation.
        QCOMPARE(qvtest::await(h.chats.messages(kPeer)).size(), 2);
        // The vault saved the note: the message goes, with the conversation long closed.
        qvtest::await(offered->onSaved());
        const QList<ChatMessage> left = qvtest::await(h.chats.messages(kPeer));
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().id(), u"n"_s);
    }

    // -- selection

    void deletingTwoSelectedAsksWithTheirCount()
    {
        Host h;
        h.import(conversation(3, QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return screen->list()->count() == 4; }));
        // The first and the last message are chosen with one left out between them, so the
        // survivor m1 proves that deletion goes by the selected ids and not by a range.
        screen->state().enterSelection(u"m0"_s);
        screen->state().toggleSelected(u"m2"_s);
        QVERIFY(!screen->composer()->isVisibleTo(screen));
        QVERIFY(press(h.window, h.window.texts()->deleteAction()));
        QVERIFY(qvtest::waitUntil(
            [&] { return qvtest::showsText(h.window.widget.get(), h.window.texts()->deleteMessagesQuestion(2)); }));
        QVERIFY(press(h.window, h.window.texts()->yesLabel()));
        QVERIFY(qvtest::waitUntil([&] { return screen->state().messages().size() == 1; }));
        QCOMPARE(screen->state().messages().first().id(), u"m1"_s);
        QVERIFY(!screen->state().selecting());
        QVERIFY(qvtest::waitUntil([&] { return screen->composer()->isVisibleTo(screen); }));
    }

    // -- search and keys

    void ctrlFOpensTheSearchThenSelectsItsText()
    {
        Host h;
        h.import(conversation(3, QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return screen->list()->count() == 4; }));
        // No field has been focused by the test, so the shortcut has to reach the conversation
        // from the window itself.
        ctrlF(h.window.widget.get());
        QVERIFY(screen->state().searching());
        QLineEdit* field = nullptr;
        QVERIFY(qvtest::waitUntil([&] { return (field = screen->header()->findChild<QLineEdit*>()) != nullptr; }));
        field->setFocus();
        QTest::keyClicks(field, u"number"_s);
        // Puts the caret inside the word with nothing selected, so the full selection checked
        // below can only come from the second Ctrl+F.
        field->setCursorPosition(2);
        ctrlF(field);
        QCOMPARE(field->selectedText(), u"number"_s);
        QVERIFY(field->hasFocus());
        // With Shift added the combination must neither type a letter nor replace the text that is
        // still selected.
        QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(field->text(), u"number"_s);
    }

    void escapeCancelsTheEditFirstAndClosesTheSearchSecond()
    {
        Host h;
        h.import({textMessage(u"m"_s, true, u"Draft"_s)});
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return screen->state().loaded(); }));
        // Edit and search are both active at once, which is what makes the order of the two Escape
        // presses visible. The edit goes first even though the key is pressed in the search field.
        screen->state().startEditMessage(screen->state().messages().first());
        screen->state().openSearch();
        QLineEdit* field = nullptr;
        QVERIFY(qvtest::waitUntil([&] { return (field = screen->header()->findChild<QLineEdit*>()) != nullptr; }));
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!screen->state().editing());
        QVERIFY(screen->state().searching());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!screen->state().searching());
        // Both presses were used up inside the page, so the conversation is still open.
        QCOMPARE(h.window.root().depth(), 2);
    }

    void keysGoToWhatStandsOverAConversationOrOnAVisibleTab()
    {
        Host h;
        h.import({textMessage(u"m"_s, true, u"Draft"_s)});
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return screen->state().loaded(); }));
        // A sheet over the conversation takes its own keys.
        auto answer = app::showYesNoSheet(screen, u"Sure?"_s);
        // Depth 3 is the sheet on top of the conversation page. Ctrl+F sent before that point
        // could still reach the conversation.
        QVERIFY(qvtest::waitUntil([&] { return h.window.root().depth() == 3; }));
        ctrlF(h.window.widget.get());
        QVERIFY(!screen->state().searching());
        QVERIFY(press(h.window, h.window.texts()->noLabel()));
        QVERIFY(qvtest::waitUntil([&] { return h.window.root().depth() == 2; }));

        // A conversation on a hidden tab handles neither Ctrl+F nor Escape.
        screen->setActive(false);
        // Starts an edit so that Escape has something to cancel; its survival shows that the
        // hidden tab ignored the key. The same key after setActive(true) then ends it, which rules
        // out that the key was simply lost.
        screen->state().startEditMessage(screen->state().messages().first());
        ctrlF(h.window.widget.get());
        QTest::keyClick(h.window.widget.get(), Qt::Key_Escape);
        QVERIFY(!screen->state().searching());
        QVERIFY(screen->state().editing());
        screen->setActive(true);
        QTest::keyClick(h.window.widget.get(), Qt::Key_Escape);
        QVERIFY(!screen->state().editing());
    }

    // -- the chat menu and the peer

    void theChatMenusFollowUps()
    {
        Host h;
        h.import(conversation(2, QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
        std::function<void()> gone;
        std::function<void()> markedAll;
        // Starts at a value no count can have, so the later 0 proves that the hook was called and
        // given a real number.
        int unsentSeen = -1;
        app::ChatScreenHooks hooks;
        // Keeps the screen's follow-up callbacks so that the test can run them when it likes, as
        // if the user had chosen in the menu. The last callback is ignored.
        hooks.openChatMenu = [&](QWidget*, const QString&, int unsent, std::function<void()> onGone,
                                 std::function<void()> onMarkedAll, std::function<void()>) {
            unsentSeen = unsent;
            gone = std::move(onGone);
            markedAll = std::move(onMarkedAll);
            return QtFuture::makeReadyFuture();
        };
        int chatGone = 0;
        app::ChatScreen* pane =
            h.openInPane({.peer = kPeer, .embedded = true, .onChatGone = [&] { ++chatGone; }}, hooks);
        mosswick::AppIconButton* more = nullptr;
        QVERIFY(qvtest::waitUntil(
            [&] { return (more = pane->findChild<mosswick::AppIconButton*>(u"ChatMoreButton"_s)) != nullptr; }));
        more->click();
        QVERIFY(gone);
        QCOMPARE(unsentSeen, 0);
        // In the pane form the screen cannot pop itself, so it reports to its host through
        // onChatGone. The page form further down closes its own page instead.
        gone();
        QCOMPARE(chatGone, 1);
        markedAll();
        QVERIFY(qvtest::waitUntil(
            [&] { return qvtest::showsText(h.window.widget.get(), h.window.texts()->markAllHandedOffDone()); }));
        // Takes the pane out of the window before the page form is tried. The callbacks kept from
        // its menu must not be called after this.
        delete pane;

        // The toast's card may still stand: the page's place is counted from here.
        const int below = h.window.root().depth();
        app::ChatScreen* page = h.open({.peer = kPeer}, hooks);
        QVERIFY(qvtest::waitUntil(
            [&] { return (more = page->findChild<mosswick::AppIconButton*>(u"ChatMoreButton"_s)) != nullptr; }));
        QCOMPARE(h.window.root().depth(), below + 1);
        // Empties the callback left over from the pane, so the check after the click proves that
        // the page's menu handed over a new one.
        gone = {};
        more->click();
        QVERIFY(gone);
        gone();
        QVERIFY(qvtest::waitUntil([&] { return h.window.root().depth() == below; }));
    }

    void thePeerIsPreviewedAsAContactOrAsAnAddress()
    {
        Host h;
        QList<app::Contact> cards;
        QStringList previews;
        app::ChatScreenHooks hooks;
        hooks.showContactCard = [&](QWidget*, const app::Contact& contact) {
            cards << contact;
            return QtFuture::makeReadyFuture(std::optional<app::Contact>(contact));
        };
        hooks.previewAddress = [&](QWidget*, const QString& peer) {
            previews << peer;
            return QtFuture::makeReadyFuture();
        };
        app::ChatScreen* screen = h.open({.peer = kPeer}, hooks);
        QWidget* add = nullptr;
        // The button's presence also tells that contacts have loaded and this peer is not among
        // them, so the click on the title below has a settled meaning.
        QVERIFY(qvtest::waitUntil(
            [&] { return (add = screen->findChild<QWidget*>(u"AddToContactsButton"_s)) != nullptr; }));
        QWidget* row = screen->header()->findChild<QWidget*>(u"ChatTitleRow"_s);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(previews, QStringList{kPeer});

        // Once the peer is a contact the button goes and the title opens the card.
        qvtest::await(h.f.store->upsertContact(app::Contact(kPeer, u"Pat"_s)));
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"AddToContactsButton"_s) == nullptr; }));
        // Looked up again instead of reusing the earlier pointer, as the header may have been
        // rebuilt when the contact arrived.
        row = screen->header()->findChild<QWidget*>(u"ChatTitleRow"_s);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards.first().name(), u"Pat"_s);
        // The user chose to write: the composer takes the focus.
        QVERIFY(qvtest::waitUntil([&] { return screen->composer()->field()->hasFocus(); }));
    }

    // Qt Test runs the function of the same name once for each row, and each run builds a fresh
    // Host.
    void aTypedMessageGoesOutAndIsHandedOver_data()
    {
        QTest::addColumn<bool>("companionAccepts");
        QTest::newRow("copied by hand") << false;
        QTest::newRow("pushed to the companion") << true;
    }

    void aTypedMessageGoesOutAndIsHandedOver()
    {
        QFETCH(bool, companionAccepts);
        Host h;
        if (companionAccepts) {
            // Set before the screen opens, so the push is accepted whenever sending asks for it.
            h.companion.answerAll = app::OutgoingPushResult{true, std::nullopt};
        }
        const QString bob = qvtest::bob().address();
        app::ChatScreen* screen = h.open({.peer = bob});
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"ChatEmptyHint"_s) != nullptr; }));
        QTest::keyClicks(screen->composer()->field(), u"Hello Bob"_s);
        // Sending becomes possible only some time after the typing; pressing Return earlier could
        // do nothing.
        QVERIFY(qvtest::waitUntil([&] { return screen->composer()->options().canSend; }));
        QTest::keyClick(screen->composer()->field(), Qt::Key_Return);
        QVERIFY(qvtest::waitUntil([&] { return bubbleCount(screen) == 1; }));
        QVERIFY(qvtest::waitUntil([&] { return screen->composer()->field()->toPlainText().isEmpty(); }));
        // The bubble is looked up at each poll, because the list may replace it when the message
        // changes. With no bubble present the answer is none, which matches no awaited state, so
        // the polling goes on.
        const auto state = [&] {
            auto* bubble = screen->findChild<app::MessageBubble*>();
            return bubble ? bubble->bubbleLayout().stateIcon() : app::BubbleStateIcon::none;
        };
        // An accepted push needs no action by the user, so the hand-over bar must be absent and
        // this row ends here.
        if (companionAccepts) {
            QVERIFY(qvtest::waitUntil([&] { return state() == app::BubbleStateIcon::delivered; }));
            QVERIFY(!screen->findChild<QWidget*>(u"BubbleHandoffBar"_s));
            return;
        }
        QVERIFY(qvtest::waitUntil([&] { return state() == app::BubbleStateIcon::pending; }));
        QAbstractButton* copy = nullptr;
        QVERIFY(qvtest::waitUntil([&] {
            copy = screen->findChild<QAbstractButton*>(u"BubbleHandoffCopy"_s);
            return copy != nullptr;
        }));
        copy->click();
        // A copy by hand leads to handedOff, not to delivered: the two ways of handing over end in
        // different icons. The clipboard must then hold exactly the armor of the stored message,
        // and the manual counter stands at 1.
        QVERIFY(qvtest::waitUntil([&] { return state() == app::BubbleStateIcon::handedOff; }));
        const ChatMessage sent = screen->state().messages().first();
        QCOMPARE(QGuiApplication::clipboard()->text(), sent.armored());
        QCOMPARE(h.f.flags.handoffManualCount(), 1);
        QVERIFY(qvtest::waitUntil([&] { return !screen->findChild<QWidget*>(u"BubbleHandoffBar"_s); }));
    }

    void theEditBannerCancelsTheEdit()
    {
        Host h;
        h.import(conversation(1, QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
        app::ChatScreen* screen = h.open();
        QVERIFY(qvtest::waitUntil([&] { return bubbleCount(screen) == 1; }));
        screen->state().startEditMessage(screen->state().messages().first());
        QVERIFY(screen->composer()->banner());
        QVERIFY(qvtest::showsText(screen->composer()->banner(), h.window.texts()->editingMessage()));
        QCOMPARE(screen->composer()->field()->toPlainText(), u"Message number 0"_s);
        auto* cancel = screen->composer()->banner()->findChild<QAbstractButton*>(u"ComposerBannerClose"_s);
        QCOMPARE(cancel->toolTip(), h.window.texts()->cancel());
        cancel->click();
        // Cancelling removes the banner, so it is fetched from the composer at each poll; pointers
        // to it or its button must not be used past the click.
        QVERIFY(qvtest::waitUntil([&] { return !screen->composer()->banner(); }));
        QVERIFY(!screen->state().editing());
        QCOMPARE(screen->composer()->field()->toPlainText(), QString());
    }

    void aPageOverTheApplicationsServices()
    {
        // The real composition root of one engine in a temporary folder; the page in a kit window.
        qvtest::ApplicationFixture app;
        // Declared after the application, so it is destroyed first and any page left in it by a
        // failed check goes before the services that page uses.
        qvtest::ScreenWindow window{400};
        app::ChatStore& chats = app.s().chats();
        const app::IdentityKeys keys = qvtest::alice();
        auto* screen = new app::ChatScreen(app.s().chatScreenServices(), keys, {.peer = kPeer});
        window.root().push(app::ChatScreen::page(screen));
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"ChatEmptyHint"_s) != nullptr; }));

        // The message arrives through the store while the page is open; the screen has to pick it
        // up and mark it as unread without being reopened.
        qvtest::await(chats.addIncoming(u"-----BEGIN QV-----\nONE\n-----END QV-----"_s, std::nullopt, keys.address(),
                                        kPeer, kPeer, app.clock.nowUtc(), u"Hello from afar"_s));
        QVERIFY(qvtest::waitUntil([&] { return bubbleCount(screen) == 1; }));
        QVERIFY(qvtest::waitUntil([&] { return screen->findChild<QWidget*>(u"ChatUnreadDivider"_s) != nullptr; }));
        QVERIFY(screen->findChild<QWidget*>(u"ChatDateChip"_s));

        // Escape's text-selection step reaches this window's conversation only.
        QVERIFY(!app.s().liveChats().dismissTextSelection());
        screen->state().textSelection().onSelected(screen->state().messages().first().id(), u"Hello"_s);
        QVERIFY(app.s().liveChats().dismissTextSelection());
        QVERIFY(qvtest::waitUntil([&] { return screen->composer()->field()->hasFocus(); }));

        // Two messages selected and copied: both blocks, headed by their authors.
        qvtest::await(chats.addOutgoing(u"-----BEGIN QV-----\nTWO\n-----END QV-----"_s, kPeer, u"Hello back"_s));
        QVERIFY(qvtest::waitUntil([&] { return screen->state().messages().size() == 2; }));
        const QList<ChatMessage> both = screen->state().messages();
        screen->state().enterSelection(both[0].id());
        screen->state().toggleSelected(both[1].id());
        QVERIFY(press(window, window.texts()->copy()));
        // The expected text names each author by shortened address, the peer for the incoming
        // message and the own identity for the outgoing one, then the time, then the text on a new
        // line. A blank line parts the two blocks.
        const QString expected = app::shortAddress(kPeer) + u", "_s + app::messageCopyTime(both[0]) +
                                 u":\nHello from afar\n\n"_s + app::shortAddress(keys.address()) + u", "_s +
                                 app::messageCopyTime(both[1]) + u":\nHello back"_s;
        QVERIFY(qvtest::waitUntil([&] { return clipboardText() == expected; }));
        QVERIFY(!screen->state().selecting());
        window.root().popToFirst();
        // Leaving the page must also take its state off the list of live conversations. This is
        // polled, as the page may be destroyed only after the pop has returned.
        QVERIFY(qvtest::waitUntil([&] { return app.s().liveChats().states().isEmpty(); }));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output has
// to be included here, after the full definition, or the build fails.
QV_TEST_CLASS(ChatScreenTest)
#include "chat_screen_test.moc"
