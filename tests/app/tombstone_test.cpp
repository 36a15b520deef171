/*
 * Checks how deletion markers are read from JSON, merged into a set, matched against messages and
 * written back. A marker is identified by its merge key, and when two share a key the later time
 * wins, which addAll, newerThan and the set reader all have to respect. Output is compared byte
 * for byte, so field order and sorting count as part of the format. The tests share only constants
 * and can run in any order.
 */
#include "app/models/tombstone.h"
#include "base/json.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::Tombstone;
using app::TombstoneKind;
using app::TombstoneSet;
using base::Json;

namespace {

Json parse(const QByteArray& text)
{
    return base::parseJson(text, QStringLiteral("test"));
}

// These repeat the literals inside the JSON rows below; a change here has to be made there too.
const QString kPeer = QStringLiteral("qv1peer");
const QString kSha = QStringLiteral("ab12");

} // namespace

class TombstoneTest : public QObject
{
    Q_OBJECT

private slots:
    void jsonFormsAndKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        // The key is kind, peer and subject joined by slashes. Only a message fills the middle
        // part, so the other kinds show two slashes in a row, as in "chat//qv1peer".
        QTest::newRow("msg") << QByteArray(R"({"k":"msg","peer":"qv1peer","sha":"ab12","at":5})")
                             << QStringLiteral("msg/qv1peer/ab12");
        QTest::newRow("chat") << QByteArray(R"({"k":"chat","peer":"qv1peer","at":-1})")
                              << QStringLiteral("chat//qv1peer");
        // This time is 2^53 + 1, which a double cannot hold. If it passed through one, it would
        // come back as 9007199254740992 and the round trip would fail.
        QTest::newRow("record") << QByteArray(R"({"k":"record","id":"r1","at":9007199254740993})")
                                << QStringLiteral("record//r1");
        QTest::newRow("folder") << QByteArray(R"({"k":"folder","id":"f1","at":0})") << QStringLiteral("folder//f1");
    }

    void jsonFormsAndKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        const std::optional<Tombstone> t = Tombstone::fromJson(parse(json));
        QVERIFY(t);
        QCOMPARE(t->mergeKey(), key);
        // Compares raw bytes, so each row must be written as toJson writes it: "k" first, "at"
        // last and no blanks.
        QCOMPARE(base::dumpJson(t->toJson()), json);
    }

    // The peer of a chat marker is held as its subject, and peer() stays empty. The input has its
    // fields in reverse, which shows that reading ignores their order while writing restores it.
    void chatTombstoneHasNoPeerField()
    {
        const std::optional<Tombstone> t = Tombstone::fromJson(parse(R"({"at":3,"peer":"qv1x","k":"chat"})"));
        QVERIFY(t);
        QCOMPARE(t->kind(), TombstoneKind::chat);
        QCOMPARE(t->subject(), QStringLiteral("qv1x"));
        QVERIFY(!t->peer());
        QCOMPARE(base::dumpJson(t->toJson()), QByteArray(R"({"k":"chat","peer":"qv1x","at":3})"));
    }

    void unreadableTombstones_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("at text") << QByteArray(R"({"k":"record","id":"r","at":"5"})");
        QTest::newRow("at double") << QByteArray(R"({"k":"record","id":"r","at":5.5})");
        QTest::newRow("at missing") << QByteArray(R"({"k":"record","id":"r"})");
        // This is 2^64 - 1: it fits an unsigned 64-bit integer but not a signed one, so it has to
        // be refused, not wrapped to -1.
        QTest::newRow("at beyond 64 bits") << QByteArray(R"({"k":"record","id":"r","at":18446744073709551615})");
        QTest::newRow("unknown k") << QByteArray(R"({"k":"contact","id":"r","at":5})");
        QTest::newRow("k missing") << QByteArray(R"({"id":"r","at":5})");
        QTest::newRow("msg without sha") << QByteArray(R"({"k":"msg","peer":"p","at":5})");
        QTest::newRow("msg without peer") << QByteArray(R"({"k":"msg","sha":"s","at":5})");
        QTest::newRow("chat peer number") << QByteArray(R"({"k":"chat","peer":1,"at":5})");
        QTest::newRow("folder without id") << QByteArray(R"({"k":"folder","peer":"p","at":5})");
        QTest::newRow("not an object") << QByteArray(R"(["k","msg"])");
    }

    // Each row has to give an empty optional; an exception from fromJson would fail the test as
    // well.
    void unreadableTombstones()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!Tombstone::fromJson(parse(json)));
    }

    // addAll returns whether the set changed, so an equal or earlier time gives false. A replaced
    // marker keeps its position, which is why r1 still precedes f1 in items().
    void merging()
    {
        TombstoneSet set({Tombstone::record(QStringLiteral("r1"), 10), Tombstone::folder(QStringLiteral("f1"), 10)});
        QVERIFY(!set.addAll({Tombstone::record(QStringLiteral("r1"), 10)})); // equal time: held stays
        QVERIFY(!set.addAll({Tombstone::record(QStringLiteral("r1"), 9)}));  // earlier: ignored
        QVERIFY(set.addAll({Tombstone::record(QStringLiteral("r1"), 11)}));  // later: replaces in place
        QCOMPARE(set.items(), QList<Tombstone>({Tombstone::record(QStringLiteral("r1"), 11),
                                                Tombstone::folder(QStringLiteral("f1"), 10)}));
        // One change is enough for true: r1 at 5 loses to the held 11, but the chat is new and
        // brings the size to 3.
        QVERIFY(set.addAll({Tombstone::record(QStringLiteral("r1"), 5), Tombstone::chat(kPeer, 1)}));
        QCOMPARE(set.size(), 3);
        QVERIFY(TombstoneSet().isEmpty());
        QVERIFY(!TombstoneSet().addAll({}));
    }

    void coverage()
    {
        const TombstoneSet set({Tombstone::chat(kPeer, 100), Tombstone::message(QStringLiteral("qv1other"), kSha, 50)});
        // The chat marker's time is inclusive: at 100 it covers messages stored at 99 and 100, and
        // one stored at 101 survives.
        QVERIFY(set.coversMessage(kPeer, QStringLiteral("any"), 100));
        QVERIFY(set.coversMessage(kPeer, QStringLiteral("any"), 99));
        QVERIFY(!set.coversMessage(kPeer, QStringLiteral("any"), 101));
        // A message tombstone covers its message whenever it was stored.
        QVERIFY(set.coversMessage(QStringLiteral("qv1other"), kSha, 1'000'000));
        QVERIFY(!set.coversMessage(QStringLiteral("qv1other"), QStringLiteral("cd34"), 0));
        // Record and folder tombstones never cover messages.
        QVERIFY(!TombstoneSet({Tombstone::record(kPeer, 100)}).coversMessage(kPeer, kSha, 0));
    }

    // Lists the markers that the other set lacks or holds with an earlier time.
    void newerThan()
    {
        // Against theirs, a is newer (5 over 4) and b is older (5 under 6). The c at time 0 is
        // absent there and must still be listed, so absence cannot be treated as time 0.
        const TombstoneSet mine({Tombstone::record(QStringLiteral("a"), 5), Tombstone::record(QStringLiteral("b"), 5),
                                 Tombstone::record(QStringLiteral("c"), 0)});
        QCOMPARE(mine.newerThan(TombstoneSet()), mine.items());
        QVERIFY(mine.newerThan(mine).isEmpty());
        const TombstoneSet theirs(
            {Tombstone::record(QStringLiteral("a"), 4), Tombstone::record(QStringLiteral("b"), 6)});
        QCOMPARE(mine.newerThan(theirs), QList<Tombstone>({Tombstone::record(QStringLiteral("a"), 5),
                                                           Tombstone::record(QStringLiteral("c"), 0)}));
    }

    // The four markers go in out of order, with times that do not match the expected order either.
    // They come out as their merge keys sort: chat, folder, msg, record.
    void setJsonIsSortedAndStable()
    {
        const TombstoneSet set({Tombstone::record(QStringLiteral("r"), 1), Tombstone::message(kPeer, kSha, 2),
                                Tombstone::folder(QStringLiteral("f"), 3), Tombstone::chat(kPeer, 4)});
        const QByteArray text = base::dumpJson(set.toJson());
        QCOMPARE(text,
                 QByteArray(R"([{"k":"chat","peer":"qv1peer","at":4},{"k":"folder","id":"f","at":3},)"
                            R"({"k":"msg","peer":"qv1peer","sha":"ab12","at":2},{"k":"record","id":"r","at":1}])"));
        QCOMPARE(base::dumpJson(TombstoneSet::fromJson(parse(text)).toJson()), text);
        QCOMPARE(base::dumpJson(TombstoneSet().toJson()), QByteArray("[]"));
    }

    void sortingUsesCodeUnits()
    {
        // In UTF-16 code units U+1F600 (0xD83D 0xDE00) sorts before U+E000, unlike
        // in code point order.
        const TombstoneSet set({Tombstone::record(QStringLiteral("\uE000"), 1),
                                Tombstone::record(QStringLiteral("\U0001F600"), 1),
                                Tombstone::record(QStringLiteral("Z"), 1)});
        const Json out = set.toJson();
        // The leading units compared are 0x5A, 0xD83D and 0xE000, in that order.
        QCOMPARE(base::toQString(out[0]["id"].get<std::string>()), QStringLiteral("Z"));
        QCOMPARE(base::toQString(out[1]["id"].get<std::string>()), QStringLiteral("\U0001F600"));
        QCOMPARE(base::toQString(out[2]["id"].get<std::string>()), QStringLiteral("\uE000"));
    }

    // Reading a set skips the elements it cannot read (5, "x" and the kind "bad") and keeps the
    // rest. The duplicates of r at 1, 7 and 3 merge to 7, and the second chat, with its unknown
    // field "x", merges into the first. A top level that is not an array gives an empty set.
    void setReading()
    {
        const TombstoneSet set = TombstoneSet::fromJson(parse(
            R"([{"k":"record","id":"r","at":1},5,"x",{"k":"record","id":"r","at":7},{"k":"bad","at":1},)"
            R"({"k":"record","id":"r","at":3},{"k":"chat","peer":"p","at":2},{"k":"chat","peer":"p","at":2,"x":1}])"));
        QCOMPARE(set.items(), QList<Tombstone>({Tombstone::record(QStringLiteral("r"), 7),
                                                Tombstone::chat(QStringLiteral("p"), 2)}));
        QVERIFY(TombstoneSet::fromJson(parse(R"({"k":"record"})")).isEmpty());
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the generated .moc has to be included after
// it.
QV_TEST_CLASS(TombstoneTest)
#include "tombstone_test.moc"
