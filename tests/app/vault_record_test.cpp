/*
 * Pins down the JSON form of vault records and folders: which members are written and in what
 * order, which defaults fill gaps on reading, and which input is refused with which error. Most
 * tests send text through parse, fromJson, toJson and dumpJson and compare bytes, so a reordered
 * or extra member fails them. The rest check copyWith, equality and the rounding of times on
 * values built in code. The tests share no state, only the small helpers at the top.
 */
#include "app/models/stored_time.h"
#include "app/models/vault_record.h"
#include "base/clock.h"
#include "base/json.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::VaultCustomFieldType;
using app::VaultFieldMap;
using app::VaultFieldOptions;
using app::VaultFieldOptionsMap;
using app::VaultFolder;
using app::VaultRecord;
using base::Json;

namespace {

Json parse(const QByteArray& text)
{
    return base::parseJson(text, QStringLiteral("test"));
}

// Reads a record and writes it again. For input already in the written form the result must equal
// the input; otherwise it shows what reading filled in or dropped.
QByteArray recordBytes(const QByteArray& json)
{
    return base::dumpJson(VaultRecord::fromJson(parse(json)).toJson());
}

// Gives local time, the same kind that decoding produces.
QDateTime at(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Leaves out fieldOptions, tags and favorite so that they take their defaults. The two times
// differ, so a mix-up between them would show.
VaultRecord sampleRecord()
{
    return VaultRecord({.id = QStringLiteral("1700000000000-42"),
                        .kind = QStringLiteral("login-password"),
                        .title = QStringLiteral("Mail"),
                        .fields = {{QStringLiteral("site"), QStringLiteral("mail.example")},
                                   {QStringLiteral("password"), QStringLiteral("pw")}},
                        .folder = QStringLiteral("f1"),
                        .createdAt = at(1000),
                        .updatedAt = at(2000)});
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row.
class VaultRecordTest : public QObject
{
    Q_OBJECT

private slots:
    // Texts that are already in the written form come back byte for byte.
    void roundTripKeepsBytes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("minimal") << QByteArray(
            R"({"id":"a","kind":"text-note","title":"","fields":{},"createdAt":0,"updatedAt":0})");
        QTest::newRow("everything") << QByteArray(
            R"({"id":"1700000000000-7","kind":"login-password","title":"Почта ✉","fields":)"
            R"({"site":"example.com",)"
            "\"password\":\"p\\\"w\\\\\","
            R"("custom-2":"x"},"fieldOptions":)"
            R"({"custom-2":{"label":"PIN","type":"text"},"custom-9":{"label":"","type":"multiline"}},)"
            R"("tags":["work","äö"],"favorite":true,"folder":"f-1","createdAt":-62135596800000,)"
            R"("updatedAt":4102444800000})");
        // These are the furthest times accepted on either side; decodingFailures goes one
        // millisecond beyond each.
        QTest::newRow("time limits") << QByteArray(
            R"({"id":"a","kind":"x","title":"t","fields":{},"createdAt":-8640000000000000,)"
            R"("updatedAt":8640000000000000})");
        // The kind isn't checked against a list, so a record of an unknown kind passes through
        // unchanged.
        QTest::newRow("unknown kind kept") << QByteArray(
            R"({"id":"a","kind":"future-kind","title":"t","fields":{"k":"v"},"createdAt":1,"updatedAt":2})");
    }

    void roundTripKeepsBytes()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(recordBytes(json), json);
    }

    // Title and fields are written even when empty, while fieldOptions, tags, favorite and folder
    // are left out at their defaults.
    void minimalRecordWritesOnlyRequiredMembers()
    {
        const VaultRecord r(
            {.id = QStringLiteral("a"), .kind = QStringLiteral("text-note"), .createdAt = at(5), .updatedAt = at(6)});
        QCOMPARE(base::dumpJson(r.toJson()),
                 QByteArray(R"({"id":"a","kind":"text-note","title":"","fields":{},"createdAt":5,"updatedAt":6})"));
    }

    // Only id and kind are required. A missing time reads as 0, the epoch, expressed in local
    // time.
    void readingFillsDefaults()
    {
        const VaultRecord r = VaultRecord::fromJson(parse(R"({"id":"a","kind":"links"})"));
        QCOMPARE(r.title(), QString());
        QVERIFY(r.fields().isEmpty());
        QVERIFY(r.fieldOptions().isEmpty());
        QVERIFY(r.tags().isEmpty());
        QVERIFY(!r.favorite());
        QVERIFY(!r.folder());
        QCOMPARE(r.createdAt().toMSecsSinceEpoch(), 0);
        QCOMPARE(r.updatedAt().timeSpec(), Qt::LocalTime);

        // Nulls read as the defaults too.
        const VaultRecord n = VaultRecord::fromJson(
            parse(R"({"id":"a","kind":"k","title":null,"fields":null,"fieldOptions":null,"tags":null,"favorite":null,)"
                  R"("folder":null,"createdAt":null,"updatedAt":null})"));
        QCOMPARE(base::dumpJson(n.toJson()),
                 QByteArray(R"({"id":"a","kind":"k","title":"","fields":{},"createdAt":0,"updatedAt":0})"));
    }

    // The key stays with an empty value, so no field is lost; a null among the tags, by contrast,
    // is dropped.
    void nullFieldValueReadsAsEmptyText()
    {
        QCOMPARE(recordBytes(R"({"id":"a","kind":"k","fields":{"login":null,"x":"y"}})"),
                 QByteArray(R"({"id":"a","kind":"k","title":"","fields":{"login":"","x":"y"},"createdAt":0,)"
                            R"("updatedAt":0})"));
    }

    // A value of the wrong type is refused, not converted: the text "true" is no bool, and neither
    // 1.5 nor "1" is a time. Times that are whole numbers but too far out get their own error
    // type.
    void decodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("range"); // TimeRangeError rather than a type error
        QTest::newRow("not an object") << QByteArray(R"(["id"])") << false;
        QTest::newRow("id missing") << QByteArray(R"({"kind":"k"})") << false;
        QTest::newRow("id null") << QByteArray(R"({"id":null,"kind":"k"})") << false;
        QTest::newRow("id number") << QByteArray(R"({"id":1,"kind":"k"})") << false;
        QTest::newRow("kind missing") << QByteArray(R"({"id":"a"})") << false;
        QTest::newRow("title number") << QByteArray(R"({"id":"a","kind":"k","title":3})") << false;
        QTest::newRow("fields array") << QByteArray(R"({"id":"a","kind":"k","fields":["x"]})") << false;
        // The number 1234 is also what decodingFailures searches for in the error message.
        QTest::newRow("field value number") << QByteArray(R"({"id":"a","kind":"k","fields":{"pin":1234}})") << false;
        QTest::newRow("tags object") << QByteArray(R"({"id":"a","kind":"k","tags":{}})") << false;
        QTest::newRow("favorite text") << QByteArray(R"({"id":"a","kind":"k","favorite":"true"})") << false;
        QTest::newRow("folder number") << QByteArray(R"({"id":"a","kind":"k","folder":7})") << false;
        QTest::newRow("time double") << QByteArray(R"({"id":"a","kind":"k","createdAt":1.5})") << false;
        QTest::newRow("time text") << QByteArray(R"({"id":"a","kind":"k","updatedAt":"1"})") << false;
        QTest::newRow("time above range")
            << QByteArray(R"({"id":"a","kind":"k","createdAt":8640000000000001})") << true;
        QTest::newRow("time below range")
            << QByteArray(R"({"id":"a","kind":"k","updatedAt":-8640000000000001})") << true;
        // This is 2^64 - 1. Squeezed into a signed 64-bit integer it would become -1, a valid time
        // just before 1970, so the range has to be checked before any narrowing.
        QTest::newRow("time beyond 64 bits")
            << QByteArray(R"({"id":"a","kind":"k","updatedAt":18446744073709551615})") << true;
    }

