/*
 * Checks the record editor of the vault in two layers. The first class feeds typed text to the
 * field formatters and date readers, which are plain functions and small value types. The second
 * drives VaultRecordSheetState as the form would: open() or reopen() starts an editor, type()
 * edits a field, saveAndClose() saves, and stored() reads back what reached the store. Its init()
 * builds a new store, shortcut registry and fixture for each run, so the slots don't see each
 * other's records. Results are taken from the editor's marks, its signals and the stored records.
 */
#include "app/models/stored_time.h"
#include "app/services/shortcut_owners.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_field_formats.h"
#include "app/ui/vault/vault_record_sheet_state.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using app::VaultEditorPresentation;
using app::VaultFieldMark;
using app::VaultRecord;
using app::VaultRecordSheetState;
using mosswick::TextEditValue;
using qvtest::await;

namespace {

using qvtest::s;

// A collapsed selection: base and extent are the same position, counted in characters from the
// start of the text.
TextEditValue caret(const QString& text, qsizetype at)
{
    return TextEditValue{text, at, at};
}

// The value a text field holds right after typing or pasting at its end.
TextEditValue atEnd(const QString& text)
{
    return caret(text, text.size());
}

// The id is fixed, so a second record made here replaces the first one in the store. Tags,
// favourite, folder and two different times are filled in so that an edit that loses one of them
// shows up.
VaultRecord rec(const char* kind, app::VaultFieldMap fields, app::VaultFieldOptionsMap options = {},
                const char* title = "Stored")
{
    return VaultRecord(VaultRecord::Init{
        .id = s("r1"),
        .kind = s(kind),
        .title = s(title),
        .fields = std::move(fields),
        .fieldOptions = std::move(options),
        .tags = {s("t")},
        .favorite = true,
        .folder = s("f1"),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(2000, "u"),
    });
}

} // namespace

