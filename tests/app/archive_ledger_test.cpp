/*
 * Checks the rules of a conversation ledger: which text lines count as entries, how flags and
 * messages turn into JSON lines and back, and how two ledgers merge under tombstones. Many results
 * are compared in their dumped form, so key order is tested too. Reading a line back can turn it
 * down in two ways, kept apart here: a line that breaks the format throws FormatError, while a
 * file that is missing or has an unfit name yields no message.
 */
#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_ledger.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::MessageFlags;
using base::Json;

namespace {

// JSON written with single quotes, which keeps the tables readable.
QString q(const char* text)
{
    // Every apostrophe becomes a double quote, so a table text can't hold an apostrophe of its
    // own, and it has to stay within Latin-1.
    return QString::fromLatin1(text).replace(u'\'', u'"');
}

Json line(const char* text)
{
    return Json::parse(q(text).toStdString());
}

QString str(const Json& value)
{
    return base::toQString(value.get<std::string>());
}

QString encoded(const QList<Json>& lines)
{
    return QString::fromUtf8(app::encodeLedger(lines));
}

} // namespace

class ArchiveLedgerTest final : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyObjectLines()
    {
        // A line nested too deep to copy or write back is skipped like a broken one.
        const QByteArray deep = "{\"at\":3,\"x\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}\n";
        // Mixes \r\n, \n and a lone \r as line breaks and ends without one. Splitting drops the
        // empty piece and the one of three spaces, which leaves six: the first object, the array,
        // the broken text, the deep object, the string and the last object. Parsing keeps two of
        // them.
        const QByteArray text = "{\"at\":1,\"out\":true,\"sha\":\"a\"}\r\n\n   \r[1,2]\n{broken\n" + deep +
                                "\"str\"\r{\"at\":2,\"out\":false,\"sha\":\"b\"}";
        const QList<Json> lines = app::parseLedger(text);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(str(lines[0].at("sha")), QStringLiteral("a"));
        QCOMPARE(str(lines[1].at("sha")), QStringLiteral("b"));
        QCOMPARE(app::splitLedgerText(QString::fromUtf8(text)).size(), 6);
        // Bad bytes are not skipped like a broken line: the whole ledger is refused, even though
        // its first line is a good object.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)app::parseLedger(QByteArray("{}\n\xff\xfe\n")));
        QVERIFY(app::parseLedger(QByteArray()).isEmpty());
    }

    // Both flags are stored by exception: handedOff is written when false and delivered when true,
    // so a line without either key is handed off but not delivered. Setting flags also removes the
    // key that no longer applies, here handedOff in the first step and delivered in the second.
    void flagsFollowTheLedgerRule()
    {
        Json l = line("{'at':1,'out':true,'sha':'a','handedOff':false}");
        QCOMPARE(app::lineFlags(l), (MessageFlags{false, false}));
        app::setLineFlags(l, MessageFlags{true, true});
        QCOMPARE(QString::fromStdString(l.dump()), q("{'at':1,'out':true,'sha':'a','delivered':true}"));
        app::setLineFlags(l, MessageFlags{false, false});
        QCOMPARE(QString::fromStdString(l.dump()), q("{'at':1,'out':true,'sha':'a','handedOff':false}"));
    }

    void linesOfMessages()
    {
        const app::IdentityKeys alice = qvtest::alice();
        const app::IdentityKeys bob = qvtest::bob();
        const app::ChatMessage text = qvtest::textMessage(bob, alice, QStringLiteral("hi"), 1700000000123, false);
        const Json textLine = app::ledgerLineFor(alice, text);
        // The dump escapes the armor's newlines, so the expected text needs a backslash and an n
        // for each. The keys must come in the order at, out, sha, armored.
        QCOMPARE(QString::fromStdString(textLine.dump()),
                 q("{'at':1700000000123,'out':false,'sha':'") + text.armorSha()
                     + q("','armored':'") + QString(text.armored()).replace(u'\n', QStringLiteral("\\n"))
                     + QStringLiteral("\"}"));

        const Json fileLine = app::ledgerLineFor(
            alice, qvtest::fileMessage(QStringLiteral("1-2.qvf"), QStringLiteral("d"), 5, true).withHandedOff(false));
        QCOMPARE(QString::fromStdString(fileLine.dump()),
                 q("{'at':5,'out':true,'sha':'d','qvf':'1-2.qvf','handedOff':false}"));

        // A message of before envelopes is sealed to the own address; its digest stays.
        app::ChatMessage::Init legacy;
        legacy.text = QStringLiteral("old times");
        legacy.at = app::localTimeFromMs(1000, "at");
        legacy.armorSha = QStringLiteral("kept");
        legacy.meta = QStringLiteral("m");
        // The new armor takes its time from the message: 1000 ms goes in and sentAt gives 1000
        // back. The digest must stay because merging matches lines by it, and a new one would make
        // this line a second message beside its older copies.
        const Json sealed = app::ledgerLineFor(alice, app::ChatMessage(legacy));
        QCOMPARE(str(sealed.at("sha")), QStringLiteral("kept"));
        const app::EnvelopeContent opened = app::decryptEnvelope(str(sealed.at("armored")), alice);
        QCOMPARE(opened.text, QStringLiteral("old times"));
        QCOMPARE(opened.meta, std::optional<QString>(QStringLiteral("m")));
        QCOMPARE(opened.sentAt.toMSecsSinceEpoch(), 1000);
        QCOMPARE(app::senderAddressFromArmor(str(sealed.at("armored"))), alice.address());
    }

    void messagesBackFromLines()
    {
        const app::IdentityKeys alice = qvtest::alice();
        const app::IdentityKeys bob = qvtest::bob();
        const app::IdentityKeys carol = qvtest::carol();
        qvtest::TempDir dir;
        // A ledger line carries no message id, so the reader asks this callback for one.
        const auto newId = []() { return QStringLiteral("new"); };

        const app::ChatMessage in = qvtest::textMessage(bob, alice, QStringLiteral("from bob"), 10, false);
        Json l = app::ledgerLineFor(alice, in.withHandedOff(false, true));
        const std::optional<app::ChatMessage> back = app::messageFromLine(alice, bob.address(), dir.path(), l, newId);
        QVERIFY(back);
        QCOMPARE(back->text(), QStringLiteral("from bob"));
        QCOMPARE(back->id(), QStringLiteral("new"));
        QVERIFY(back->handedOff()); // delivered implies handed off
        QVERIFY(back->delivered());

        // Carol's envelope to Alice does not belong in Bob's conversation, in either direction.
        const Json fromCarol =
            app::ledgerLineFor(alice, qvtest::textMessage(carol, alice, QStringLiteral("x"), 11, false));
        QVERIFY_THROWS_EXCEPTION(base::FormatError,
                                 (void)app::messageFromLine(alice, bob.address(), dir.path(), fromCarol, newId));
        // Bob's envelope on an outgoing line claims that Alice sent it.
        Json outFromBob = l;
        outFromBob["out"] = true;
        QVERIFY_THROWS_EXCEPTION(base::FormatError,
                                 (void)app::messageFromLine(alice, bob.address(), dir.path(), outFromBob, newId));

        // A sealed file: present, missing, or named unsafely.
        const QString source = dir.write(QStringLiteral("src.bin"), QByteArray("file body"));
        // Bob seals the file to Alice with a note. The line below holds neither the display name
        // nor the note, so both have to come out of the sealed file itself.
        app::encryptQvf(source, QStringLiteral("doc.txt"), dir.filePath(QStringLiteral("a.qvf")), {alice.address()}, bob,
                        app::QvfSealOptions{QStringLiteral("note"), {}, nullptr});
        const Json fileLine = line("{'at':12,'out':false,'sha':'s','qvf':'a.qvf'}");
        const std::optional<app::ChatMessage> file = app::messageFromLine(alice, bob.address(), dir.path(), fileLine, newId);
        QVERIFY(file);
        QCOMPARE(file->fileName(), std::optional<QString>(QStringLiteral("doc.txt")));
        QCOMPARE(file->text(), QStringLiteral("note"));
        QCOMPARE(file->qvfName(), std::optional<QString>(QStringLiteral("a.qvf")));
        // These two return nothing instead of throwing, so a caller can pass over a file that
        // isn't there and go on with the other lines.
        QVERIFY(!app::messageFromLine(alice, bob.address(), dir.path(), line("{'at':1,'out':false,'sha':'s','qvf':'b.qvf'}"), newId));
        QVERIFY(!app::messageFromLine(alice, bob.address(), dir.path(), line("{'at':1,'out':false,'sha':'s','qvf':'../a.qvf'}"), newId));
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)app::messageFromLine(alice, carol.address(), dir.path(), fileLine, newId));
    }

    void malformedLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no at") << q("{'out':true,'sha':'a','armored':'x'}");
        QTest::newRow("at as text") << q("{'at':'1','out':true,'sha':'a','armored':'x'}");
        // 9000000000000000000 still fits a signed 64-bit integer, whose largest value is
        // 9223372036854775807, so the JSON parses and the limit that counts is that of the time.
        QTest::newRow("at out of range") << q("{'at':9000000000000000000,'out':true,'sha':'a','armored':'x'}");
        QTest::newRow("out as number") << q("{'at':1,'out':1,'sha':'a','armored':'x'}");
        QTest::newRow("sha missing") << q("{'at':1,'out':true,'armored':'x'}");
        QTest::newRow("neither armor nor file") << q("{'at':1,'out':true,'sha':'a'}");
        QTest::newRow("armor not an envelope") << q("{'at':1,'out':true,'sha':'a','armored':'x'}");
    }

    void malformedLines()
    {
        QFETCH(QString, text);
        const Json l = Json::parse(text.toStdString());
        qvtest::TempDir dir;
        const app::IdentityKeys alice = qvtest::alice();
        QVERIFY_THROWS_EXCEPTION(
            base::FormatError,
            (void)app::messageFromLine(alice, qvtest::bob().address(), dir.path(), l, [] { return QString(); }));
    }

    // A cell holds ledger lines joined by '|', so that character can't occur inside the JSON.
    void canonicalMerge_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<QString>("expected"); // empty: unchanged
        // Lines with the same digest become one. A missing handedOff means true, and true on
        // either side wins.
        QTest::newRow("flags merge") << q("{'at':1,'out':true,'sha':'a','handedOff':false}")
                                     << q("{'at':1,'out':true,'sha':'a'}")
                                     << q("{'at':1,'out':true,'sha':'a'}");
        // The local time 1 stays although the incoming copy says 9, delivered is taken over from
        // the incoming line, and handedOff stays false because neither side has it true.
        QTest::newRow("both not handed off") << q("{'at':1,'out':true,'sha':'a','handedOff':false}")
                                             << q("{'at':9,'out':true,'sha':'a','handedOff':false,'delivered':true}")
                                             << q("{'at':1,'out':true,'sha':'a','handedOff':false,'delivered':true}");
        QTest::newRow("sorted by time then digest")
            << q("{'at':5,'out':true,'sha':'b'}")
            << q("{'at':5,'out':true,'sha':'a'}|{'at':1,'out':false,'sha':'z'}")
            << q("{'at':1,'out':false,'sha':'z'}|{'at':5,'out':true,'sha':'a'}|{'at':5,'out':true,'sha':'b'}");
        QTest::newRow("all present and ordered") << q("{'at':1,'out':true,'sha':'a'}|{'at':2,'out':true,'sha':'b'}")
                                                 << q("{'at':2,'out':true,'sha':'b'}") << QString();
        QTest::newRow("message tombstone") << q("{'at':1,'out':true,'sha':'a'}")
                                           << q("{'at':2,'out':true,'sha':'dead'}") << QString();
        // The chat tombstone has time 200 and includes it: 100 on the local side and 200 on the
        // incoming side go, 300 stays. Tombstones thus remove local lines too, not just incoming
        // ones.
        QTest::newRow("chat tombstone covers older") << q("{'at':100,'out':true,'sha':'old'}|{'at':300,'out':true,'sha':'new'}")
                                                     << q("{'at':200,'out':true,'sha':'x'}")
                                                     << q("{'at':300,'out':true,'sha':'new'}");
        QTest::newRow("incoming file missing locally") << q("{'at':1,'out':true,'sha':'a'}")
                                                       << q("{'at':2,'out':true,'sha':'f','qvf':'gone.qvf'}|{'at':3,'out':true,'sha':'g','qvf':'../here.qvf'}")
                                                       << QString();
        QTest::newRow("incoming file present") << q("{'at':1,'out':true,'sha':'a'}")
                                               << q("{'at':2,'out':true,'sha':'f','qvf':'here.qvf'}")
                                               << q("{'at':1,'out':true,'sha':'a'}|{'at':2,'out':true,'sha':'f','qvf':'here.qvf'}");
        // Nothing comes in, yet the result counts as changed because two local lines are thrown
        // out.
        QTest::newRow("malformed dropped") << q("{'at':1,'out':true,'sha':'a'}|{'at':'x','sha':'b'}|{'at':2}")
                                           << QString() << q("{'at':1,'out':true,'sha':'a'}");
    }

    void canonicalMerge()
    {
        QFETCH(QString, local);
        QFETCH(QString, incoming);
        QFETCH(QString, expected);
        const QString peer = qvtest::bob().address();
        auto parse = [](const QString& text) {
            QList<Json> lines;
            // Skipping empty parts makes an empty cell an empty list; otherwise the parser would
            // be given an empty string and throw.
            for (const QString& part : text.split(u'|', Qt::SkipEmptyParts)) {
                lines.append(Json::parse(part.toStdString()));
            }
            return lines;
        };
        app::TombstoneSet tombstones({app::Tombstone::message(peer, QStringLiteral("dead"), 50)});
        // The row name chooses the setup: only a row whose name begins with "chat" gets the chat
        // tombstone, which would otherwise also remove the early lines that other rows expect to
        // keep.
        if (QByteArray(QTest::currentDataTag()).startsWith("chat")) {
            tombstones.addAll({app::Tombstone::chat(peer, 200)});
        }
        const auto merged = app::mergeLedgerLines(parse(local), parse(incoming), tombstones, peer,
                                                  [](const QString& name) { return name == u"here.qvf"; });
        if (expected.isEmpty()) {
            // Unchanged is reported as no value, not as a copy of the local list, so a caller can
            // tell that nothing needs writing.
            QVERIFY(!merged);
        } else {
            QVERIFY(merged);
            QCOMPARE(encoded(*merged), encoded(parse(expected)));
        }
    }

    void peersAndNames_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("valid");
        QTest::newRow("address") << qvtest::bob().address() << true;
        QTest::newRow("upper case") << qvtest::bob().address().toUpper() << false;
        QTest::newRow("parent") << QStringLiteral("..") << false;
        QTest::newRow("storage") << QStringLiteral(".storage") << false;
        QTest::newRow("empty") << QString() << false;
        // Swapping the last character for q spoils the checksum, provided the address doesn't
        // already end in q.
        QTest::newRow("bad checksum") << QString(qvtest::bob().address().chopped(1) + u'q') << false;
    }

    void peersAndNames()
    {
        QFETCH(QString, peer);
        QFETCH(bool, valid);
        QCOMPARE(app::isArchivePeer(peer), valid);
    }
};

QV_TEST_CLASS(ArchiveLedgerTest)
#include "archive_ledger_test.moc"
