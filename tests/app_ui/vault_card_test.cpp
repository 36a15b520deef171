/*
 * Exercises the vault record card and the checklist and link list parts it is built from, first as
 * state objects and then as widgets in a window. State objects change at once and write to the
 * store later, so the tests await the last write before reading a record back, or poll until a
 * change arrives. Sheets and title lookups are replaced by promises that a test completes when it
 * wants to, which makes overlapping and late answers repeatable. Time moves just when a test
 * advances the fixture's clock through a fake timer service.
 */
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/models/stored_time.h"
#include "app/services/shortcut_owners.h"
#include "app/services/vault_store.h"
#include "app/ui/secret_clipboard.h"
#include "app/ui/vault/vault_checklist.h"
#include "app/ui/vault/vault_link_list.h"
#include "app/ui/vault/vault_list_rows.h"
#include "app/ui/vault/vault_record_card.h"
#include "app/ui/vault/vault_record_fields.h"
#include "tests/app/store_test_support.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_field_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPromise>
#include <QSignalSpy>
#include <QAbstractButton>
#include <QTest>

using app::ChecklistItem;
using app::LinkItem;
using app::VaultCardRow;
using app::VaultRecord;
using qvtest::await;

namespace {

using qvtest::s;

// Uses the id as the title too, so a test that searches or labels by title chooses its id
// accordingly.
VaultRecord rec(const char* id, const char* kind, app::VaultFieldMap fields, std::int64_t updatedMs = 2000)
{
    return VaultRecord(VaultRecord::Init{
        .id = s(id),
        .kind = s(kind),
        .title = s(id),
        .fields = std::move(fields),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(updatedMs, "u"),
    });
}

// Turns pairs of literals into a field map, which lets a whole record be written as one
// expression.
app::VaultFieldMap fields(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    app::VaultFieldMap map;
    for (const auto& [k, v] : pairs) {
        map.insert(s(k), s(v));
    }
    return map;
}

// Reduces rows to their keys in the order given, so one comparison checks which rows exist and how
// they are arranged.
QStringList keysOf(const QList<VaultCardRow>& rows)
{
    QStringList keys;
    for (const VaultCardRow& row : rows) {
        keys << row.key;
    }
    return keys;
}

// The static is initialised on the first call and kept from then on, so later calls share one
// loaded catalogue instead of awaiting it again.
std::shared_ptr<const app::AppLocalizations> english()
{
    static const auto texts =
        await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    return texts;
}

// A text controller over a text box of its own, as the record editor keeps one per field.
struct FieldText
{
    // The box is declared first because the controller's initialiser takes its address. Members
    // are destroyed in reverse, so the box also outlives the controller.
    QPlainTextEdit box;
    mosswick::TextFieldController controller{&box};
};

// Title lookups the test answers one by one.
struct ScriptedTitles
{
    // The two lists grow together: the promise at an index belongs to the address at the same
    // index.
    QList<QUrl> asked;
    QList<std::shared_ptr<QPromise<std::optional<QString>>>> pending;

    // The returned function captures this object, so it must live at least as long as the sheet
    // that calls it. Every call records the address and hands back a future that stays open until
    // answer() is called.
    app::LinkItemSheetState::FetchTitle fetch()
    {
        return [this](const QUrl& uri) {
            asked << uri;
            auto promise = std::make_shared<QPromise<std::optional<QString>>>();
            promise->start();
            // Keeping the promise is necessary: a QPromise destroyed before it is finished cancels
            // its future, and the sheet would see the lookup end early.
            pending << promise;
            return promise->future();
        };
    }
    // Completes the lookup at that index, in whatever order the test likes. The index must belong
    // to a lookup already asked for, and each can be answered once.
    void answer(int index, const std::optional<QString>& title)
    {
        pending[index]->addResult(title);
        pending[index]->finish();
    }
};

} // namespace

// Covers the state classes and their widgets with one store per test function or data row. Tests
// that need a window create it locally, so no widget lives on into the next test.
class VaultCardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<qvtest::RecordingVaultArchive> _archive;
    // Built from the fixture and the archive above, so it has to be created after both and
    // released before them.
    std::unique_ptr<app::VaultStore> _store;

    // Reads a record back from the store rather than from the object under test, so a comparison
    // shows what was really saved. A missing id ends the run through qFatal, which is why no value
    // is returned after it.
    VaultRecord stored(const QString& id)
    {
        for (const VaultRecord& r : await(_store->records())) {
            if (r.id() == id) {
                return r;
            }
        }
        qFatal("no record");
    }

