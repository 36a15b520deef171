/*
 * Pins the table of vault record kinds and the functions built on it. The first tests fix the
 * table itself: kinds, their order, flags and chosen field settings. The later ones check what is
 * derived from it, namely value patterns, the field list of a record with custom fields, the next
 * free custom key, the fields for a request, hidden duplicates and the title taken from the
 * values. Where a slot has a partner ending in _data, Qt Test runs that first and then calls the
 * slot once per row.
 */
#include "app/models/vault_kind_spec.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::VaultCustomFieldType;
using app::VaultFieldInput;
using app::VaultFieldMap;
using app::VaultFieldOptions;
using app::VaultFieldSpec;
using app::VaultRecord;

// Registers the map with Qt's meta-type system so that derivedTitle can use it as a data column.
// The macro specialises a Qt template and has to stay outside any namespace.
Q_DECLARE_METATYPE(app::VaultFieldMap)

namespace {

// Returns a reference into the table, not a copy. The kind must exist, since the pointer is used
// at once; an unknown key ends the whole run through qFatal, which does not return, so no final
// return is needed.
const VaultFieldSpec& specOf(const QString& kind, const QString& key)
{
    for (const VaultFieldSpec& f : app::vaultKindSpec(kind)->fields) {
        if (f.key == key) {
            return f;
        }
    }
    qFatal("no such field");
}

// Builds a record with a fixed id and only the parts these tests look at; the other members keep
// their defaults.
VaultRecord record(const QString& kind, VaultFieldMap fields, app::VaultFieldOptionsMap options = {})
{
    return VaultRecord(
        {.id = QStringLiteral("r"), .kind = kind, .fields = std::move(fields), .fieldOptions = std::move(options)});
}

} // namespace

class VaultKindSpecTest : public QObject
{
    Q_OBJECT

private slots:
    // Walks the whole table and compares each flag with the exact kinds that may have it, so a new
    // kind or a changed flag has to be entered here as well.
    void tableRowsAndFlags()
    {
        QStringList kinds;
        for (const app::VaultKindSpec& k : app::vaultKindSpecs()) {
            kinds.append(k.kind);
            QCOMPARE(k.isFile, k.kind == u"file");
            QCOMPARE(k.renameOnly, k.kind == u"passkey");
            QCOMPARE(k.allowsCustomFields, k.kind == u"login-password" || k.kind == u"card-details" ||
                                               k.kind == u"personal-data" || k.kind == u"totp");
            for (const VaultFieldSpec& f : k.fields) {
                // Rows of the table are never custom and carry no label; in these tests a label
                // appears only on fields made from custom ones.
                QVERIFY(!f.custom);
                QVERIFY(!f.label);
            }
        }
        // The order is compared too, not just the set of kinds.
        QCOMPARE(kinds, QStringList({QStringLiteral("login-password"), QStringLiteral("card-details"),
                                     QStringLiteral("personal-data"), QStringLiteral("text-note"),
                                     QStringLiteral("checklist"), QStringLiteral("links"), QStringLiteral("totp"),
                                     QStringLiteral("passkey"), QStringLiteral("file")}));
        QVERIFY(!app::vaultKindSpec(QStringLiteral("Login-Password")));
        // Counting from 0, totp is the seventh row. Comparing addresses shows that the lookup
        // points into the table itself; the line before shows that it is case-sensitive.
        QCOMPARE(app::vaultKindSpec(QStringLiteral("totp")), &app::vaultKindSpecs().at(6));
    }

