/*
 * Shows the vault's record editor and its custom field sheet in a test window, works them by keys,
 * clicks and direct calls, and checks the widgets, the stored records and the answers they give
 * back. Most cases go through one helper that makes a new window, puts the editor services on it,
 * asks for a sheet and waits until it is visible. The sheet's answer arrives in a future kept
 * beside the window. A store and shortcut owners are made before each run and taken down after the
 * window that was built on them.
 */
#include "app/models/stored_time.h"
#include "app/services/shortcut_owners.h"
#include "app/services/vault_store.h"
#include "app/ui/composer/composer_format_toolbar.h"
#include "app/ui/secret_clipboard.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "tests/app/store_test_support.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/app_form.h"
#include "mosswick/src/choice_fields.h"
#include "mosswick/src/sheet_host.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using app::VaultRecord;
using app::VaultRecordSheet;
using qvtest::await;

namespace {

using qvtest::s;

// Stands for a record that was saved earlier, so the editor opens on existing data instead of a
// blank form. The password is the one value a case chooses; the rest is fixed.
VaultRecord login(const char* password)
{
    return VaultRecord(VaultRecord::Init{
        .id = s("r1"),
        .kind = s("login-password"),
        .title = s("Mail"),
        .fields = {{s("login"), s("me")}, {s("password"), s(password)}},
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(2000, "u"),
    });
}

} // namespace

// The record editor on screen: how it is shown, its secret fields, its formatters,
// the toolbar of a note's body and the question on leaving.
class VaultRecordSheetTest : public QObject
{
    Q_OBJECT

    qvtest::StateFixture _f;
    // Handed to the store in init(), so it is declared before it: members are destroyed in reverse
    // order, and the store goes first.
    qvtest::RecordingVaultArchive _archive;
    std::unique_ptr<app::VaultStore> _store;
    std::unique_ptr<app::ShortcutOwners> _chord;
    std::unique_ptr<qvtest::ScreenWindow> _win;
    // Two layers of "nothing": the outer optional is empty until open() has run, the inner one is
    // what the sheet answers when it ends without an id.
    std::optional<QFuture<std::optional<QString>>> _result;

    // Shows the editor for a kind, blank or on an existing record, and returns it once it is on
    // screen. A second call in the same test replaces the window, so a sheet or line edit from the
    // first call must not be touched afterwards.
    VaultRecordSheet& open(const QString& kind, std::optional<VaultRecord> existing = {}, int width = 400)
    {
        _win = std::make_unique<qvtest::ScreenWindow>(width);
        new app::VaultEditorServices(_win->widget.get(), *_store, *_chord, _f.clock);
        _result = app::showVaultRecordSheet(_win->widget.get(), kind, {std::move(existing), std::nullopt, {}});
        VaultRecordSheet* sheet = nullptr;
        // The sheet is looked up afresh on each poll, because it may be made and shown only after
        // events have run. The lambda writes the outer pointer, which is what the assertion below
        // looks at.
        [[maybe_unused]] const bool found = qvtest::waitUntil([&]() {
            sheet = _win->widget->findChild<VaultRecordSheet*>();
            return sheet && sheet->isVisible();
        });
        Q_ASSERT(sheet);
        return *sheet;
    }
    // Null when the editor of that key is not a single line, as with a note's body, which is a
    // QPlainTextEdit; callers that need that one cast it themselves.
    [[nodiscard]] QLineEdit* line(VaultRecordSheet& sheet, const char* key) const
    {
        return qobject_cast<QLineEdit*>(sheet.editorOf(s(key)));
    }

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // rows do not see each other's records. The two callbacks do nothing here.
    void init()
    {
        _store = std::make_unique<app::VaultStore>(
            _f.scope, *_f.storage, _f.flags, _archive, _f.clock, [](const QString&) {}, [](const QString&) {});
        _chord = std::make_unique<app::ShortcutOwners>();
    }
    // The order matters: the window holds services built on the store and the shortcut owners, so
    // it goes before both.
    void cleanup()
    {
        _result.reset();
        _win.reset();
        _store.reset();
        _chord.reset();
    }

