/*
 * Pins down how contacts and chat messages are read from JSON, changed by copying and written
 * back. Inputs are JSON byte strings parsed by a small helper, decoded with fromJson and then
 * either dumped again and compared byte for byte, or checked through accessors. Because the
 * comparison is on bytes, key order, omitted defaults and integer precision are all part of the
 * tested format. Malformed input must throw, with a separate exception type for times that are out
 * of range.
 */
#include "app/models/chat_message.h"
#include "app/models/contact.h"
#include "app/models/stored_time.h"
#include "base/json.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::ChatMessage;
using app::Contact;
using base::Json;

namespace {

Json parse(const QByteArray& text)
{
    return base::parseJson(text, QStringLiteral("test"));
}

const QByteArray kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The extra text is spliced between "at" and "armored", so it must be empty or consist of complete
// members ending in a comma, such as "sentAt":"1", or the result is not valid JSON.
QByteArray messageJson(const QByteArray& extra)
{
    return QByteArray(R"({"id":"1-2","text":"hi","outgoing":true,"at":1700000000123,)") + extra +
           R"("armored":"","armorSha":")" + kSha + R"("})";
}

ChatMessage message(const QByteArray& json)
{
    return ChatMessage::fromJson(parse(json));
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per row.
class ChatMessageTest : public QObject
{
    Q_OBJECT

private slots:
    void contactJson()
    {
        // With no updatedAt in the input the key must be left out on output, not written as null,
        // while isFavorite is written even when false.
        const QByteArray plain = R"({"name":"","address":"qv1abc","isFavorite":false})";
        const Contact c = Contact::fromJson(parse(plain));
        QVERIFY(!c.updatedAt());
        QCOMPARE(base::dumpJson(c.toJson()), plain);
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this comparison fails if
        // the value passes through floating point on the way in or out.
        const QByteArray full = R"({"name":"Анна","address":"qv1abc","isFavorite":true,"updatedAt":9007199254740993})";
        QCOMPARE(base::dumpJson(Contact::fromJson(parse(full)).toJson()), full);
        QCOMPARE(Contact::fromJson(parse(R"({"name":"n","address":"a","isFavorite":null})")).isFavorite(), false);
    }

    void contactDecodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no name") << QByteArray(R"({"address":"a"})");
        QTest::newRow("no address") << QByteArray(R"({"name":"n"})");
        QTest::newRow("favorite text") << QByteArray(R"({"name":"n","address":"a","isFavorite":"yes"})");
        // A fractional number is an error here; it is not truncated to 1.
        QTest::newRow("updatedAt double") << QByteArray(R"({"name":"n","address":"a","updatedAt":1.5})");
        QTest::newRow("array") << QByteArray(R"([])");
    }

    void contactDecodingFailures()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)Contact::fromJson(parse(json)));
    }

    void contactTouchedAndCopy()
    {
        // The fake clock counts microseconds and updatedAt holds milliseconds: 1700000000123456
        // becomes 1700000000123, with the last three digits dropped.
        qvtest::FakeClock clock(1'700'000'000'123'456);
        const Contact c(QStringLiteral("qv1abc"), QStringLiteral("Ann"), true);
        const Contact t = c.touched(clock);
        QCOMPARE(t.updatedAt(), std::optional<std::int64_t>(1'700'000'000'123));
        QCOMPARE(t.copyWith({.updatedAt = std::nullopt}), t); // not given keeps
        // c was never touched, so its updatedAt is empty, and passing it means "keep". An existing
        // time therefore cannot be cleared through copyWith.
        QCOMPARE(t.copyWith({.updatedAt = c.updatedAt()}), t);
        // The clock now ends in 123956 microseconds, still millisecond 123. Rounding to nearest
        // would give 124 and break the equality below.
        clock.advance(std::chrono::microseconds(500));
        QCOMPARE(t.touched(clock), t); // within the same millisecond
        // An empty name counts as given and replaces the old one, unlike an empty optional; fields
        // not named keep their values.
        const Contact renamed = t.copyWith({.name = QString(), .isFavorite = false});
        QCOMPARE(renamed.address(), c.address());
        QCOMPARE(renamed.name(), QString());
        QVERIFY(!renamed.isFavorite());
        QCOMPARE(renamed.updatedAt(), t.updatedAt());
    }

    void messageRoundTripKeepsBytes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("handed off text") << messageJson("");
        // handedOff is written only when false, as the first row, which lacks it, also shows. The
        // "\\n" piece is an ordinary literal that yields a backslash and an n, the JSON escape for
        // a newline.
        QTest::newRow("pending") << QByteArray(R"({"id":"1-2","text":"","outgoing":true,"at":5,"armored":"-----BEGIN)"
                                               R"( SECRET MESSAGE V1-----)"
                                               "\\n"
                                               R"(AAA","armorSha":"x","handedOff":false})");
        QTest::newRow("delivered") << QByteArray(
            R"({"id":"1-2","text":"t","outgoing":true,"at":5,"armored":"A","armorSha":"x","delivered":true})");
        // Covers a negative time, a file size beyond double precision, and meta, a string that
        // itself contains JSON, so its inner quotes must come back escaped exactly as they went
        // in.
        QTest::newRow("incoming file") << QByteArray(
            R"({"id":"1-2","text":"note","outgoing":false,"at":-5,"sentAt":1700000000000,)"
            R"("editedAt":1700000000001,)"
            "\"meta\":\"{\\\"type\\\":\\\"x\\\"}\","
            R"("armored":"","armorSha":"y",)"
            R"("fileName":"photo.jpg","fileSize":9007199254740993,"qvfName":"1-2.qvf"})");
    }

    void messageRoundTripKeepsBytes()
    {
        QFETCH(QByteArray, json);
        QCOMPARE(base::dumpJson(message(json).toJson()), json);
    }

    // Absent handedOff reads as true and absent delivered as false. A null sentAt or meta is
    // treated like a missing key and vanishes on output, whereas armored is written back as an
    // empty string.
    void messageDefaults()
    {
        const ChatMessage m =
            message(R"({"id":"1","text":"t","outgoing":false,"at":7,"armorSha":"s","sentAt":null,"meta":null})");
        QVERIFY(m.handedOff());
        QVERIFY(!m.delivered());
        QCOMPARE(m.armored(), QString());
        QVERIFY(!m.sentAt());
        QVERIFY(!m.meta());
        QVERIFY(!m.isFile());
        QCOMPARE(base::dumpJson(m.toJson()),
                 QByteArray(R"({"id":"1","text":"t","outgoing":false,"at":7,"armored":"","armorSha":"s"})"));
    }

    // The time spec is checked apart from the milliseconds because the epoch value is the same in
    // either zone: sentAt stays in UTC, while at and editedAt are local.
    void messageTimes()
    {
        const ChatMessage m = message(messageJson(R"("sentAt":1700000000000,"editedAt":1700000000500,)"));
        QCOMPARE(m.at().timeSpec(), Qt::LocalTime);
        QCOMPARE(m.at().toMSecsSinceEpoch(), 1700000000123);
        QCOMPARE(m.sentAt()->timeSpec(), Qt::UTC);
        QCOMPARE(m.sentAt()->toMSecsSinceEpoch(), 1700000000000);
        QCOMPARE(m.editedAt()->timeSpec(), Qt::LocalTime);
        QCOMPARE(m.editedAt()->toMSecsSinceEpoch(), 1700000000500);
    }

    void messageDecodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Selects the expected exception: true for a well-formed integer that is too large or
        // small as a time, false for a missing key or wrong type.
        QTest::addColumn<bool>("range");
        QTest::newRow("no id") << QByteArray(R"({"text":"t","outgoing":true,"at":1,"armorSha":"s"})") << false;
        QTest::newRow("no text") << QByteArray(R"({"id":"1","outgoing":true,"at":1,"armorSha":"s"})") << false;
        QTest::newRow("no armorSha") << QByteArray(R"({"id":"1","text":"t","outgoing":true,"at":1})") << false;
        QTest::newRow("no outgoing") << QByteArray(R"({"id":"1","text":"t","at":1,"armorSha":"s"})") << false;
        QTest::newRow("no at") << QByteArray(R"({"id":"1","text":"t","outgoing":true,"armorSha":"s"})") << false;
        // Null is rejected for the required "at", though the optional sentAt accepts it.
        QTest::newRow("at null") << QByteArray(R"({"id":"1","text":"t","outgoing":true,"at":null,"armorSha":"s"})")
                                 << false;
        QTest::newRow("outgoing number") << QByteArray(R"({"id":"1","text":"t","outgoing":1,"at":1,"armorSha":"s"})")
                                         << false;
        QTest::newRow("sentAt text") << messageJson(R"("sentAt":"1",)") << false;
        // Even 1.0 is refused, since the check is on the JSON number being an integer, not on its
        // value being whole.
        QTest::newRow("fileSize double") << messageJson(R"("fileSize":1.0,)") << false;
        QTest::newRow("qvfName number") << messageJson(R"("qvfName":1,)") << false;
        QTest::newRow("armored number")
            << QByteArray(R"({"id":"1","text":"t","outgoing":true,"at":1,"armored":1,"armorSha":"s"})") << false;
        QTest::newRow("handedOff text") << messageJson(R"("handedOff":"false",)") << false;
        QTest::newRow("at out of range")
            << QByteArray(R"({"id":"1","text":"t","outgoing":true,"at":8640000000000001,"armorSha":"s"})") << true;
        QTest::newRow("editedAt out of range") << messageJson(R"("editedAt":-8640000000000001,)") << true;
    }

    void messageDecodingFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, range);
        if (range) {
            QVERIFY_THROWS_EXCEPTION(app::TimeRangeError, (void)message(json));
        } else {
            QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)message(json));
        }
    }

    void handOff()
    {
        const ChatMessage pending =
            message(R"({"id":"1","text":"t","outgoing":true,"at":1,"armored":"A","armorSha":"s","handedOff":false})");
        QVERIFY(pending.awaitsHandoff());
        const ChatMessage handed = pending.withHandedOff(true);
        QVERIFY(handed.handedOff());
        QVERIFY(!handed.delivered());
        QVERIFY(!handed.awaitsHandoff());
        const ChatMessage delivered = handed.withHandedOff(true, true);
        QVERIFY(delivered.delivered());
        QVERIFY(delivered.withHandedOff(true).delivered()); // kept when not given
        // Equality with the starting message shows that withHandedOff leaves the other fields
        // alone.
        QCOMPARE(delivered.withHandedOff(false, false), pending);

        // A message waits for handoff when it is outgoing, not yet handed off and has something to
        // send: armored text or, as here, a qvfName. The next two cases each remove one condition.
        const ChatMessage file = message(R"({"id":"1","text":"","outgoing":true,"at":1,"armorSha":"s",)"
                                         R"("qvfName":"1.qvf","handedOff":false})");
        QVERIFY(file.awaitsHandoff());
        const ChatMessage nothing =
            message(R"({"id":"1","text":"t","outgoing":true,"at":1,"armorSha":"s","handedOff":false})");
        QVERIFY(!nothing.awaitsHandoff());
        const ChatMessage incoming =
            message(R"({"id":"1","text":"t","outgoing":false,"at":1,"armored":"A","armorSha":"s","handedOff":false})");
        QVERIFY(!incoming.awaitsHandoff());
    }
};

// The moc include must come after the class, because the code generated for Q_OBJECT needs the
// full definition of a class declared in a source file.
QV_TEST_CLASS(ChatMessageTest)
#include "chat_message_test.moc"