    void tableFields()
    {
        QStringList passkey;
        for (const VaultFieldSpec& f : app::vaultKindSpec(QStringLiteral("passkey"))->fields) {
            passkey.append(f.key);
        }
        QCOMPARE(passkey, QStringList({QStringLiteral("rpId"), QStringLiteral("rpName"), QStringLiteral("userName"),
                                       QStringLiteral("userDisplayName"), QStringLiteral("userHandle"),
                                       QStringLiteral("credentialId"), QStringLiteral("keyIndex")}));
        const VaultFieldSpec& keyIndex = specOf(QStringLiteral("passkey"), QStringLiteral("keyIndex"));
        // Hidden and required at once: the user does not see the field, yet a passkey record needs
        // it. It is not secret, which is a separate flag.
        QVERIFY(keyIndex.hidden && keyIndex.required && !keyIndex.secret);
        // Holds the key of the field whose value this one may repeat; duplicates() below tests the
        // comparison.
        QCOMPARE(specOf(QStringLiteral("passkey"), QStringLiteral("userDisplayName")).duplicateOf,
                 std::optional<QString>(QStringLiteral("userName")));

        const VaultFieldSpec& pan = specOf(QStringLiteral("card-details"), QStringLiteral("pan"));
        QVERIFY(pan.secret && pan.required && pan.input == VaultFieldInput::number);
        // The count of 12 to 23 takes in the blanks: the hint is 19 characters long, 16 digits and
        // 3 spaces.
        QCOMPARE(pan.pattern, std::optional<QString>(QStringLiteral(R"([\d ]{12,23})")));
        QCOMPARE(pan.hint, std::optional<QString>(QStringLiteral("1234 5678 9012 3456")));

        const VaultFieldSpec& algorithm = specOf(QStringLiteral("totp"), QStringLiteral("algorithm"));
        QVERIFY(algorithm.advanced && algorithm.input == VaultFieldInput::select);
        QCOMPARE(algorithm.options,
                 QStringList({QStringLiteral("SHA1"), QStringLiteral("SHA256"), QStringLiteral("SHA512")}));
        QCOMPARE(specOf(QStringLiteral("totp"), QStringLiteral("issuer")).hint,
                 std::optional<QString>(QStringLiteral("GitHub")));
        QVERIFY(!specOf(QStringLiteral("file"), QStringLiteral("name")).pattern);
        QCOMPARE(specOf(QStringLiteral("text-note"), QStringLiteral("text")).input, VaultFieldInput::markdown);
    }