    // The two checklist rows sit on either side of the width limit: at 600 it is not a page route,
    // at 599 it is. A note is a page at 600 already.
    void presentation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("page");
        QTest::newRow("login") << s("login-password") << 600 << false;
        QTest::newRow("note at 600") << s("text-note") << 600 << true;
        QTest::newRow("checklist at 600") << s("checklist") << 600 << false;
        QTest::newRow("checklist at 599") << s("checklist") << 599 << true;
    }
    void presentation()
    {
        QFETCH(QString, kind);
        QFETCH(int, width);
        QFETCH(bool, page);
        VaultRecordSheet& sheet = open(kind, std::nullopt, width);
        // The cast gives null for a route of another type, so the comparison reads "is a page
        // route".
        QCOMPARE(qobject_cast<mosswick::PageRoute*>(mosswick::Route::of(&sheet)) != nullptr, page);
        // This answer follows the kind and not the width: a checklist at 600 counts as full page
        // although its route is not a PageRoute.
        QCOMPARE(sheet.isFullPage(), kind != s("login-password"));
    }

    // Runs the same field through both states, new and stored. The second open() destroys the
    // first window, so nothing of the new record's sheet is used after it.
    void secretFields()
    {
        // Typed in clear in a new record, with the input hints of a secret.
        VaultRecordSheet& fresh = open(s("login-password"));
        QLineEdit* typed = line(fresh, "password");
        QVERIFY(typed);
        QCOMPARE(typed->echoMode(), QLineEdit::Normal);
        QVERIFY(typed->inputMethodHints().testFlag(Qt::ImhSensitiveData));
        QVERIFY(typed->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
        // Asks the window which child has its focus, which does not depend on the window being the
        // active one. Polled, since the focus may arrive after the sheet is visible.
        QTRY_VERIFY_WITH_TIMEOUT(fresh.window()->focusWidget() == fresh.titleEdit(), 5000);

        // Hidden when reopened, with the show button; nothing of it is read aloud.
        VaultRecordSheet& stored = open(s("login-password"), login("hunter2"));
        QLineEdit* hidden = line(stored, "password");
        QCOMPARE(hidden->echoMode(), QLineEdit::Password);
        QVERIFY(hidden->inputMethodHints().testFlag(Qt::ImhHiddenText));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(hidden);
        QVERIFY(face);
        QVERIFY(!face->text(QAccessible::Value).contains(s("hunter2")));
        QVERIFY(!face->text(QAccessible::Name).contains(s("hunter2")));
        auto* reveal = stored.findChild<QWidget*>(s("vaultReveal-password"));
        QVERIFY(reveal);
        QCOMPARE(reveal->toolTip(), _win->texts()->vaultShowValue());
        QTest::mouseClick(reveal, Qt::LeftButton);
        // The editor is fetched by its key again instead of reusing the earlier pointer, so the
        // check holds even if revealing swaps the widget.
        QTRY_COMPARE_WITH_TIMEOUT(line(stored, "password")->echoMode(), QLineEdit::Normal, 5000);
        QLineEdit* shown = line(stored, "password");
        QCOMPARE(shown->text(), s("hunter2"));
        // Unlike a new record, a stored one must not put the focus on its title.
        QVERIFY(stored.window()->focusWidget() != stored.titleEdit());
        // A copy of it goes through the secret clipboard.
        shown->setFocus();
        shown->selectAll();
        QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
        // The clipboard holds the plain text either way; the pending state checked next is what
        // tells a secret copy from an ordinary one.
        QCOMPARE(QGuiApplication::clipboard()->text(), s("hunter2"));
        QVERIFY(app::SecretClipboard::of(&stored).pending());
    }

    void cardNumberTyped()
    {
        VaultRecordSheet& sheet = open(s("card-details"));
        QLineEdit* pan = line(sheet, "pan");
        pan->setFocus();
        QTest::keyClicks(pan, s("4111111111111111"));
        // Sixteen digits become nineteen characters, a space after each group of four, and the
        // cursor has to end behind the last one.
        QCOMPARE(pan->text(), s("4111 1111 1111 1111"));
        QCOMPARE(pan->cursorPosition(), pan->text().size());
        // The sheet's state holds the text with its spaces, exactly as shown.
        QCOMPARE(sheet.state().text(s("pan")), pan->text());
        // Backspace over the space before the fifth digit puts it back.
        pan->setCursorPosition(5);
        // Position 5 is just behind the first space, at index 4. The key takes the space, the
        // formatter restores it, and the cursor stays in front of it at 4.
        QTest::keyClick(pan, Qt::Key_Backspace);
        QCOMPARE(pan->text(), s("4111 1111 1111 1111"));
        QCOMPARE(pan->cursorPosition(), 4);

        QLineEdit* exp = line(sheet, "exp");
        exp->setFocus();
        QTest::keyClicks(exp, s("12289"));
        // The slash comes in after the second digit, and the fifth digit typed is dropped.
        QCOMPARE(exp->text(), s("12/28"));
    }

    void savedFromTheView()
    {
        VaultRecordSheet& sheet = open(s("login-password"));
        QTest::keyClicks(sheet.titleEdit(), s("Mail"));
        QTest::keyClicks(line(sheet, "password"), s("pw"));
        // Saves through the shortcut owners, without the sheet's button; the result must be true,
        // meaning the call was taken up.
        QVERIFY(_chord->trigger());
        const std::optional<QString> id = await(*_result);
        QVERIFY(id);
        // Read back from the store, so the check covers what was kept and not just the id the
        // sheet answered.
        const QList<VaultRecord> records = await(_store->records());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fields().value(s("password")), s("pw"));
    }

    void noteToolbarFollowsTheSelection()
    {
        VaultRecordSheet& sheet = open(s("text-note"));
        auto* body = qobject_cast<QPlainTextEdit*>(sheet.editorOf(s("text")));
        QVERIFY(body);
        // A new note puts the cursor into its body.
        QTRY_VERIFY_WITH_TIMEOUT(sheet.window()->focusWidget() == body, 5000);
        body->setPlainText(s("one word here"));
        QTextCursor cursor = body->textCursor();
        // Positions 4 to 8 of "one word here" hold "word". The first call moves the anchor along,
        // the second leaves it at 4 and so makes the selection.
        cursor.setPosition(4);
        cursor.setPosition(8, QTextCursor::KeepAnchor);
        // textCursor() returns a copy; changes to it reach the editor only when it is set back.
        body->setTextCursor(cursor);
        QTRY_VERIFY_WITH_TIMEOUT(sheet.formatToolbar() != nullptr, 5000);
        cursor.clearSelection();
        body->setTextCursor(cursor);
        QTRY_VERIFY_WITH_TIMEOUT(sheet.formatToolbar() == nullptr, 5000);
    }

    // Right to left, a note's body starts on the right, whatever its text.
    void noteBodyFollowsTheWindowsDirection_data()
    {
        // The Latin row has text that would run left to right by itself, and the empty row has no
        // text to take a direction from.
        QTest::addColumn<QString>("text");
        QTest::newRow("arabic") << s("كلمة مرور الشبكة");
        QTest::newRow("latin") << s("cottage network");
        QTest::newRow("empty") << QString();
    }
    void noteBodyFollowsTheWindowsDirection()
    {
        QFETCH(QString, text);
        VaultRecordSheet& sheet = open(s("text-note"));
        // Set after the sheet is open, so the body has to follow a change and not just the
        // direction it was made with.
        sheet.window()->setLayoutDirection(Qt::RightToLeft);
        auto* body = qobject_cast<QPlainTextEdit*>(sheet.editorOf(s("text")));
        QVERIFY(body);
        body->setPlainText(text);
        QTextCursor start = body->textCursor();
        start.setPosition(0);
        body->setTextCursor(start);
        // With the cursor at position 0 its rectangle marks where the text starts. Comparing with
        // the middle of the viewport keeps margins out of the check.
        QTRY_VERIFY_WITH_TIMEOUT(body->cursorRect().x() > body->viewport()->width() / 2, 5000);
        sheet.window()->setLayoutDirection(Qt::LeftToRight);
        QTRY_VERIFY_WITH_TIMEOUT(body->cursorRect().x() < body->viewport()->width() / 2, 5000);
    }

    // Asks for the sheet directly instead of through open(), as it is a sheet of its own with its
    // own answer type.
    void customFieldSheet()
    {
        _win = std::make_unique<qvtest::ScreenWindow>(400);
        auto answer = app::showVaultCustomFieldSheet(_win->widget.get(), std::nullopt);
        QLineEdit* name = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((name = _win->widget->findChild<QLineEdit*>(s("customFieldName"))), 5000);
        auto* type = _win->widget->findChild<mosswick::AppSelectField*>(s("customFieldType"));
        QVERIFY(type);
        // A new field is a secret at first, and has nothing to remove.
        QCOMPARE(type->box()->shownText(), _win->texts()->vaultCustomTypeSecret());
        QVERIFY(!_win->widget->findChild<QWidget*>(s("customFieldRemove")));
        auto* form = _win->widget->findChild<mosswick::AppForm*>();
        QVERIFY(form);
        name->setText(s("   "));
        (void)form->submit();
        // A name of three spaces is refused: the submit leaves the sheet open and the answer
        // pending.
        QVERIFY(!answer.isFinished());
        name->setText(s("  PIN "));
        (void)form->submit();
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 5000);
        const std::optional<app::VaultCustomFieldEdit> edit = answer.result();
        QVERIFY(edit && edit->options);
        // The name is trimmed on its way out, "  PIN " to "PIN".
        QCOMPARE(edit->options->label(), s("PIN"));
        QCOMPARE(edit->options->type(), app::VaultCustomFieldType::secret);

        // An existing field shows its name and type, and its removal.
        auto again = app::showVaultCustomFieldSheet(_win->widget.get(),
                                                    app::VaultFieldOptions(s("Note"), app::VaultCustomFieldType::text));
        // This sheet opens in the window the first one used; waiting for a visible button keeps
        // the click from coming too early.
        QWidget* remove = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((remove = _win->widget->findChild<QWidget*>(s("customFieldRemove"))) &&
                                     remove->isVisible(),
                                 5000);
        auto* removeButton = remove->findChild<QAbstractButton*>();
        QVERIFY(removeButton);
        removeButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 5000);
        // A removal is an answer with a value of its own, distinct from an empty optional.
        QCOMPARE(again.result(), std::optional(app::VaultCustomFieldEdit::removal()));
    }
};

QV_TEST_CLASS(VaultRecordSheetTest)

#include "vault_record_sheet_test.moc"