    void decodingFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, range);
        // All rows are well-formed JSON, so the exception comes from fromJson and not from the
        // parser.
        try {
            (void)VaultRecord::fromJson(parse(json));
            // QFAIL records the failure and leaves the test, so a row that decodes without an
            // error can't pass.
            QFAIL("expected a failure");
        } catch (const app::TimeRangeError&) {
            // This handler stands before the FormatError one, so the two errors are told apart
            // even if one type derives from the other.
            QVERIFY(range);
        } catch (const base::FormatError& e) {
            QVERIFY(!range);
            // Field values can be passwords or PINs, so the message must not repeat the one that
            // was refused.
            QVERIFY(!e.message().contains(QStringLiteral("1234")));
        }
    }

    // Entries that aren't text, here 1 and null, are left out and the others keep their order. A
    // tags member that isn't an array at all still fails.
    void oddTagsAreDroppedNotFatal()
    {
        const VaultRecord r = VaultRecord::fromJson(parse(R"({"id":"a","kind":"k","tags":["a",1,null,"b"]})"));
        QCOMPARE(r.tags(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    }

    // Options are read leniently: whatever can't be used is replaced by a default or skipped, and
    // the record still loads.
    void fieldOptionsReading_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QByteArray>("written"); // the options as written back; empty: none
        // Type names are case-sensitive, so "Text" is unknown and falls back to secret. A missing
        // label becomes the field's key.
        QTest::newRow("unknown type, no label") << QByteArray(R"({"custom-1":{"type":"Text"}})")
                                                << QByteArray(R"({"custom-1":{"label":"custom-1","type":"secret"}})");
        // An empty label counts as given, so the key does not replace it.
        QTest::newRow("empty label kept") << QByteArray(R"({"custom-1":{"label":"","type":"multiline"}})")
                                          << QByteArray(R"({"custom-1":{"label":"","type":"multiline"}})");
        QTest::newRow("label not text, type not text")
            << QByteArray(R"({"custom-3":{"label":5,"type":1}})")
            << QByteArray(R"({"custom-3":{"label":"custom-3","type":"secret"}})");
        // The member x is text instead of an object and is skipped. The written order is b, then
        // a, as read and not sorted.
        QTest::newRow("non-object members skipped, order kept")
            << QByteArray(R"({"b":{"label":"B","type":"text"},"x":"text","a":{"label":"A"}})")
            << QByteArray(R"({"b":{"label":"B","type":"text"},"a":{"label":"A","type":"secret"}})");
        // Options that aren't an object read as none, whereas an array for fields is an error.
        QTest::newRow("array") << QByteArray(R"(["custom-1"])") << QByteArray();
        QTest::newRow("text") << QByteArray(R"("custom-1")") << QByteArray();
        QTest::newRow("empty object") << QByteArray(R"({})") << QByteArray();
    }

    void fieldOptionsReading()
    {
        QFETCH(QByteArray, options);
        QFETCH(QByteArray, written);
        // Splices the options into a minimal record; the final brace closes it.
        const QByteArray json = QByteArray(R"({"id":"a","kind":"k","fieldOptions":)") + options + '}';
        const Json out = VaultRecord::fromJson(parse(json)).toJson();
        // With no options left the member must be absent altogether, not written as an empty
        // object.
        if (written.isEmpty()) {
            QVERIFY(!out.contains("fieldOptions"));
        } else {
            QCOMPARE(base::dumpJson(out["fieldOptions"]), written);
        }
    }

    // The type takes part in equality, not just the label. Hashes are compared only for equal
    // values, since unequal ones are allowed to collide.
    void fieldOptionsEqualityAndHash()
    {
        const VaultFieldOptions a(QStringLiteral("PIN"), VaultCustomFieldType::text);
        const VaultFieldOptions b(QStringLiteral("PIN"), VaultCustomFieldType::text);
        const VaultFieldOptions c(QStringLiteral("PIN"), VaultCustomFieldType::secret);
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == c));
        QCOMPARE(base::dumpJson(c.toJson()), QByteArray(R"({"label":"PIN","type":"secret"})"));
    }

    // Rounding goes down, not towards zero. For -1001 us, or -1.001 ms, the result is -2 where
    // plain integer division would give -1; for -1 us it is -1 instead of 0.
    void timesDropSubMillisecondsTowardsThePast_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("999 us after a millisecond") << qint64(5'999) << qint64(5);
        QTest::newRow("-1 us") << qint64(-1) << qint64(-1);
        QTest::newRow("-1000 us") << qint64(-1000) << qint64(-1);
        QTest::newRow("-1001 us") << qint64(-1001) << qint64(-2);
    }

    void timesDropSubMillisecondsTowardsThePast()
    {
        QFETCH(qint64, micros);
        QFETCH(qint64, stored);
        // The fraction is already gone before the record is built, since microsToMs returns whole
        // milliseconds.
        const QDateTime t = app::localTimeFromMs(base::microsToMs(micros), "t");
        const VaultRecord r({.id = QStringLiteral("a"), .kind = QStringLiteral("k"), .createdAt = t, .updatedAt = t});
        QCOMPARE(r.toJson()["createdAt"].get<std::int64_t>(), stored);
    }

    // Passes the JSON value straight back to fromJson without going through text, and expects an
    // equal record.
    void decodedTimesAreLocal()
    {
        const VaultRecord r = sampleRecord();
        const VaultRecord back = VaultRecord::fromJson(r.toJson());
        QCOMPARE(back, r);
        QCOMPARE(back.createdAt().timeSpec(), Qt::LocalTime);
        QCOMPARE(back.updatedAt().toMSecsSinceEpoch(), 2000);
    }

    // Only the members named in the argument change, so an empty argument gives an equal record.
    // Note that updatedAt isn't advanced by itself; a caller has to pass it.
    void copyWithReplacesOnlyWhatIsGiven()
    {
        const VaultRecord r = sampleRecord();
        QCOMPARE(r.copyWith({}), r);

        // Leaving folder out keeps it, while an empty optional passed for it counts as given and
        // moves the record to the root.
        const VaultRecord root = r.copyWith({.folder = std::optional<QString>()});
        QVERIFY(!root.folder());
        QCOMPARE(root.title(), r.title());

        const VaultRecord moved = r.copyWith(
            {.title = QStringLiteral("New"), .favorite = true, .folder = QStringLiteral("f2"), .updatedAt = at(9000)});
        QCOMPARE(moved.title(), QStringLiteral("New"));
        QVERIFY(moved.favorite());
        QCOMPARE(moved.folder(), std::optional<QString>(QStringLiteral("f2")));
        QCOMPARE(moved.updatedAt(), at(9000));
        QCOMPARE(moved.id(), r.id());
        QCOMPARE(moved.createdAt(), r.createdAt());
        QCOMPARE(moved.fields(), r.fields());

        // The given map replaces the old one whole, so an edit starts from a copy of the current
        // fields. A new key goes last, which keeps the order of the others.
        VaultFieldMap fields = r.fields();
        fields.insert(QStringLiteral("login"), QStringLiteral("me"));
        const VaultRecord edited = r.copyWith({.fields = fields});
        QCOMPARE(edited.fields().keys(),
                 QStringList({QStringLiteral("site"), QStringLiteral("password"), QStringLiteral("login")}));
        QCOMPARE(r.fields().size(), 2); // the source keeps its own map
    }

    // A folder needs only its id. A missing name reads as empty and is still written, while parent
    // is left out for a root folder.
    void folderJson()
    {
        const QByteArray withParent = R"({"id":"f","name":"Work","parent":"p","createdAt":1,"updatedAt":2})";
        QCOMPARE(base::dumpJson(VaultFolder::fromJson(parse(withParent)).toJson()), withParent);
        const VaultFolder root = VaultFolder::fromJson(parse(R"({"id":"f","parent":null})"));
        QCOMPARE(base::dumpJson(root.toJson()), QByteArray(R"({"id":"f","name":"","createdAt":0,"updatedAt":0})"));
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)VaultFolder::fromJson(parse(R"({"name":"x"})")));
        // A null parent means a root folder, as above, but a number is refused.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)VaultFolder::fromJson(parse(R"({"id":"f","parent":1})")));
        // 9000000000000000 lies past the limit of 8640000000000000 that records have too.
        QVERIFY_THROWS_EXCEPTION(app::TimeRangeError,
                                 (void)VaultFolder::fromJson(parse(R"({"id":"f","createdAt":9000000000000000})")));
    }

    // Unlike the record's version, this copyWith takes the new update time as a required first
    // argument.
    void folderCopyWith()
    {
        const VaultFolder f({.id = QStringLiteral("f"),
                             .name = QStringLiteral("Work"),
                             .parent = QStringLiteral("p"),
                             .createdAt = at(1),
                             .updatedAt = at(2)});
        const VaultFolder touched = f.copyWith(at(3));
        QCOMPARE(touched.updatedAt(), at(3));
        // Putting the old time back gives an equal folder, so nothing else was changed on the way.
        QCOMPARE(touched.copyWith(at(2)), f);

        const VaultFolder moved = f.copyWith(at(4), {.parent = std::optional<QString>()});
        QVERIFY(!moved.parent());
        QCOMPARE(moved.name(), f.name());
        // A null QString still counts as given, so the name becomes empty; the parent isn't
        // mentioned and stays.
        const VaultFolder renamed = f.copyWith(at(5), {.name = QString()});
        QCOMPARE(renamed.name(), QString());
        QCOMPARE(renamed.parent(), f.parent());
    }
};

// The include that follows brings in the moc output, needed because the Q_OBJECT class is defined
// in a .cpp file.
QV_TEST_CLASS(VaultRecordTest)
#include "vault_record_test.moc"