private slots:
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _archive = std::make_unique<qvtest::RecordingVaultArchive>();
        // Uses the fixture's clock and storage, the same ones the tests reach through _f to move
        // time or cause failures.
        _store = std::make_unique<app::VaultStore>(
            _f->scope, *_f->storage, _f->flags, *_archive, _f->clock, [](const QString&) {}, [](const QString&) {});
    }
    void cleanup()
    {
        // Released before the archive and the fixture, whose objects it was constructed from.
        _store.reset();
        _archive.reset();
        _f.reset();
    }

    // -- Checklist

    void checklistBlockTicksAndReorders()
    {
        const VaultRecord list =
            rec("c", "checklist", fields({{"items", "- [ ] a\n- [ ] b\n- [ ] c\n- [ ] d\n- [x] done"}}));
        await(_store->upsert(list));
        // The block gets the store, the clock, the record and the key of the field it edits. It
        // works on its own parsed copy of that field.
        app::VaultChecklistBlockState block({*_store, _f->clock}, list, s("items"));

        // The third of four open items goes to the end of the done group.
        block.toggle(2);
        QCOMPARE(block.raw(), s("- [ ] a\n- [ ] b\n- [ ] d\n- [x] done\n- [x] c"));
        // The new text is visible in the block at once, but the write is asynchronous. Reading the
        // store without waiting here could still find the old list.
        await(block.lastWrite());
        QCOMPARE(stored(s("c")).fields().value(s("items")), block.raw());

        // Unticking puts it at the end of the open items, before the first done one.
        block.toggle(3);
        // Indexes run over the whole list, open items first, so 3 means the item "done" behind a,
        // b and d. It becomes the last open item and so keeps its place in the text while its mark
        // changes.
        QCOMPARE(block.raw(), s("- [ ] a\n- [ ] b\n- [ ] d\n- [ ] done\n- [x] c"));

        // A reorder stays inside its group; an index past the end lands last.
        block.reorder(false, 0, 99);
        // The first argument picks the group, false for open items, and the positions count within
        // it. Moving a from 0 to 99 puts it behind b, d and done, still ahead of the ticked c.
        QCOMPARE(block.raw(), s("- [ ] b\n- [ ] d\n- [ ] done\n- [ ] a\n- [x] c"));
        // Moving the single done item onto itself leaves the text as it was. Awaiting the last
        // write afterwards covers the earlier changes too, so the stored text must match the
        // block's.
        block.reorder(true, 0, 0);
        await(block.lastWrite());
        QCOMPARE(stored(s("c")).fields().value(s("items")), block.raw());

        // A newer stored text replaces the items; the same text keeps them.
        QSignalSpy changed(&block, &app::VaultChecklistBlockState::changed);
        block.setRecord(stored(s("c")));
        QCOMPARE(changed.count(), 0);
        block.setRecord(rec("c", "checklist", fields({{"items", "[x] z\nplain"}})));
        QCOMPARE(changed.count(), 1);
        // The text had no list dashes and put the ticked line first. Parsing accepts both lines
        // and places the open item ahead of the done one.
        QCOMPARE(block.items(), (QList<ChecklistItem>{ChecklistItem(s("plain")), ChecklistItem(s("z"), true)}));
    }

    void checklistBlockFailedWriteIsLogged()
    {
        const VaultRecord list = rec("c", "checklist", fields({{"items", "- [ ] a"}}));
        // Makes the fixture's key access fail, so the write started by the tick can't succeed
        // while the block itself still works.
        _f->keys->failure = s("keyring locked");
        app::VaultChecklistBlockState block({*_store, _f->clock}, list, s("items"));
        // The capture has to be in place before the tick, since it is the tick that starts the
        // failing write.
        qvtest::CapturedLog log;
        block.toggle(0);
        QVERIFY(block.items().first().done()); // the tick shows at once
        // The failure arrives later than the tick, so the log is polled for up to five seconds.
        // Exactly one line is expected for one failed write.
        QTRY_COMPARE_WITH_TIMEOUT(log.linesStartingWith(u"[Vault] checklist write failed: ").size(), 1, 5000);
        // The log may say that a write failed, but not what was in the list: item texts are
        // private content.
        QVERIFY(!log.lines().join(u'\n').contains(u"- [x] a"));
    }

    void checklistEditor()
    {
        FieldText field;
        field.box.setPlainText(s("- [x] old\n- [ ] one"));
        QList<std::optional<QString>> asked;
        // One promise per opened sheet, in the order of the entries in "asked". The test plays the
        // user by completing them.
        QList<std::shared_ptr<QPromise<std::optional<QString>>>> sheets;
        int changes = 0;
        app::VaultChecklistEditorState editor(
            field.controller,
            [&](const std::optional<QString>& initial) {
                asked << initial;
                auto p = std::make_shared<QPromise<std::optional<QString>>>();
                p->start();
                sheets << p;
                return p->future();
            },
            [&]() { ++changes; });
        // The box lists the ticked item first. The editor sorts open items ahead of done ones when
        // it reads the text.
        QCOMPARE(editor.items(), (QList<ChecklistItem>{ChecklistItem(s("one")), ChecklistItem(s("old"), true)}));

        // Add pressed twice opens one sheet; its trimmed text is the last open item.
        QFuture<void> first = editor.add();
        QFuture<void> second = editor.add();
        QCOMPARE(asked.size(), 1);
        // The second call has to finish while the first sheet is still unanswered. If it waited
        // for that sheet, this await would not return.
        await(second);
        sheets[0]->addResult(std::optional<QString>(s("  two  ")));
        sheets[0]->finish();
        await(first);
        QVERIFY(!editor.sheetOpen());
        // The new item joins the end of the open group, ahead of the done one, and the two spaces
        // on either side of the answer are gone.
        QCOMPARE(field.controller.text(), s("- [ ] one\n- [ ] two\n- [x] old"));
        QCOMPARE(changes, 1);

        // Ticks move items to the end of the other group; the text stays canonical.
        editor.toggle(0);
        // The item "one" is ticked and goes behind "old". Unticking index 1 then takes "old" back
        // to the end of the open group, behind "two".
        QCOMPARE(field.controller.text(), s("- [ ] two\n- [x] old\n- [x] one"));
        editor.toggle(1);
        QCOMPARE(field.controller.text(), s("- [ ] two\n- [ ] old\n- [x] one"));
        // The reorder swaps the two open items within their group, while the index for removal
        // counts over the whole list, so 2 is the done item "one".
        editor.reorder(false, 1, 0);
        editor.remove(2);
        QCOMPARE(field.controller.text(), s("- [ ] old\n- [ ] two"));

        // A dismissed edit changes nothing.
        QFuture<void> edit = editor.edit(0);
        // Editing passes the item's present text to the sheet; adding passes no text.
        QCOMPARE(asked.last(), std::optional<QString>(s("old")));
        sheets.last()->addResult(std::nullopt);
        sheets.last()->finish();
        await(edit);
        QCOMPARE(field.controller.text(), s("- [ ] old\n- [ ] two"));
        // The count is made up of one add, two ticks, one reorder and one removal. The dismissed
        // edit must not report a change.
        QCOMPARE(changes, 5);
    }

    void checklistEditorView()
    {
        qvtest::ScreenWindow window;
        FieldText field;
        // Keeps track of who handles a shortcut. Its size shows whether an editor has registered
        // itself or given the shortcut up again.
        app::ShortcutOwners owners;
        auto* editor = new app::VaultChecklistEditor(field.controller, owners, {}, window.widget.get());
        window.layout()->addWidget(editor);
        // Empty: only the add button, which owns Ctrl+N while the editor is shown.
        QVERIFY(!editor->list()->listCard());
        // Visibility follows after the window has laid itself out, so it is polled. The
        // registration is compared once the button is visible.
        QTRY_VERIFY(editor->list()->addButton()->isVisible());
        QCOMPARE(owners.size(), std::size_t(1));
        field.controller.setValue({s("- [ ] a\n- [x] b"), -1, -1});
        // Deleting the editor has to end its ownership. An entry left behind would keep the
        // shortcut tied to a widget that no longer exists.
        delete editor;
        QCOMPARE(owners.size(), std::size_t(0));

        // The text was set through the controller, which outlives the first editor, so this second
        // editor starts with both items already there.
        auto* again = new app::VaultChecklistEditor(field.controller, owners, {}, window.widget.get());
        window.layout()->addWidget(again);
        // Looks the rows up anew on each call and skips hidden ones, so a row widget that exists
        // without being shown doesn't distort the counts.
        auto shownRows = [again]() {
            QList<app::VaultEditorRow*> shown;
            for (auto* row : again->findChildren<app::VaultEditorRow*>()) {
                if (row->isVisible()) {
                    shown << row;
                }
            }
            return shown;
        };
        QTRY_COMPARE(shownRows().size(), 2);
        int dividers = 0;
        for (const auto* row : shownRows()) {
            dividers += row->hasDivider() ? 1 : 0;
        }
        QCOMPARE(dividers, 1); // none above the first row

        // The round target over the open item's glyph ticks it: it moves to the end of the done group.
        QAbstractButton* tick = nullptr;
        // The tick buttons share one object name, so the right one is picked by its accessible
        // name, which is the text of its item.
        for (auto* b : again->findChildren<QAbstractButton*>(s("checklistTick"))) {
            if (b->accessibleName() == s("a")) {
                tick = b;
            }
        }
        QVERIFY(tick);
        QWidget* glyph = tick->parentWidget()->findChild<QWidget*>(s("checklistOpen"));
        QVERIFY(glyph);
        // geometry() is given in the parent's coordinates, so the centre of the glyph is mapped
        // into the same parent before the two are compared. It shows that a press on the visible
        // circle really lands on the button.
        QVERIFY(tick->geometry().contains(glyph->mapTo(tick->parentWidget(), glyph->rect().center())));
        QTest::mouseClick(tick, Qt::LeftButton);
        QTRY_COMPARE(field.controller.text(), s("- [x] b\n- [x] a"));
    }

    // -- Link lists

    void linkSheetLooksTitlesUp()
    {
        // Runs on the fixture's clock, so a wait ends exactly when the test has advanced far
        // enough and no real time passes.
        qvtest::FakeTimerService timers(_f->clock);
        ScriptedTitles titles;
        // The last argument is empty, which means a new link and not an edit. Reading the
        // clipboard is allowed, but there is no text in it.
        app::LinkItemSheetState sheet({.timers = timers,
                                       .fetchTitle = titles.fetch(),
                                       .clipboardText = []() { return std::optional<QString>(); },
                                       .clipboardAutoRead = []() { return true; }},
                                      std::nullopt);
        sheet.start();
        QVERIFY(!sheet.clipboardHasText());

        // Typing on within 700 ms starts the wait again; a pause fetches once.
        sheet.editUrl(s("exa"));
        timers.advance(std::chrono::milliseconds(500));
        sheet.editUrl(s("example.com"));
        // By now 1199 ms have passed since the first keystroke but just 699 since the second. No
        // lookup yet shows that the second one restarted the wait; one more millisecond completes
        // the 700.
        timers.advance(std::chrono::milliseconds(699));
        QCOMPARE(titles.asked.size(), 0);
        timers.advance(std::chrono::milliseconds(1));
        // The host was typed without a scheme and is looked up with https in front.
        QCOMPARE(titles.asked, (QList<QUrl>{QUrl(s("https://example.com"))}));
        QVERIFY(sheet.loading());

        // The address changes while the first fetch runs: the first answer is ignored.
        sheet.editUrl(s("example.org"));
        timers.advance(std::chrono::milliseconds(700));
        // The second lookup starts although the first has not been answered, so two are open at
        // this point.
        QCOMPARE(titles.asked.size(), 2);
        titles.answer(0, s("Old page"));
        QTRY_VERIFY(titles.pending[0]->future().isFinished());
        // The late answer has to be delivered before the title is checked. Without this the title
        // would be empty simply because nothing had arrived yet.
        QCoreApplication::processEvents();
        QVERIFY(sheet.title().isEmpty());
        // The ignored answer must not end the loading state, since the newer lookup is still
        // running.
        QVERIFY(sheet.loading());
        titles.answer(1, s("Example"));
        QTRY_COMPARE(sheet.title(), s("Example"));
        QVERIFY(!sheet.loading());

        // A changed address clears the automatic title at once.
        sheet.editUrl(s("example.net"));
        QVERIFY(sheet.title().isEmpty());

        // A typed title is kept when the lookup answers.
        timers.advance(std::chrono::milliseconds(700));
        QCOMPARE(titles.asked.size(), 3);
        // The title is typed while the third lookup is open, so its answer arrives for a field
        // that already belongs to the user.
        sheet.editTitle(s("M"));
        titles.answer(2, s("Fetched"));
        QTRY_VERIFY(!sheet.loading());
        QCOMPARE(sheet.title(), s("M"));
        sheet.editUrl(s("example.net/x"));
        // A typed title survives a change of address, unlike the automatic one before it. It also
        // makes a lookup pointless, so the count stays at 3 after the full wait.
        QCOMPARE(sheet.title(), s("M"));
        timers.advance(std::chrono::milliseconds(700));
        QCOMPARE(titles.asked.size(), 3);

        // The result keeps the address as it was typed; the scheme added for the lookup doesn't
        // appear in it.
        QCOMPARE(sheet.result(), std::optional<LinkItem>(LinkItem(s("example.net/x"), s("M"))));
        sheet.editUrl(s("   "));
        // An address of nothing but spaces counts as empty. The sheet then reports an error and
        // gives no result.
        QCOMPARE(sheet.validateUrl(), std::optional<QString>(s("*")));
        QCOMPARE(sheet.result(), std::nullopt);
    }

    void linkSheetClipboard_data()
    {
        // An empty expected address means that the clipboard's text was not taken over.
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("autoRead");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("url");
        // The spaces around the address are trimmed before it is filled in.
        QTest::newRow("site address") << s(" https://example.com/a ") << true << false << s("https://example.com/a");
        QTest::newRow("bare host") << s("example.com") << true << false << s("example.com");
        QTest::newRow("reading not allowed") << s("https://example.com") << false << false << QString();
        // Contains a valid host name, but the part before the @ makes it a mail address, which is
        // not offered as a link.
        QTest::newRow("an e-mail address") << s("me@example.com") << true << false << QString();
        QTest::newRow("another scheme") << s("ftp://example.com") << true << false << QString();
        // The sheet opens on an existing link, so its address stays even though the clipboard
        // holds a usable one and may be read.
        QTest::newRow("editing a link") << s("https://example.com") << true << true << s("https://old.example");
    }
    void linkSheetClipboard()
    {
        QFETCH(QString, clip);
        QFETCH(bool, autoRead);
        QFETCH(bool, editing);
        QFETCH(QString, url);
        qvtest::FakeTimerService timers(_f->clock);
        ScriptedTitles titles;
        app::LinkItemSheetState sheet({.timers = timers,
                                       .fetchTitle = titles.fetch(),
                                       .clipboardText = [clip]() { return std::optional<QString>(clip); },
                                       .clipboardAutoRead = [autoRead]() { return autoRead; }},
                                      editing ? std::optional<LinkItem>(LinkItem(s("https://old.example")))
                                              : std::nullopt);
        sheet.start();
        // True in every row, including those where the text is unsuitable or may not be read on
        // its own. Having text and filling it in are separate questions.
        QVERIFY(sheet.clipboardHasText());
        // The lookup expectation after this needs both an address and a new link. The row that
        // edits a link has an address too, but starts no lookup.
        QCOMPARE(sheet.url(), url);
        // A filled address is looked up at once, without the wait.
        QCOMPARE(titles.asked.size(), !url.isEmpty() && !editing ? 1 : 0);
    }

    void linkListEditorAndBlock()
    {
        FieldText field;
        field.box.setPlainText(s("- [A](https://a.example)"));
        // The answer has spaces around and inside the address and square brackets in the title,
        // all of which would break the Markdown form of a link.
        std::optional<LinkItem> answer = LinkItem(s(" https://b.example/x y "), s("B [1]"));
        app::VaultLinkListEditorState editor(field.controller, [&](const std::optional<LinkItem>&) {
            return QtFuture::makeReadyFuture(answer);
        });
        await(editor.add());
        // The outer spaces are trimmed, the inner one is percent-encoded and the brackets become
        // round ones, so the stored line can be parsed again as one link.
        QCOMPARE(field.controller.text(), s("- [A](https://a.example)\n- [B (1)](https://b.example/x%20y)"));
        editor.reorder(1, 0);
        // After moving the second link to the front, the item itself holds the encoded address,
        // not just the text.
        QCOMPARE(editor.items().first().url(), s("https://b.example/x%20y"));

        // These links have no titles. They are written back as plain addresses after the reorder,
        // without an empty title being added.
        const VaultRecord links = rec("l", "links", fields({{"items", "- https://a.example\n- https://www.b.example"}}));
        await(_store->upsert(links));
        app::VaultLinkListBlockState block({*_store, _f->clock}, links, s("items"));
        block.reorder(1, 0);
        await(block.lastWrite());
        QCOMPARE(stored(s("l")).fields().value(s("items")), s("- https://www.b.example\n- https://a.example"));
        QCOMPARE(app::linkDisplayTitle(block.items().first()), s("b.example"));
    }

    void linkBlockOpensThroughTheGate()
    {
        qvtest::ScreenWindow window;
        const VaultRecord links = rec("l", "links", fields({{"items", "- [Site](example.com)"}}));
        // Built as a widget this time, so that a real click goes through the row to the opening of
        // the link.
        auto* block = new app::VaultLinkListBlock({*_store, _f->clock}, links, s("items"), window.widget.get());
        window.layout()->addWidget(block);
        auto* row = block->findChild<mosswick::SettingsListRow*>(QStringLiteral("linkRow"));
        QVERIFY(row);
        // The tooltip shows the address as it is stored, while the launched one has been completed
        // with a scheme.
        QCOMPARE(row->toolTip(), s("example.com"));
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_COMPARE(window.launched, (QStringList{s("https://example.com")}));
    }

    // -- The card's rows and texts

    void cardRows()
    {
        const auto t = english();
        const VaultRecord card =
            rec("k", "card-details", fields({{"holder", "A"}, {"pan", "4111 1111 1111 1111"}, {"cvv", "123"}}));
        // Nothing asks for secrets to be revealed here, so they come masked.
        QList<VaultCardRow> rows = app::vaultRecordCardRows(card, {.texts = *t, .localeName = s("en")});
        QCOMPARE(keysOf(rows), (QStringList{s("holder"), s("pan"), s("cvv")}));
        // A masked card number keeps its last four digits so that the card can be recognised.
        // Copying still gives the whole number, since masking affects just the shown text.
        QCOMPARE(rows[1].shown, s("•••• 1111"));
        QCOMPARE(rows[1].copyValue, s("4111 1111 1111 1111"));
        QVERIFY(rows[1].secret);
        // Three digits become six dots, so the mask doesn't give away the length of the value.
        QCOMPARE(rows[2].shown, s("••••••"));
        rows = app::vaultRecordCardRows(card, {.texts = *t, .localeName = s("en"), .reveal = true});
        QCOMPARE(rows[1].shown, s("4111 1111 1111 1111"));
        // This number has just three digits. Showing its tail would reveal all of it, so it is
        // masked completely.
        QCOMPARE(app::maskedVaultValue(s("pan"), s("1-2-3")), s("••••••"));

        // A passkey shows no id, handle or index, nor names equal to others.
        const VaultRecord passkey =
            rec("p", "passkey",
                fields({{"rpId", "example.com"}, {"rpName", "example.com"}, {"userName", "al"},
                        {"userDisplayName", "al"}, {"userHandle", "aGFuZGxl"}, {"credentialId", "Y3JlZA"},
                        {"keyIndex", "3"}}));
        QCOMPARE(keysOf(app::vaultRecordCardRows(passkey, {.texts = *t, .localeName = s("en")})),
                 (QStringList{s("rpId"), s("userName")}));
        // With no secret among the shown values there is nothing on this card to reveal.
        QVERIFY(!app::vaultRecordHasSecretValues(passkey));
        QVERIFY(app::vaultRecordRenameStyleEdit(passkey));

        // A stored year-month-day date shows and copies in the compact local form.
        const VaultRecord person = rec("x", "personal-data", fields({{"name", "A"}, {"birthdate", "1999-12-31"}}));
        rows = app::vaultRecordCardRows(person, {.texts = *t, .localeName = s("en")});
        // Index 1 is the birth date, after the name. The shown and the copied text both follow the
        // locale, so 1999-12-31 becomes 12/31/1999 in English and has dots and the day first in
        // German.
        QCOMPARE(rows[1].shown, s("12/31/1999"));
        QCOMPARE(rows[1].copyValue, s("12/31/1999"));
        QCOMPARE(app::vaultRecordCardRows(person, {.texts = *t, .localeName = s("de")})[1].shown, s("31.12.1999"));

        // A site that looks like a link is a link row; the modified row only when asked.
        const VaultRecord login = rec("g", "login-password", fields({{"site", "example.com"}, {"password", "pw"}}));
        rows = app::vaultRecordCardRows(login, {.texts = *t, .localeName = s("en"), .showModified = true});
        // The kind decides how a row acts when tapped. The site turns into a link row without
        // being stored as a link, and the modified row is appended last.
        QCOMPARE(rows.first().kind, VaultCardRow::Kind::link);
        QCOMPARE(rows.last().kind, VaultCardRow::Kind::modified);
        QCOMPARE(rows.last().label, s("Last modified"));
    }

    void modifiedTime()
    {
        // Built as local time, so the expected 14:07 holds in whatever time zone the tests run.
        const QDateTime at(QDate(2021, 3, 5), QTime(14, 7), Qt::LocalTime);
        // The date follows the language, while the time has 24 hours in both.
        QCOMPARE(app::vaultModifiedTime(s("en"), at), s("Mar 5, 2021 14:07"));
        QCOMPARE(app::vaultModifiedTime(s("de"), at), s("5. März 2021 14:07"));
    }

    void openValueTexts()
    {
        const auto t = english();
        // The title shares the word "mail" with the site and with the password, which is what
        // separates the cases below.
        const VaultRecord login =
            rec("Mail", "login-password", fields({{"site", "mail.example"}, {"login", "alice"}, {"password", "mailpw"}}));
        QCOMPARE(app::vaultRecordOpenFieldLabel(login), std::optional<QString>(s("mail.example")));
        // The query is trimmed and compared without regard to case, so " ALI " finds the login
        // "alice".
        QCOMPARE(app::vaultRecordMatchSnippet(login, s(" ALI ")), std::optional<QString>(s("alice")));
        QCOMPARE(app::vaultRecordMatchSnippet(login, s("mail")), std::nullopt); // the title shows it
        QCOMPARE(app::vaultRecordMatchSnippet(login, s("mailpw")), std::nullopt); // secrets are never searched
        // A query of spaces alone is empty after trimming and matches nothing, rather than
        // matching every field.
        QCOMPARE(app::vaultRecordMatchSnippet(login, s("  ")), std::nullopt);
        const VaultRecord note = rec("n", "text-note", fields({{"text", "\n**Bold** start\nsecond"}}));
        // The leading blank line is skipped, the Markdown marks are removed and the text ends with
        // its first line.
        QCOMPARE(app::vaultRecordOpenFieldLabel(note), std::optional<QString>(s("Bold start")));
        // The field names are listed without their values, so naming the password field here
        // reveals nothing.
        QCOMPARE(app::vaultRecordRequestFieldsLabel(*t, login), s("Website · Login · Password"));
        // A kind the app doesn't know has no label, even though the record has a field.
        QCOMPARE(app::vaultRecordOpenFieldLabel(rec("u", "unknown", fields({{"a", "b"}}))), std::nullopt);
    }

    // -- The card following the store

    void cardFollowsTheStore()
    {
        const VaultRecord login = rec("g", "login-password", fields({{"login", "a"}, {"password", "pw"}}));
        await(_store->upsert(login));
        app::VaultRecordCardState card(*_store, login);
        // Both spies are attached before start(), so no signal sent from then on can be missed.
        QSignalSpy changed(&card, &app::VaultRecordCardState::recordChanged);
        QSignalSpy closed(&card, &app::VaultRecordCardState::closeRequested);
        card.start();

        // Edited elsewhere: the card shows the new values.
        await(_store->upsert(login.copyWith({.fields = fields({{"login", "b"}, {"password", "pw"}})})));
        // The store's write is finished by now, but the card reloads on its own schedule, so its
        // record is polled.
        QTRY_COMPARE(card.record().fields().value(s("login")), s("b"));

        // Two loads overlap: only the newer one counts.
        QFuture<void> older = card.load();
        QFuture<void> newer = card.load();
        await(older);
        await(newer);
        // Both futures complete, including the one that was overtaken. An outdated load must not
        // be taken for a missing record, which would close the card.
        QCOMPARE(closed.count(), 0);

        // Deleted elsewhere: the card closes.
        await(_store->deleteRecord(s("g")));
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(card.closed());
        // At least one, not an exact number: how often the card reloads for an edit is left open
        // here.
        QVERIFY(changed.count() >= 1);
    }

    void cardView()
    {
        qvtest::ScreenWindow window;
        const VaultRecord card = rec("k", "card-details", fields({{"pan", "4111 1111 1111 1111"}}));
        await(_store->upsert(card));
        auto* view = new app::VaultRecordCard({*_store, _f->clock}, card, window.widget.get());
        window.layout()->addWidget(view);
        // Looks for the visible row on every call. The card rebuilds its rows, so a pointer kept
        // from an earlier call could refer to a deleted widget.
        auto panRow = [view]() {
            for (auto* row : view->findChildren<mosswick::SettingsListRow*>(QStringLiteral("vaultCardRow"))) {
                if (row->property("fieldKey").toString() == u"pan" && row->isVisible()) {
                    return row;
                }
            }
            // The cast gives this return the same type as the one in the loop. A lambda without a
            // stated return type can't deduce one from a bare nullptr.
            return static_cast<mosswick::SettingsListRow*>(nullptr);
        };
        // The shown value of the row (the card is rebuilt on every change).
        auto panValue = [&panRow]() {
            auto* row = panRow();
            // While no row is visible the result is empty, so the polling comparisons try again
            // instead of following a null pointer.
            return row ? row->options().value : std::optional<QString>();
        };
        QTRY_COMPARE(panValue(), std::optional<QString>(s("•••• 1111")));
        // A screen reader announces the accessible name, so not even the four digits visible on
        // screen may appear in it.
        QVERIFY(!panRow()->accessibleName().contains(s("1111")));

        // A tap copies the whole number through the secret clipboard, even while masked.
        QTest::mouseClick(panRow(), Qt::LeftButton);
        QClipboard* system = QGuiApplication::clipboard();
        QCOMPARE(system->text(), s("4111 1111 1111 1111"));
        // Beside the text, the clipboard data carries an extra format that marks it as a secret
        // for programs that honour the hint.
        QVERIFY(system->mimeData()->hasFormat(QString::fromLatin1(app::kPasswordManagerHint)));
        QVERIFY(app::SecretClipboard::of(view).pending());

        // Show reveals it; the chip then says Hide.
        auto* reveal = view->findChild<mosswick::AppActionChip*>(QStringLiteral("vaultCardReveal"));
        QVERIFY(reveal);
        QCOMPARE(reveal->accessibleName(), s("Show"));
        QTest::mouseClick(reveal, Qt::LeftButton);
        QTRY_COMPARE(panValue(), std::optional<QString>(s("4111 1111 1111 1111")));
        // Searches again among the visible chips, since the rebuild may have replaced the chip
        // that was clicked.
        auto shownChip = [view](const QString& name) {
            for (auto* chip : view->findChildren<mosswick::AppActionChip*>(name)) {
                if (chip->isVisible()) {
                    return chip->accessibleName();
                }
            }
            return QString();
        };
        QCOMPARE(shownChip(QStringLiteral("vaultCardReveal")), s("Hide"));
        QCOMPARE(shownChip(QStringLiteral("vaultCardEdit")), s("Edit"));

        // Edited in the store: the card updates in place, still revealed.
        await(_store->upsert(card.copyWith({.fields = fields({{"pan", "5500 0000 0000 0004"}})})));
        QTRY_COMPARE(panValue(), std::optional<QString>(s("5500 0000 0000 0004")));
    }

    void notePreview_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("clipped");
        // The limit lies at eight lines: eight are shown in full and the ninth causes the cut.
        QTest::newRow("30 lines") << 30 << s("line %1") << true;
        QTest::newRow("8 lines") << 8 << s("line %1") << false;
        QTest::newRow("9 lines") << 9 << s("line %1") << true;
        // Lines taller than a Latin letter still show eight to the preview.
        QTest::newRow("8 Arabic lines") << 8 << s("السطر %1 من الملاحظة") << false;
        QTest::newRow("30 Arabic lines") << 30 << s("السطر %1 من الملاحظة") << true;
        // Markup must not change the outcome: eight lines with a bold word still fit.
        QTest::newRow("8 lines with a bold word") << 8 << s("line %1 of the **note**") << false;
    }
    void notePreview()
    {
        QFETCH(int, lines);
        QFETCH(QString, line);
        QFETCH(bool, clipped);
        qvtest::ScreenWindow window;
        QStringList text;
        for (int i = 1; i <= lines; ++i) {
            text << line.arg(i);
        }
        int taps = 0;
        auto* preview = new app::VaultNotePreview(text.join(QLatin1Char('\n')), [&taps]() { ++taps; }, window.widget.get());
        window.layout()->addWidget(preview);
        // The stretch takes up the spare height of the window. Otherwise the layout could enlarge
        // the preview and the heights measured below would mean nothing.
        window.layout()->addStretch(1);
        auto* body = preview->findChild<QWidget*>(QStringLiteral("vaultNoteText"));
        QVERIFY(body);
        // Once the text is placed at its inset (at its natural height unless cut).
        QTRY_COMPARE(body->pos(), QPoint(16, 12));
        // The button for the full text and the effect on the body both depend on this state, so
        // all three must agree.
        QCOMPARE(preview->clipped(), clipped);
        QCOMPARE(preview->showFull()->isVisible(), clipped);
        QCOMPARE(body->graphicsEffect() != nullptr, clipped);
        if (clipped) {
            // One pixel of difference is allowed for rounding.
            QVERIFY(std::abs(body->height() - preview->maxHeight()) <= 1);
        }
        // The whole preview reacts to a tap, whether or not its text is cut.
        QTest::mouseClick(preview, Qt::LeftButton);
        QCOMPARE(taps, 1);
    }
};

QV_TEST_CLASS(VaultCardTest)

#include "vault_card_test.moc"