// The formatters and date readers of record fields.
class VaultFieldFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row sends the same typed text through both formatters. The card number keeps up to 19
    // digits in groups of four, the expiry the first four digits.
    void cardNumberAndExpiry_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pan");
        QTest::addColumn<QString>("exp");
        // The hyphens are dropped like the spaces, and the 20th digit, the 0, is cut. The expiry
        // keeps 1234 and shows 12/34.
        QTest::newRow("hyphens and spaces, 20 digits") << s("1234-5678 9012-3456 7890") << s("1234 5678 9012 3456 789")
                                                       << s("12/34");
        QTest::newRow("ten digits") << s("1234567890") << s("1234 5678 90") << s("12/34");
        QTest::newRow("one") << s("1") << s("1") << s("1");
        // The slash comes with the third digit; one or two digits stand without it.
        QTest::newRow("three") << s("123") << s("123") << s("12/3");
        QTest::newRow("slash typed") << s("12/345") << s("1234 5") << s("12/34");
        QTest::newRow("no digits") << s("ab-") << QString() << QString();
        // Just the ASCII digits 0 to 9 count. A test for Unicode digits would let these four
        // through.
        QTest::newRow("arabic-indic digits are no digits") << s("١٢٣٤") << QString() << QString();
    }
    void cardNumberAndExpiry()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pan);
        QFETCH(QString, exp);
        QCOMPARE(app::formatVaultPan(typed), pan);
        QCOMPARE(app::formatVaultExp(typed), exp);
        // The display function picks the formatter by the field key; a key without one, such as
        // holder, returns the text unchanged.
        QCOMPARE(app::vaultFieldDisplayValue(s("pan"), typed), pan);
        QCOMPARE(app::vaultFieldDisplayValue(s("exp"), typed), exp);
        QCOMPARE(app::vaultFieldDisplayValue(s("holder"), typed), typed);
    }

    // Feeds each key into the text shown so far, as a real field does, so the formatter has to
    // cope with its own slash. 12 plus 2 arrives as 122 and becomes 12/2; the fifth digit, 9, is
    // dropped and 12/28 stays. The caret has to end up behind the last character each time.
    void expiryTypedKeyByKey()
    {
        TextEditValue shown;
        QStringList seen;
        for (const char* key : {"1", "2", "2", "8", "9"}) {
            const TextEditValue typed = atEnd(shown.text + s(key));
            shown = app::VaultExpInputFormatter::formatEditUpdate(shown, typed);
            QCOMPARE(shown.base, shown.text.size());
            QCOMPARE(shown.extent, shown.base);
            seen << shown.text;
        }
        QCOMPARE(seen, (QStringList{s("1"), s("12"), s("12/2"), s("12/28"), s("12/28")}));
    }

    // The caret is kept by counting the digits before it, not by its character position, since
    // regrouping moves the spaces.
    void caretStaysAfterTheSameDigit_data()
    {
        QTest::addColumn<TextEditValue>("typed");
        QTest::addColumn<TextEditValue>("shown");
        // Backspace over the space before the fifth digit: the space comes back.
        QTest::newRow("space before the 5th deleted") << caret(s("12345678"), 4) << caret(s("1234 5678"), 4);
        // The new 9 is the third digit, so the caret stays at 3 while the digits after it regroup
        // to 1293 4567 8.
        QTest::newRow("digit typed in the middle") << caret(s("12934 5678"), 3) << caret(s("1293 4567 8"), 3);
        // Five digits stand before the caret. In 1234 5567 8 the fifth digit comes after a space,
        // so position 5 becomes 6.
        QTest::newRow("digit typed before a space") << caret(s("12345 5678"), 5) << caret(s("1234 5567 8"), 6);
        QTest::newRow("sixteen digits") << atEnd(s("4111111111111111")) << atEnd(s("4111 1111 1111 1111"));
        QTest::newRow("25 digits pasted") << atEnd(s("1234567890123456789012345"))
                                          << atEnd(s("1234 5678 9012 3456 789"));
        // The x is dropped and no digit stands before the caret, so it goes back to 0.
        QTest::newRow("caret at the start") << caret(s("x1234"), 1) << caret(s("1234"), 0);
        // A position beyond the text is limited to its end, here 4.
        QTest::newRow("caret past the end") << caret(s("1234"), 40) << caret(s("1234"), 4);
        // 20 digits are cut to 19, and with four spaces the text is 23 characters long. The caret
        // goes to that end.
        QTest::newRow("digits dropped past 19") << caret(s("12345678901234567890"), 20)
                                                << atEnd(s("1234 5678 9012 3456 789"));
        // A position of -1 means the field has no selection; the result still gets a valid caret,
        // at 0.
        QTest::newRow("no selection") << TextEditValue{s("1234"), -1, -1} << caret(s("1234"), 0);
    }
    void caretStaysAfterTheSameDigit()
    {
        QFETCH(TextEditValue, typed);
        QFETCH(TextEditValue, shown);
        // The previous value is empty in each row, so the result has to come from the typed value
        // alone.
        QCOMPARE(app::VaultPanInputFormatter::formatEditUpdate(TextEditValue{}, typed), shown);
        // The lookup returns a plain function pointer, and null for a field that is typed without
        // formatting.
        QVERIFY(app::vaultFieldInputFormatter(s("pan")) == &app::VaultPanInputFormatter::formatEditUpdate);
        QVERIFY(app::vaultFieldInputFormatter(s("cvv")) == nullptr);
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // A code secret is stored in upper case without spaces, hyphens or the = padding, so the
        // same secret has one stored form however it was copied.
        QTest::newRow("code secret") << s("secret") << s(" jbsw y3dp-ehpk==") << s("JBSWY3DPEHPK");
        QTest::newRow("algorithm") << s("algorithm") << s("sha-256") << s("SHA256");
        // Just the outer spaces go. The grouping spaces belong to the stored form, as the
        // formatter shows it.
        QTest::newRow("card number keeps its spaces") << s("pan") << s(" 4111 1111 1111 1111 ")
                                                      << s("4111 1111 1111 1111");
        QTest::newRow("other trimmed") << s("login") << s("  a b  ") << s("a b");
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(app::vaultFieldStoreValue(key, typed), stored);
    }

    // The reader tries ISO, dots and the locale's form, here English. A text that has the right
    // shape but names no real day gives no date; it is not moved to a nearby day.
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date"); // invalid: none
        QTest::newRow("iso with spaces") << s(" 2024-02-29 ") << QDate(2024, 2, 29);
        QTest::newRow("no such leap day") << s("2023-02-29") << QDate();
        QTest::newRow("april 31") << s("2024-04-31") << QDate();
        // ISO needs two digits for the month, so this is not read as 29 February.
        QTest::newRow("short month") << s("2024-2-29") << QDate();
        // Dots put the day first even under the English locale: 5.3.2021 is 5 March.
        QTest::newRow("dots") << s("5.3.2021") << QDate(2021, 3, 5);
        QTest::newRow("dots, no such day") << s("31.04.2021") << QDate();
        // English puts the month first, so 3/5 is also 5 March here.
        QTest::newRow("english compact") << s("3/5/2021") << QDate(2021, 3, 5);
        QTest::newRow("english, no such day") << s("2/30/2021") << QDate();
        // The whole text has to match. A date followed by other words is free text.
        QTest::newRow("trailing text") << s("3/5/2021 x") << QDate();
        QTest::newRow("empty") << s("  ") << QDate();
        QTest::newRow("free text") << s("sometime in May") << QDate();
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        const app::VaultDateFormat english(s("en"));
        const std::optional<QDate> parsed = app::parseVaultDate(text, &english);
        // No result becomes an invalid QDate, which equals the invalid QDate of the rows without a
        // date.
        QCOMPARE(parsed.value_or(QDate()), date);
    }

    void isoTextAndLocaleForms()
    {
        // The year is padded to four digits, or the text would not be in the ISO form again.
        QCOMPARE(app::formatVaultIsoDate(QDate(987, 1, 7)), s("0987-01-07"));
        QCOMPARE(app::parseVaultIsoDate(s("2024-02-29")), std::optional<QDate>(QDate(2024, 2, 29)));
        // Without the locale's form only ISO and dots are read.
        QCOMPARE(app::parseVaultDate(s("3/5/2021"), nullptr), std::nullopt);

        const app::VaultDateFormat english(s("en"));
        // The help text shows padded parts, but format() writes 3/5/2021 without padding.
        QCOMPARE(english.helpText(), s("mm/dd/yyyy"));
        QCOMPARE(english.format(QDate(2021, 3, 5)), s("3/5/2021"));
        const app::VaultDateFormat german(s("de"));
        QCOMPARE(german.helpText(), s("dd.mm.yyyy"));
        QCOMPARE(german.parse(s("5.3.2021")), std::optional<QDate>(QDate(2021, 3, 5)));
        // A four-digit year whatever the locale: the round trip keeps the century.
        const app::VaultDateFormat russian(s("ru"));
        QCOMPARE(russian.parse(russian.format(QDate(1899, 12, 31))), std::optional<QDate>(QDate(1899, 12, 31)));
        QVERIFY(russian.helpText().contains(s("yyyy")));
    }
};