    // Patterns are ECMAScript's: "\s" takes the Unicode spaces, "$" only the very end.
    void patterns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        const QString card = QStringLiteral("card-details");
        const QString person = QStringLiteral("personal-data");
        const QString totp = QStringLiteral("totp");
        // The pan is required, yet an empty value passes: acceptsValue judges the form of a value,
        // not whether one is present.
        QTest::newRow("empty always passes") << card << QStringLiteral("pan") << QString() << true;
        QTest::newRow("pan grouped") << card << QStringLiteral("pan") << QStringLiteral("1234 5678 9012 3456") << true;
        QTest::newRow("pan short") << card << QStringLiteral("pan") << QStringLiteral("1234 5678") << false;
        // Twelve digits would be enough, so this fails only because "\d" takes ASCII digits alone.
        QTest::newRow("pan arabic digits") << card << QStringLiteral("pan") << QStringLiteral("١٢٣٤٥٦٧٨٩٠١٢") << false;
        QTest::newRow("exp MM/YY") << card << QStringLiteral("exp") << QStringLiteral("12/25") << true;
        QTest::newRow("exp MMYY") << card << QStringLiteral("exp") << QStringLiteral("0125") << true;
        QTest::newRow("exp month 13") << card << QStringLiteral("exp") << QStringLiteral("13/25") << false;
        // The first five characters, "12/25", would match by themselves; the value fails because
        // the pattern has to cover all of it.
        QTest::newRow("exp whole match") << card << QStringLiteral("exp") << QStringLiteral("12/255") << false;
        QTest::newRow("cvv") << card << QStringLiteral("cvv") << QStringLiteral("1234") << true;
        // In Perl-style patterns "$" also matches before a final newline, which would let this
        // value through.
        QTest::newRow("cvv trailing newline") << card << QStringLiteral("cvv") << QStringLiteral("123\n") << false;
        QTest::newRow("phone") << person << QStringLiteral("phone") << QStringLiteral("+1 (234) 567-8900") << true;
        // U+00A0 counts as a blank. That makes it welcome in a phone number and forbidden in an
        // email address, so these two rows fail together if "\s" is narrowed to ASCII.
        QTest::newRow("phone no-break space")
            << person << QStringLiteral("phone") << QStringLiteral("+7\u00A0999") << true;
        QTest::newRow("phone no digit") << person << QStringLiteral("phone") << QStringLiteral("+ ()") << false;
        QTest::newRow("email") << person << QStringLiteral("email") << QStringLiteral("a@b.cd") << true;
        QTest::newRow("email no-break space")
            << person << QStringLiteral("email") << QStringLiteral("a\u00A0b@c.de") << false;
        // U+2028 is a line separator that ECMAScript also counts under "\s".
        QTest::newRow("email line separator")
            << person << QStringLiteral("email") << QStringLiteral("a@b.c\u2028d") << false;
        // Lower case, blanks, hyphens and trailing "=" are all accepted as typed. The next row
        // fails on its "1", which is not in the Base32 alphabet of A to Z and 2 to 7.
        QTest::newRow("totp secret") << totp << QStringLiteral("secret") << QStringLiteral("jbsw y3dp-ehpk 3pxp==")
                                     << true;
        QTest::newRow("totp secret digit 1") << totp << QStringLiteral("secret") << QStringLiteral("JBSWY3D1") << false;
        // The pattern is wider than the list of options, which has "SHA256" only in that spelling.
        QTest::newRow("algorithm sha-256") << totp << QStringLiteral("algorithm") << QStringLiteral("sha-256") << true;
        QTest::newRow("algorithm md5") << totp << QStringLiteral("algorithm") << QStringLiteral("MD5") << false;
        QTest::newRow("digits 9") << totp << QStringLiteral("digits") << QStringLiteral("9") << false;
        QTest::newRow("period 30") << totp << QStringLiteral("period") << QStringLiteral("30") << true;
        // Zero is refused although it is a number, and the next row shows that five digits are too
        // many.
        QTest::newRow("period 0") << totp << QStringLiteral("period") << QStringLiteral("0") << false;
        QTest::newRow("period 5 digits") << totp << QStringLiteral("period") << QStringLiteral("10000") << false;
        QTest::newRow("no pattern") << person << QStringLiteral("name") << QStringLiteral("anything\n") << true;
    }

    void patterns()
    {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QCOMPARE(specOf(kind, key).acceptsValue(value), accepted);
    }

    // The table's fields come first and in table order, even login and password, which this record
    // does not hold. The custom fields follow: custom-2, which has options, stands before
    // custom-1, which has none, although the map sorts them the other way round.
    void recordFieldsAppendCustomFields()
    {
        const VaultRecord r = record(
            QStringLiteral("login-password"),
            {{QStringLiteral("custom-1"), QStringLiteral("a")},
             {QStringLiteral("site"), QStringLiteral("s")},
             {QStringLiteral("custom-2"), QStringLiteral("b")}},
            {{QStringLiteral("custom-2"), VaultFieldOptions(QStringLiteral("Note"), VaultCustomFieldType::text)}});
        const QList<VaultFieldSpec> fields = app::vaultRecordFields(r);
        QStringList keys;
        for (const VaultFieldSpec& f : fields) {
            keys.append(f.key);
        }
        QCOMPARE(keys, QStringList({QStringLiteral("site"), QStringLiteral("login"), QStringLiteral("password"),
                                    QStringLiteral("custom-2"), QStringLiteral("custom-1")}));
        // Index 3 is custom-2, whose options give it the label "Note" and the type text, so it is
        // shown openly.
        QVERIFY(!fields[3].secret);
        QCOMPARE(fields[3].label, std::optional<QString>(QStringLiteral("Note")));
        QVERIFY(fields[3].custom);
        // Without options nothing says what custom-1 holds, so it is treated as secret and its key
        // serves as the label.
        QVERIFY(fields[4].secret);
        QCOMPARE(fields[4].input, VaultFieldInput::text);
        QCOMPARE(fields[4].label, std::optional<QString>(QStringLiteral("custom-1")));

        // An unknown kind has only its custom fields.
        QCOMPARE(
            app::vaultRecordFields(record(QStringLiteral("future"), {{QStringLiteral("custom-5"), QString()}})).size(),
            1);
    }

    // Only the secret type sets the secret flag here, and it still uses the plain text input;
    // multiline changes the input alone.
    void customFieldSpec()
    {
        const VaultFieldSpec multi = app::vaultCustomFieldSpec(
            QStringLiteral("custom-3"), VaultFieldOptions(QStringLiteral("Notes"), VaultCustomFieldType::multiline));
        QVERIFY(!multi.secret);
        QCOMPARE(multi.input, VaultFieldInput::multiline);
        const VaultFieldSpec secret = app::vaultCustomFieldSpec(
            QStringLiteral("custom-3"), VaultFieldOptions(QStringLiteral("PIN"), VaultCustomFieldType::secret));
        QVERIFY(secret.secret);
        QCOMPARE(secret.input, VaultFieldInput::text);
        // The remaining settings stay off. With no pattern there is no format to check a custom
        // value against.
        QVERIFY(!secret.required && !secret.advanced && !secret.hidden && secret.options.isEmpty() && !secret.pattern);
        // With no options at all, the key becomes the label.
        QCOMPARE(app::vaultCustomFieldSpec(QStringLiteral("custom-4"), std::nullopt).label,
                 std::optional<QString>(QStringLiteral("custom-4")));
    }

    // The next number is one above the highest in use, and gaps are not filled: with 2 and 10
    // taken the result is 11, not 1 or 3.
    void nextCustomKey_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("next");
        QTest::newRow("none") << QStringList() << QStringLiteral("custom-1");
        QTest::newRow("mixed") << QStringList({QStringLiteral("site"), QStringLiteral("custom-2"),
                                               QStringLiteral("custom-10"), QStringLiteral("custom-x")})
                               << QStringLiteral("custom-11");
        // A negative number must not pull the result below custom-1; simply adding one to -5 would
        // give -4.
        QTest::newRow("negative") << QStringList({QStringLiteral("custom--5")}) << QStringLiteral("custom-1");
        // A leading plus is read as part of the number, so this counts as 4 and gives 5.
        QTest::newRow("plus sign") << QStringList({QStringLiteral("custom-+4")}) << QStringLiteral("custom-5");
        // None of these rests counts as a number. Read leniently, " 7" would lead to custom-8 and
        // "0x10" to custom-17.
        QTest::newRow("blank, hex, empty rest")
            << QStringList({QStringLiteral("custom- 7"), QStringLiteral("custom-0x10"), QStringLiteral("custom-")})
            << QStringLiteral("custom-1");
        // The prefix has to match in case and stand at the very start of the key.
        QTest::newRow("not a prefix") << QStringList({QStringLiteral("Custom-9"), QStringLiteral("xcustom-9")})
                                      << QStringLiteral("custom-1");
    }

    void nextCustomKey()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, next);
        QCOMPARE(app::vaultNextCustomKey(keys), next);
    }

    // A request gets only fields that the table knows and that have a value. Here custom-1 drops
    // out as custom and login as empty, while the password keeps its surrounding blanks, since
    // trimming would change it.
    void requestFields()
    {
        const VaultRecord login =
            record(QStringLiteral("login-password"), {{QStringLiteral("custom-1"), QStringLiteral("c")},
                                                      {QStringLiteral("password"), QStringLiteral(" pw ")},
                                                      {QStringLiteral("login"), QString()},
                                                      {QStringLiteral("site"), QStringLiteral("example.com")}});
        const VaultFieldMap expected{{QStringLiteral("site"), QStringLiteral("example.com")},
                                     {QStringLiteral("password"), QStringLiteral(" pw ")}};
        QCOMPARE(app::vaultRecordRequestFields(login), expected);
        // An unknown kind has no table fields, so nothing is passed on, whatever the record holds.
        QVERIFY(
            app::vaultRecordRequestFields(record(QStringLiteral("nope"), {{QStringLiteral("a"), QStringLiteral("b")}}))
                .isEmpty());
        const VaultRecord passkey =
            record(QStringLiteral("passkey"), {{QStringLiteral("keyIndex"), QStringLiteral("3")}});
        // Hidden fields are still included; the flag concerns display, not the request.
        QCOMPARE(app::vaultRecordRequestFields(passkey).value(QStringLiteral("keyIndex")), QStringLiteral("3"));
    }

    // Values are compared without their outer blanks. Two blank values are equal after trimming
    // and still do not count as duplicates.
    void duplicates_data()
    {
        QTest::addColumn<QString>("rpId");
        QTest::addColumn<QString>("rpName");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("equal apart from blanks")
            << QStringLiteral("example.com") << QStringLiteral(" example.com ") << true;
        QTest::newRow("different") << QStringLiteral("example.com") << QStringLiteral("Example") << false;
        QTest::newRow("empty name") << QStringLiteral("example.com") << QString() << false;
        QTest::newRow("both blank") << QStringLiteral(" ") << QStringLiteral("  ") << false;
    }

    void duplicates()
    {
        QFETCH(QString, rpId);
        QFETCH(QString, rpName);
        QFETCH(bool, hidden);
        const VaultFieldMap values{{QStringLiteral("rpId"), rpId}, {QStringLiteral("rpName"), rpName}};
        QCOMPARE(specOf(QStringLiteral("passkey"), QStringLiteral("rpName")).duplicatesIn(values), hidden);
        // The relation runs one way: rpName can repeat rpId but not the reverse, so the two never
        // hide each other and one stays visible.
        QVERIFY(!specOf(QStringLiteral("passkey"), QStringLiteral("rpId")).duplicatesIn(values));
        // A missing other value never equals.
        QVERIFY(!specOf(QStringLiteral("passkey"), QStringLiteral("rpName"))
                     .duplicatesIn({{QStringLiteral("rpName"), QStringLiteral("x")}}));
    }

    // Each kind takes its title from its own fields in a fixed order of preference; an empty title
    // means that none could be derived.
    void derivedTitle_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<VaultFieldMap>("values");
        QTest::addColumn<QString>("title");
        QTest::newRow("totp issuer") << QStringLiteral("totp")
                                     << VaultFieldMap{{QStringLiteral("issuer"), QStringLiteral(" ACME ")},
                                                      {QStringLiteral("account"), QStringLiteral("alice")}}
                                     << QStringLiteral("ACME");
        // An issuer of blanks counts as missing, so the account is used, trimmed as well.
        QTest::newRow("totp blank issuer") << QStringLiteral("totp")
                                           << VaultFieldMap{{QStringLiteral("issuer"), QStringLiteral("   ")},
                                                            {QStringLiteral("account"), QStringLiteral(" alice ")}}
                                           << QStringLiteral("alice");
        QTest::newRow("totp nothing") << QStringLiteral("totp") << VaultFieldMap{} << QString();
        // The site's id is only the fallback; the passkey row after it shows rpName winning when
        // both are there.
        QTest::newRow("passkey no name") << QStringLiteral("passkey")
                                         << VaultFieldMap{{QStringLiteral("rpId"), QStringLiteral("example.com")}}
                                         << QStringLiteral("example.com");
        QTest::newRow("passkey name") << QStringLiteral("passkey")
                                      << VaultFieldMap{{QStringLiteral("rpId"), QStringLiteral("example.com")},
                                                       {QStringLiteral("rpName"), QStringLiteral("Example")}}
                                      << QStringLiteral("Example");
        // The first line that is not blank is used. Its Markdown marks are removed and the run of
        // spaces shrinks to one, so "**Shopping**   _list_ " becomes "Shopping list".
        QTest::newRow("note") << QStringLiteral("text-note")
                              << VaultFieldMap{{QStringLiteral("text"),
                                                QStringLiteral("\n  \n  **Shopping**   _list_ \nsecond line")}}
                              << QStringLiteral("Shopping list");
        // The heading mark goes and the entity is decoded, as the title is plain text.
        QTest::newRow("note heading") << QStringLiteral("text-note")
                                      << VaultFieldMap{{QStringLiteral("text"), QStringLiteral("# Plans &amp; ideas")}}
                                      << QStringLiteral("Plans & ideas");
        QTest::newRow("empty note") << QStringLiteral("text-note")
                                    << VaultFieldMap{{QStringLiteral("text"), QStringLiteral(" \n ")}} << QString();
        // An open item wins over a finished one, even though the finished one comes first.
        QTest::newRow("checklist open item first")
            << QStringLiteral("checklist")
            << VaultFieldMap{{QStringLiteral("items"), QStringLiteral("- [x] done\n- [ ] milk")}}
            << QStringLiteral("milk");
        QTest::newRow("links title") << QStringLiteral("links")
                                     << VaultFieldMap{{QStringLiteral("items"),
                                                       QStringLiteral("- [ Docs ](https://docs.example)")}}
                                     << QStringLiteral("Docs");
        QTest::newRow("links host") << QStringLiteral("links")
                                    << VaultFieldMap{{QStringLiteral("items"),
                                                      QStringLiteral("https://www.Example.com/path\n- other.org")}}
                                    << QStringLiteral("Example.com");
        // No title is derived for a login, even with a site filled in.
        QTest::newRow("login has none") << QStringLiteral("login-password")
                                        << VaultFieldMap{{QStringLiteral("site"), QStringLiteral("example.com")}}
                                        << QString();
        QTest::newRow("unknown kind") << QStringLiteral("future")
                                      << VaultFieldMap{{QStringLiteral("text"), QStringLiteral("x")}} << QString();
        // The limit is 60 characters with the ellipsis included: 60 stay whole, while 61 are cut
        // to 59 plus U+2026, which makes 60 again.
        const QString sixty = QString(60, QLatin1Char('a'));
        QTest::newRow("60 stays") << QStringLiteral("totp") << VaultFieldMap{{QStringLiteral("issuer"), sixty}}
                                  << sixty;
        QTest::newRow("61 cut") << QStringLiteral("totp")
                                << VaultFieldMap{{QStringLiteral("issuer"), sixty + QLatin1Char('b')}}
                                << QString(59, QLatin1Char('a')) + QChar(0x2026);
        // The text is 64 characters long. Its first 59 are 57 letters and 2 blanks; the blanks are
        // dropped before the ellipsis is added, so the title has 58 characters.
        QTest::newRow("cut trims its end")
            << QStringLiteral("totp")
            << VaultFieldMap{{QStringLiteral("issuer"), QString(57, QLatin1Char('a')) + QStringLiteral("   tail")}}
            << QString(57, QLatin1Char('a')) + QChar(0x2026);
    }

    void derivedTitle()
    {
        QFETCH(QString, kind);
        QFETCH(VaultFieldMap, values);
        QFETCH(QString, title);
        QCOMPARE(app::vaultDerivedTitle(kind, values), title);
    }
};

QV_TEST_CLASS(VaultKindSpecTest)
#include "vault_kind_spec_test.moc"