// The record editor's state: start values, marks, checks, dirty test and saving.
class VaultRecordSheetStateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<qvtest::RecordingVaultArchive> _archive;
    std::unique_ptr<app::VaultStore> _store;
    // The registry of the save shortcut. An open editor takes part in it, and a closed one has to
    // be gone from it.
    std::unique_ptr<app::ShortcutOwners> _chord;
    std::shared_ptr<const app::VaultDateFormat> _dates;

    // Starts an editor without writing anything: an existing record passed here is edited but is
    // not in the store unless the caller put it there. The slots hold the editors as locals, so
    // these are gone before cleanup() drops the services they were given.
    std::unique_ptr<VaultRecordSheetState> open(const QString& kind, std::optional<VaultRecord> existing = {},
                                                app::VaultFieldMap initial = {})
    {
        auto state = std::make_unique<VaultRecordSheetState>(
            VaultRecordSheetState::Services{*_store, *_chord, _f->clock},
            VaultRecordSheetState::Inputs{kind, std::move(existing), s("folder"), std::move(initial)}, _dates);
        state->start();
        return state;
    }
    // Writes the record first and waits for it, so a later save changes a stored record. For slots
    // that compare the store before and after.
    std::unique_ptr<VaultRecordSheetState> reopen(const VaultRecord& record)
    {
        await(_store->upsert(record));
        return open(record.kind(), record);
    }
    // Replaces the whole text of the field, with the caret at the end; it doesn't append. The text
    // goes through editField(), so card numbers and expiry dates are formatted on the way.
    static void type(VaultRecordSheetState& state, const char* key, const QString& text)
    {
        (void)state.editField(s(key), atEnd(text));
    }
    [[nodiscard]] QList<VaultRecord> stored() const { return await(_store->records()); }
    // The id the editor closed with, after its save finished.
    static std::optional<QString> saveAndClose(VaultRecordSheetState& state)
    {
        // The spy has to exist before save() runs, or the signal would be missed. No signal and a
        // signal without an id both give nullopt, so a slot that must tell them apart needs a spy
        // of its own.
        QSignalSpy closed(&state, &VaultRecordSheetState::closed);
        await(state.save());
        if (closed.isEmpty()) {
            return std::nullopt;
        }
        return closed.first().first().value<std::optional<QString>>();
    }

private slots:
    // Runs before each slot and each data row. The row checks that count stored records rely on
    // starting with an empty store.
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _archive = std::make_unique<qvtest::RecordingVaultArchive>();
        // The two callbacks do nothing, since the slots look at the store and the editor's signals
        // instead.
        _store = std::make_unique<app::VaultStore>(
            _f->scope, *_f->storage, _f->flags, *_archive, _f->clock, [](const QString&) {}, [](const QString&) {});
        _chord = std::make_unique<app::ShortcutOwners>();
        _dates = std::make_shared<const app::VaultDateFormat>(s("en"));
    }
    // The store goes before the fixture it was built on. Without this, init() would replace the
    // fixture first, while the old store was still alive.
    void cleanup()
    {
        _store.reset();
        _chord.reset();
    }

    // A note takes the full page at both widths, a checklist or link list becomes a dialog when
    // there is room, and other kinds open as a sheet, an unknown one included. The widths in the
    // row names reach the function as the wide flag.
    void presentationByKindAndWidth_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<VaultEditorPresentation>("shown");
        QTest::newRow("login") << s("login-password") << true << VaultEditorPresentation::sheet;
        QTest::newRow("note wide") << s("text-note") << true << VaultEditorPresentation::fullPage;
        QTest::newRow("note narrow") << s("text-note") << false << VaultEditorPresentation::fullPage;
        QTest::newRow("checklist at 600") << s("checklist") << true << VaultEditorPresentation::centredDialog;
        QTest::newRow("checklist at 599") << s("checklist") << false << VaultEditorPresentation::fullPage;
        QTest::newRow("links at 600") << s("links") << true << VaultEditorPresentation::centredDialog;
        QTest::newRow("unknown kind") << s("spaceship") << true << VaultEditorPresentation::sheet;
    }
    void presentationByKindAndWidth()
    {
        QFETCH(QString, kind);
        QFETCH(bool, wide);
        QFETCH(VaultEditorPresentation, shown);
        QCOMPARE(VaultRecordSheetState::presentationOf(kind, wide), shown);
    }

    void startValues()
    {
        // A new login shows the password typed in clear; a reopened one hides it.
        auto fresh = open(s("login-password"));
        QVERIFY(!fresh->isObscured(s("password")));
        QVERIFY(!fresh->dirty());
        auto reopened = reopen(rec("login-password", {{s("password"), s("pw")}}));
        QVERIFY(reopened->isObscured(s("password")));
        // Hiding goes by field: the login name stays readable next to the hidden password.
        QVERIFY(!reopened->isObscured(s("login")));
        reopened->toggleObscured(s("password"));
        QVERIFY(!reopened->isObscured(s("password")));

        // Card number and expiry open formatted.
        auto card = open(s("card-details"), rec("card-details", {{s("pan"), s("4111111111111111")}, {s("exp"), s("0727")}}));
        QCOMPARE(card->text(s("pan")), s("4111 1111 1111 1111"));
        QCOMPARE(card->text(s("exp")), s("07/27"));
        // Formatting on opening must not count as an edit. The stored 0727 shows as 07/27, yet
        // leaving right away must not ask about changes.
        QVERIFY(!card->dirty());

        // A date in dots opens as ISO in a date field; free text stays plain text.
        auto dotted = open(s("personal-data"), rec("personal-data", {{s("birthdate"), s("31.12.1999")}}));
        QCOMPARE(dotted->text(s("birthdate")), s("1999-12-31"));
        QVERIFY(!dotted->isFreeTextDate(s("birthdate")));
        // The same holds for the date: 31.12.1999 was rewritten as ISO, but the user changed
        // nothing.
        QVERIFY(!dotted->dirty());
        auto free = open(s("personal-data"), rec("personal-data", {{s("birthdate"), s("around 1990")}}));
        QVERIFY(free->isFreeTextDate(s("birthdate")));
        QCOMPARE(free->text(s("birthdate")), s("around 1990"));

        // A new record with starting values is changed from the start.
        QVERIFY(open(s("text-note"), std::nullopt, {{s("text"), s("pasted")}})->dirty());

        // A kind missing from the table edits its title alone.
        auto unknown = open(s("spaceship"));
        QVERIFY(unknown->formFields().isEmpty());
        QVERIFY(!unknown->hasAdvancedFields());
    }

    // The group opens by itself when one of its fields has a stored value, so that a setting such
    // as a period of 60 is not overlooked. A value of spaces counts as empty. formFields() lists
    // what is on view: three fields while the group is closed, six when it is open.
    void advancedGroup()
    {
        auto with = open(s("totp"), rec("totp", {{s("secret"), s("JBSWY3DP")}, {s("period"), s("60")}}));
        QVERIFY(with->advancedOpen());
        QVERIFY(with->formFields().size() == 6);
        auto without = open(s("totp"), rec("totp", {{s("secret"), s("JBSWY3DP")}, {s("period"), s("  ")}}));
        QVERIFY(!without->advancedOpen());
        QCOMPARE(without->formFields().size(), 3);
        without->toggleAdvanced();
        // After the toggle the group's fields follow the basic ones, with period at the end.
        QCOMPARE(without->formFields().last().key, s("period"));
    }

    // Custom fields live in the same map as the others, under keys made of custom- and a number,
    // while their label and type sit in the options under the same key.
    void customFields()
    {
        const VaultRecord record = rec(
            "login-password",
            {{s("password"), s("pw")}, {s("custom-2"), s("two")}, {s("custom-5"), s("five")}},
            {{s("custom-2"), app::VaultFieldOptions(s("PIN"), app::VaultCustomFieldType::secret)},
             {s("custom-5"), app::VaultFieldOptions(s("Note"), app::VaultCustomFieldType::text)}});
        auto state = reopen(record);
        QCOMPARE(state->customFields().size(), 2);
        // For a custom field the type in its options decides whether it starts hidden.
        QVERIFY(state->isObscured(s("custom-2")));

        // No key means a new field, and the call returns the key it chose. That is one above the
        // highest number in use: with 2 and 5 present it is 6, and the gaps at 3 and 4 are not
        // filled.
        const std::optional<QString> added = state->applyCustomFieldEdit(
            std::nullopt, app::VaultCustomFieldEdit{app::VaultFieldOptions(s("Code"), app::VaultCustomFieldType::secret)});
        QCOMPARE(added, std::optional<QString>(s("custom-6")));
        // A new field is visible even when secret.
        QVERIFY(!state->isObscured(s("custom-6")));
        QCOMPARE(state->formFields().last().key, s("custom-6"));

        // Secret to text shows at once; text to secret keeps its state.
        (void)state->applyCustomFieldEdit(
            s("custom-2"), app::VaultCustomFieldEdit{app::VaultFieldOptions(s("PIN"), app::VaultCustomFieldType::text)});
        QVERIFY(!state->isObscured(s("custom-2")));
        (void)state->applyCustomFieldEdit(
            s("custom-5"), app::VaultCustomFieldEdit{app::VaultFieldOptions(s("Note"), app::VaultCustomFieldType::secret)});
        QVERIFY(!state->isObscured(s("custom-5")));

        // Removed: gone with its value.
        (void)state->applyCustomFieldEdit(s("custom-5"), app::VaultCustomFieldEdit::removal());
        QVERIFY(!state->hasField(s("custom-5")));
        QVERIFY(state->dirty());
        // Dismissing the sheet changes nothing.
        QVERIFY(!state->applyCustomFieldEdit(std::nullopt, std::nullopt));
    }

    // A mark is set by a save or when a field loses focus, and goes away with the next change of
    // that field, whether typed or chosen.
    void marksClearOnEdit()
    {
        auto state = open(s("totp"));
        state->editTitle(atEnd(s("Code")));
        type(*state, "secret", s("!!"));
        await(state->save());
        // The future of a refused save finishes as well, so the mark can be checked right after
        // the wait.
        QCOMPARE(state->markOf(s("secret")), VaultFieldMark::badFormat);
        // The new text is just as wrong, but the mark still goes: typing clears it without
        // checking again.
        type(*state, "secret", s("!!x"));
        QCOMPARE(state->markOf(s("secret")), VaultFieldMark::none);

        type(*state, "secret", s("JBSWY3DP"));
        type(*state, "digits", s("9"));
        // Leaving the field is enough to check it; no save is needed.
        state->fieldLostFocus(s("digits"));
        QCOMPARE(state->markOf(s("digits")), VaultFieldMark::badFormat);
        state->chooseOption(s("digits"), s("8"));
        QCOMPARE(state->markOf(s("digits")), VaultFieldMark::none);

        auto person = open(s("personal-data"));
        await(person->save());
        // An empty required field is marked missing, which is a different mark from a badly formed
        // value.
        QCOMPARE(person->markOf(s("name")), VaultFieldMark::missing);
        person->chooseDate(s("birthdate"), QDate(2001, 2, 3));
        // The picked date is written into the field as ISO text, the form in which stored dates
        // open.
        QCOMPARE(person->text(s("birthdate")), s("2001-02-03"));
        // Read in the English order this is 30 February, which doesn't exist.
        type(*person, "birthdate", s("2/30/2001"));
        person->fieldLostFocus(s("birthdate"));
        QCOMPARE(person->markOf(s("birthdate")), VaultFieldMark::badFormat);
    }

    void saveWithoutTitle()
    {
        // A login needs its name: refused, the focus on the title.
        auto login = open(s("login-password"));
        type(*login, "password", s("pw"));
        QSignalSpy focus(login.get(), &VaultRecordSheetState::focusRequested);
        // nullopt here means the editor stayed open and no id came back.
        QCOMPARE(saveAndClose(*login), std::nullopt);
        QVERIFY(login->titleMissing());
        QCOMPARE(focus.count(), 1);
        // An empty key in the signal stands for the title, which is not one of the record's
        // fields.
        QCOMPARE(focus.first().first().toString(), QString());
        QVERIFY(stored().isEmpty());
        login->editTitle(atEnd(s("M")));
        QVERIFY(!login->titleMissing());

        // A note takes its first line; a code its issuer, else its account.
        auto note = open(s("text-note"));
        // The heading mark is cut from the first line, so the title becomes Shopping and not "#
        // Shopping".
        type(*note, "text", s("# Shopping\nmilk"));
        QVERIFY(saveAndClose(*note));
        auto code = open(s("totp"));
        type(*code, "secret", s("jbsw y3dp"));
        type(*code, "issuer", s("Forge"));
        type(*code, "account", s("me@example.com"));
        QVERIFY(saveAndClose(*code));
        auto account = open(s("totp"));
        type(*account, "secret", s("JBSWY3DP"));
        // No issuer is typed here, so the title falls back to the account.
        type(*account, "account", s("me@example.com"));
        QVERIFY(saveAndClose(*account));

        QStringList titles;
        for (const VaultRecord& r : stored()) {
            titles << r.title();
        }
        // The records come back in the order they were saved, which the index checks below rely
        // on.
        QCOMPARE(titles, (QStringList{s("Shopping"), s("Forge"), s("me@example.com")}));
        // The secret was typed as "jbsw y3dp"; saving brought it into its stored form.
        QCOMPARE(stored().at(1).fields().value(s("secret")), s("JBSWY3DP"));
        // A new record goes into the folder that open() passed to the editor.
        QCOMPARE(stored().at(0).folder(), std::optional<QString>(s("folder")));
    }

    void newRecordWritten()
    {
        // The clock is set before the save because both the id and the times of a new record come
        // from it.
        _f->clock.setMs(1'700'000'000'000);
        auto card = open(s("card-details"));
        card->editTitle(atEnd(s(" Visa ")));
        type(*card, "pan", s("4111111111111111"));
        type(*card, "exp", s("0727"));
        QCOMPARE(card->text(s("exp")), s("07/27"));
        const std::optional<QString> id = saveAndClose(*card);
        QVERIFY(id);
        const VaultRecord r = stored().first();
        QCOMPARE(r.id(), *id);
        // The id starts with the clock's milliseconds and a hyphen.
        QVERIFY(r.id().startsWith(s("1700000000000-")));
        QCOMPARE(r.title(), s("Visa"));
        // The whole map is compared, so fields left empty must not be stored as empty strings.
        QCOMPARE(r.fields(), (app::VaultFieldMap{{s("pan"), s("4111 1111 1111 1111")}, {s("exp"), s("07/27")}}));
        // One time is used for both, so a new record doesn't look edited.
        QCOMPARE(r.createdAt(), r.updatedAt());
        QCOMPARE(r.updatedAt().toMSecsSinceEpoch(), 1'700'000'000'000);
        QVERIFY(!r.favorite());
        QVERIFY(r.tags().isEmpty());
    }

    // The limit on both sides: 9 digits are refused, 10 are accepted.
    void cardNumberLength_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<bool>("saved");
        QTest::newRow("9 digits") << s("123456789") << false;
        QTest::newRow("10 digits") << s("1234567890") << true;
    }
    void cardNumberLength()
    {
        QFETCH(QString, digits);
        QFETCH(bool, saved);
        auto card = open(s("card-details"));
        card->editTitle(atEnd(s("Card")));
        type(*card, "pan", digits);
        QSignalSpy focus(card.get(), &VaultRecordSheetState::focusRequested);
        QCOMPARE(saveAndClose(*card).has_value(), saved);
        if (!saved) {
            QCOMPARE(card->markOf(s("pan")), VaultFieldMark::badFormat);
            // One request, for the field at fault, so the form can take the user there.
            QCOMPARE(focus.count(), 1);
            QCOMPARE(focus.first().first().toString(), s("pan"));
        }
        // A refused save must leave nothing behind in the store.
        QCOMPARE(stored().size(), saved ? 1 : 0);
    }

    // A period of 0 is refused, but its field is out of view while the group is closed. The save
    // has to open the group, or the focus would be sent to a field that isn't shown.
    void hiddenAdvancedFieldWithErrorOpensTheGroup()
    {
        auto code = open(s("totp"));
        type(*code, "secret", s("JBSWY3DP"));
        type(*code, "issuer", s("Forge"));
        type(*code, "period", s("0"));
        // Setting the value does not open the group; that happens in the save below.
        QVERIFY(!code->advancedOpen());
        QSignalSpy focus(code.get(), &VaultRecordSheetState::focusRequested);
        await(code->save());
        QVERIFY(code->advancedOpen());
        QCOMPARE(focus.first().first().toString(), s("period"));
    }

    void unchangedAndTwiceSaved()
    {
        const VaultRecord record = rec("login-password", {{s("password"), s("pw")}});
        auto state = reopen(record);
        // The revision tells whether the store was written to, even if the record's content came
        // out equal.
        const std::int64_t before = _store->revision().value();
        QCOMPARE(saveAndClose(*state), std::optional<QString>(s("r1")));
        QCOMPARE(_store->revision().value(), before);
        // The comparison covers the whole record, so a save without changes must not move the
        // update time either.
        QCOMPARE(stored().first(), record);

        auto fresh = open(s("login-password"));
        fresh->editTitle(atEnd(s("Mail")));
        type(*fresh, "password", s("pw"));
        // Both calls are made before either is waited for, like a double click on the save button.
        QFuture<void> first = fresh->save();
        QFuture<void> second = fresh->save();
        QVERIFY(fresh->saving());
        await(first);
        await(second);
        // The reopened record and one new one. If the second call had written as well, a third
        // record would be here.
        QCOMPARE(stored().size(), 2);
    }

    void failedWriteKeepsTheEditsAndRetries()
    {
        auto state = reopen(rec("login-password", {{s("password"), s("old")}}));
        type(*state, "password", s("new"));
        // A file where the storage folder was: every write fails.
        const QString folder = _f->folder();
        // The folder has to go first, as a file can't be created under the name of an existing
        // folder.
        QVERIFY(QDir(folder).removeRecursively());
        {
            // The scope closes the file before the save starts. What blocks the writes is that it
            // exists, and it has to be closed for the removal further down.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QSignalSpy failed(state.get(), &VaultRecordSheetState::saveFailed);
        QCOMPARE(saveAndClose(*state), std::nullopt);
        QCOMPARE(failed.count(), 1);
        // saving() has to fall back to false after a failure, or the retry would be taken for a
        // second call during a running save.
        QVERIFY(!state->saving());
        QCOMPARE(state->text(s("password")), s("new"));
        QVERIFY(!state->isClosed());

        // The file gives way to an empty folder, and the same editor saves again without the text
        // being typed anew.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(saveAndClose(*state), std::optional<QString>(s("r1")));
        QCOMPARE(stored().first().fields().value(s("password")), s("new"));
    }

    void editKeepsWhatTheFormDoesNotShow()
    {
        // An emptied custom field goes with its options.
        auto custom = reopen(rec("login-password", {{s("password"), s("pw")}, {s("custom-1"), s("x")}},
                                 {{s("custom-1"), app::VaultFieldOptions(s("PIN"), app::VaultCustomFieldType::text)}}));
        // A custom field with just spaces counts as empty. Its options have to go too, or they
        // would describe a field that no longer exists.
        type(*custom, "custom-1", s("  "));
        QVERIFY(saveAndClose(*custom));
        VaultRecord r = stored().first();
        QVERIFY(!r.fields().contains(s("custom-1")));
        QVERIFY(r.fieldOptions().isEmpty());
        QCOMPARE(r.tags(), QStringList{s("t")});
        QVERIFY(r.favorite());
        // The folder stays f1. The one that open() passes counts for new records, not for one that
        // already has its place.
        QCOMPARE(r.folder(), std::optional<QString>(s("f1")));
        QCOMPARE(r.createdAt(), app::localTimeFromMs(1000, "c"));

        // A passkey keeps its keys, hidden fields and what the table does not name.
        const app::VaultFieldMap keys{{s("rpId"), s("example.com")}, {s("userHandle"), s("aGFuZGxl")},
                                      {s("credentialId"), s("Y3JlZA")},  {s("keyIndex"), s("3")},
                                      {s("privateKey"), s("c2VjcmV0")}};
        // This record has the same id as the one above and replaces it, so first() below is the
        // passkey.
        auto passkey = reopen(rec("passkey", keys));
        passkey->editTitle(atEnd(s("Renamed")));
        QVERIFY(saveAndClose(*passkey));
        r = stored().first();
        QCOMPARE(r.title(), s("Renamed"));
        // The edit touched just the title, so the save has to carry over values the form has no
        // field for. A passkey that lost one of them could no longer be used to sign in.
        for (const auto& [key, value] : keys) {
            QCOMPARE(r.fields().value(key), value);
        }
    }

    // answerLeave() takes the answer to the question about unsaved changes: no value means the
    // question was dismissed and the editor stays open, false drops the changes, true saves them.
    // The shortcut then has to save in the same way.
    void leaveQuestionAndChord()
    {
        auto state = reopen(rec("text-note", {{s("text"), s("body")}}));
        QSignalSpy closed(state.get(), &VaultRecordSheetState::closed);
        // Ctrl+S on an unchanged editor does nothing.
        QVERIFY(_chord->trigger());
        QCOMPARE(closed.count(), 0);

        type(*state, "text", s("changed"));
        state->answerLeave(std::nullopt);
        QCOMPARE(closed.count(), 0);
        state->answerLeave(false);
        QCOMPARE(closed.count(), 1);
        // Closing without saving reports no id, so the caller can tell it from a save, which gives
        // r1 further down.
        QCOMPARE(closed.first().first().value<std::optional<QString>>(), std::nullopt);
        QCOMPARE(stored().first().fields().value(s("text")), s("body"));
        // Closed: the chord went back.
        QCOMPARE(_chord->size(), std::size_t(0));

        auto yes = open(s("text-note"), stored().first());
        type(*yes, "text", s("saved"));
        QSignalSpy saved(yes.get(), &VaultRecordSheetState::closed);
        yes->answerLeave(true);
        // answerLeave() gives no future to wait for, so the check runs the event loop until the
        // signal arrives, for at most five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 5000);
        QCOMPARE(saved.first().first().value<std::optional<QString>>(), std::optional<QString>(s("r1")));
        QCOMPARE(stored().first().fields().value(s("text")), s("saved"));

        auto chord = open(s("text-note"), stored().first());
        type(*chord, "text", s("by chord"));
        QSignalSpy byChord(chord.get(), &VaultRecordSheetState::closed);
        // The editors before this one are closed and have left the registry, so the shortcut
        // reaches this one. It saves and closes without the question.
        QVERIFY(_chord->trigger());
        QTRY_COMPARE_WITH_TIMEOUT(byChord.count(), 1, 5000);
        QCOMPARE(stored().first().fields().value(s("text")), s("by chord"));
    }
};

QV_TEST_CLASS(VaultFieldFormatsTest)
QV_TEST_CLASS(VaultRecordSheetStateTest)

#include "vault_record_editor_test.moc"
