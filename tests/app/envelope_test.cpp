/*
 * Checks the sealed message envelope: writing it, opening it, reading its sender, and refusing
 * what is malformed. Tests use fixed identities, then open the armor again or take it apart
 * through binaryOf() and armorOf() to check and alter single bytes. The offsets used follow one
 * layout: version at 0, sender key at 1, ephemeral key at 33, slot count at 65, slots of 48 bytes
 * from 66, then a 24-byte nonce and the ciphertext with its tag. Fixtures and live runs of an
 * independent peer guard against errors that writer and reader share.
 */
#include "app/crypto/bech32.h"
#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "jessamor/src/bech32.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::EnvelopeContent;
using app::IdentityKeys;
using qvtest::failureOf;

namespace {

QByteArray binaryOf(const QString& armor)
{
    return app::decodeArmor(armor);
}

// The inverse of binaryOf(), with the base64 on one line. Tests use the pair to alter or cut the
// bytes and armor them again.
QString armorOf(const QByteArray& binary)
{
    return app::kArmorBegin + QLatin1Char('\n') + base::toBase64(binary) + QLatin1Char('\n') + app::kArmorEnd;
}

// No private key is known for such an address, which is enough where recipients are just counted
// or turned into keys.
QString randomAddress()
{
    return app::encodeIdentityAddress(base::crypto::randomBytes(32));
}

// The u-coordinates of two points of low order: 0 (order 2 after clamping) and 1 (order 4).
QString lowOrderAddress(char lastByte)
{
    QByteArray key(32, '\0');
    // X25519 reads a key as a little-endian number, so index 0 holds its lowest byte and the
    // result is the coordinate 0 or 1 itself.
    key[0] = lastByte;
    return app::encodeIdentityAddress(key);
}

} // namespace

class EnvelopeTest final : public QObject
{
    Q_OBJECT

private slots:
    void opensForRecipientAndSenderOnly()
    {
        const IdentityKeys a = qvtest::alice();
        const IdentityKeys b = qvtest::bob();
        // The odd 123 milliseconds show that the time is kept to the millisecond.
        const QDateTime sentAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        const QString armor = app::encryptEnvelope(QStringLiteral("Grüße \u2014 \U0001F510"), b.address(), a,
                                                   {QStringLiteral("{\"type\":\"qv-records\"}"), sentAt});
        QVERIFY(armor.startsWith(app::kArmorBegin + QLatin1Char('\n')));
        QVERIFY(armor.endsWith(QLatin1Char('\n') + app::kArmorEnd));
        // Two line breaks mean three lines: the base64 is written unwrapped between the markers.
        QCOMPARE(armor.count(QLatin1Char('\n')), 2);

        const EnvelopeContent expected{QStringLiteral("Grüße \u2014 \U0001F510"),
                                       QStringLiteral("{\"type\":\"qv-records\"}"), sentAt, QStringList{b.address()}};
        QCOMPARE(app::decryptEnvelope(armor, b), expected);
        // The sender gets a slot as well and can read what was sent. Carol has none, so her
        // attempt ends in an authentication failure.
        QCOMPARE(app::decryptEnvelope(armor, a), expected);
        QCOMPARE(app::decryptEnvelope(armor, b).sentAt.timeSpec(), Qt::UTC);
        QCOMPARE(failureOf([&] { (void)app::decryptEnvelope(armor, qvtest::carol()); }),
                 QStringLiteral("AuthenticationError: Authentication failed"));
        QCOMPARE(app::senderAddressFromArmor(armor), a.address());
    }

    void toOneselfHasOneSlotAndNoList()
    {
        const IdentityKeys a = qvtest::alice();
        qvtest::FakeClock clock(1'234'567'890'123'456);
        const QString armor = app::encryptEnvelope(QStringLiteral("note"), a.address(), a, {.clock = &clock});
        const QByteArray binary = binaryOf(armor);
        QCOMPARE(int(binary[65]), 1);
        // Fixed parts take 106 bytes: 66 up to the slots, a 24-byte nonce and a 16-byte tag. One
        // slot adds 48, flags and time 9, and "note" 4.
        QCOMPARE(binary.size(), 106 + 48 + 9 + 4);
        const EnvelopeContent opened = app::decryptEnvelope(armor, a);
        // With the sender as the sole recipient no list is written, and it reads back as absent,
        // not as empty.
        QCOMPARE(opened.recipients, std::nullopt);
        QCOMPARE(opened.meta, std::nullopt);
        QCOMPARE(opened.sentAt.toMSecsSinceEpoch(), 1'234'567'890'123); // the floor of the microseconds
    }

    void emptyMessageToOtherHasExactLength()
    {
        const IdentityKeys a = qvtest::alice();
        const QString to = qvtest::bob().address();
        const QByteArray binary = binaryOf(app::encryptEnvelope(QString(), to, a));
        // On top of the 106 fixed bytes come two slots, 9 bytes of flags and time, and the
        // recipient list: a count, a length and the address. An address has 61 characters: "qv1",
        // 52 for 32 bytes at five bits each, and a six-character checksum.
        QCOMPARE(binary.size(), 106 + 2 * 48 + 9 + 1 + 1 + 61);
        QCOMPARE(int(binary[0]), 2);
        QCOMPARE(binary.mid(1, 32), a.x25519Public());
        const EnvelopeContent opened = app::decryptEnvelope(armorOf(binary), qvtest::bob());
        QCOMPARE(opened.text, QString());
        QCOMPARE(opened.recipients, QStringList{to});
    }

    // Everything random is new each time; the two slots come out in either order.
    void freshKeysNoncesAndSlotOrder()
    {
        const IdentityKeys a = qvtest::alice();
        const IdentityKeys b = qvtest::bob();
        const QByteArray first = binaryOf(app::encryptEnvelope(QStringLiteral("same"), b.address(), a));
        const QByteArray second = binaryOf(app::encryptEnvelope(QStringLiteral("same"), b.address(), a));
        QCOMPARE(first.size(), second.size());
        // Version and sender key are the same for both envelopes, as is the slot count. The ranges
        // compared after that have to differ.
        QCOMPARE(first.first(33), second.first(33));
        QCOMPARE(first[65], second[65]);
        QVERIFY(first.mid(33, 32) != second.mid(33, 32));   // ephemeral key
        QVERIFY(first.mid(66, 96) != second.mid(66, 96));   // slots
        QVERIFY(first.mid(162, 24) != second.mid(162, 24)); // payload nonce
        QVERIFY(first.sliced(186) != second.sliced(186));   // ciphertext and tag

        bool bobFirst = false;
        bool bobSecond = false;
        // The order is a coin toss per envelope: both orders turn up within 64, but for odds of 2^-63.
        for (int i = 0; i < 64 && !(bobFirst && bobSecond); ++i) {
            const QByteArray e = binaryOf(app::encryptEnvelope(QStringLiteral("x"), b.address(), a));
            // Gives Bob the first slot alone. It opens if it is his, so the result tells which of
            // the two places he got in this envelope.
            const bool opensFirst =
                app::unwrapKeySlots(QByteArrayView(e).sliced(33, 32), b, QByteArrayView(e).sliced(1, 32),
                                    {QByteArrayView(e).sliced(66, 48)})
                    .has_value();
            (opensFirst ? bobFirst : bobSecond) = true;
        }
        QVERIFY(bobFirst && bobSecond);
    }

    void armorLayoutsOpenTheSame_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("wrapped at 64") << QStringLiteral("wrap");
        QTest::newRow("CRLF line ends") << QStringLiteral("crlf");
        QTest::newRow("blanks and tabs inside") << QStringLiteral("blanks");
        QTest::newRow("other white space inside") << QStringLiteral("unicode");
        QTest::newRow("text around it") << QStringLiteral("around");
        QTest::newRow("two envelopes") << QStringLiteral("two");
    }

    void armorLayoutsOpenTheSame()
    {
        QFETCH(QString, layout);
        const IdentityKeys a = qvtest::alice();
        const IdentityKeys b = qvtest::bob();
        const QString armor = app::encryptEnvelope(QStringLiteral("layout"), b.address(), a);
        // The base64 is made anew as one unbroken run, so the breaks in the text are those put in
        // below.
        const QString body = base::toBase64(binaryOf(armor));
        QString text;
        if (layout == QLatin1String("wrap") || layout == QLatin1String("crlf")) {
            const QString eol = layout == QLatin1String("crlf") ? QStringLiteral("\r\n") : QStringLiteral("\n");
            text = app::kArmorBegin + eol;
            for (qsizetype i = 0; i < body.size(); i += 64) {
                text += body.mid(i, 64) + eol;
            }
            text += app::kArmorEnd + eol;
        } else if (layout == QLatin1String("blanks")) {
            // The break falls after 10 characters, inside a group of four, so white space has to
            // go before the base64 is decoded.
            text = app::kArmorBegin + QStringLiteral("  \n\t") + body.left(10) + QStringLiteral(" \t ") + body.mid(10) +
                   QStringLiteral(" \n") + app::kArmorEnd;
        } else if (layout == QLatin1String("unicode")) {
            // Cuts the body at 7, 12 and 21 and puts a different character at each place. U+FEFF
            // is not white space by Unicode's own property, so a reader that asks for that
            // property alone would fail here.
            text = app::kArmorBegin + QChar(0x2028) + body.left(7) + QChar(0x00A0) + body.mid(7, 5) + QChar(0xFEFF) +
                   body.mid(12, 9) + QChar(0x3000) + body.mid(21) + QChar(0x2029) + app::kArmorEnd;
        } else if (layout == QLatin1String("around")) {
            text = QStringLiteral("Hello,\nhere it is: ") + armor + QStringLiteral("\n-- sent from my desk");
        } else {
            // Of two envelopes in one text the first is opened: the check below expects "layout",
            // not "second".
            const QString other = app::encryptEnvelope(QStringLiteral("second"), b.address(), a);
            text = armor + QStringLiteral("\n\n") + other;
        }
        QCOMPARE(app::decryptEnvelope(text, b).text, QStringLiteral("layout"));
        QCOMPARE(app::senderAddressFromArmor(text), a.address());
        QVERIFY(app::looksLikeArmor(text));
    }

    void armorMarkers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");
        const QString begin = app::kArmorBegin;
        const QString end = app::kArmorEnd;
        const QString missing = QStringLiteral("FormatError: Missing armor markers");
        QTest::newRow("end before begin") << end + QLatin1Char('\n') + begin << missing;
        QTest::newRow("no end") << begin + QStringLiteral("\nAgAA\n") << missing;
        QTest::newRow("nothing") << QStringLiteral("hello") << missing;
        // The end line may not borrow the begin line's closing dashes.
        QTest::newRow("end overlaps begin") << begin + end.mid(5) << missing;
        // Both markers are found here, so the failure comes a step later, from the decoded length
        // of zero.
        QTest::newRow("empty body") << begin + end << QStringLiteral("FormatError: Envelope too short");
        QTest::newRow("not base64") << begin + QStringLiteral("\n%%%%\n") + end
                                    << QStringLiteral("FormatError: Invalid base64");
    }

    void armorMarkers()
    {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        // Both readers must name the same failure, though one is given keys and the other is not.
        QCOMPARE(failureOf([&] { (void)app::senderAddressFromArmor(text); }), failure);
        QCOMPARE(failureOf([&] { (void)app::decryptEnvelope(text, qvtest::bob()); }), failure);
    }

    void looksLikeArmorNeedsOnlyTheStart()
    {
        // The opening words may stand after other text and need neither the closing dashes nor an
        // end marker, so a true answer does not mean the text will open.
        QVERIFY(app::looksLikeArmor(QStringLiteral("x -----BEGIN SECRET MESSAGE")));
        QVERIFY(!app::looksLikeArmor(QStringLiteral("-----BEGIN SECRET MESSAG")));
        QVERIFY(!app::looksLikeArmor(QString()));
    }

    void senderIsReadWithoutKeysOrVersion()
    {
        QByteArray binary =
            binaryOf(app::encryptEnvelope(QStringLiteral("x"), qvtest::bob().address(), qvtest::alice()));
        // The sender is read whatever the version byte says. 33 bytes are enough, the version and
        // the 32-byte key; with 32 the key is one byte short.
        binary[0] = 7;
        QCOMPARE(app::senderAddressFromArmor(armorOf(binary)), qvtest::alice().address());
        QCOMPARE(app::senderAddressFromArmor(armorOf(binary.first(33))), qvtest::alice().address());
        QCOMPARE(failureOf([&] { (void)app::senderAddressFromArmor(armorOf(binary.first(32))); }),
                 QStringLiteral("FormatError: Envelope too short"));
    }

    // Written by the independent peer (tests/peers/sealing_peer.py), each with the
    // failure the format gives for it.
    void brokenFixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("failure");
        for (const base::Json& c : qvtest::fixtureCases("envelope")) {
            const QString file = base::requireString(c, "file");
            // Valid and broken cases go through one test: failureOf() gives "(no failure)" when
            // nothing is thrown, and otherwise the error's type, a colon and its message.
            const QString failure = base::boolOr(c, "valid") ? QStringLiteral("(no failure)")
                                                             : base::requireString(c, "error") + QStringLiteral(": ") +
                                                                   base::requireString(c, "message");
            QTest::newRow(qPrintable(file)) << file << failure;
        }
    }

    void brokenFixtures()
    {
        QFETCH(QString, file);
        QFETCH(QString, failure);
        QFile f(qvtest::fixturePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QCOMPARE(failureOf([&] { (void)app::decryptEnvelope(text, qvtest::bob()); }), failure);
    }

    void peerFixtureOpens()
    {
        QFile f(qvtest::fixturePath(QStringLiteral("envelope-good.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString armor = QString::fromUtf8(f.readAll());
        // Alice opens it as the sender, so the peer too gives the sender a slot.
        const EnvelopeContent expected{
            QStringLiteral("Hi Bob \u2014 caf\u00e9"), QStringLiteral("{\"type\":\"qv-test\"}"),
            QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC), QStringList{qvtest::bob().address()}};
        QCOMPARE(app::decryptEnvelope(armor, qvtest::bob()), expected);
        QCOMPARE(app::decryptEnvelope(armor, qvtest::alice()), expected);

        // A payload of exactly 9 bytes with flags 0: an empty text, at the earliest time.
        QFile minimal(qvtest::fixturePath(QStringLiteral("envelope-payload-minimal.txt")));
        QVERIFY(minimal.open(QIODevice::ReadOnly));
        const EnvelopeContent empty = app::decryptEnvelope(QString::fromUtf8(minimal.readAll()), qvtest::bob());
        QCOMPARE(empty.text, QString());
        QCOMPARE(empty.sentAt.toMSecsSinceEpoch(), -app::kMaxStoredMs);
        QVERIFY(empty.sentAt.isValid());
    }

    // Both ways against the peer, with texts that stress the UTF-8 and length fields.
    void independentPeerAgrees()
    {
        if (!qvtest::peerAvailable()) {
            QSKIP("the system Python lacks the cryptography package");
        }
        const IdentityKeys a = qvtest::alice();
        const IdentityKeys b = qvtest::bob();
        // The texts cover length zero, a leading byte order mark that a decoder could swallow, and
        // 3000 letters of two UTF-8 bytes each, 6000 bytes in all.
        const QStringList texts{QString(), QStringLiteral("plain"), QString(QChar(0xFEFF)) + QStringLiteral("bom"),
                                QString(3000, QChar(0x00E9))};
        base::Json ops = base::Json::array();
        for (const QString& text : texts) {
            // A time of -5 lies before 1970 and checks that the field keeps its sign.
            const QString ours = app::encryptEnvelope(
                text, b.address(), a, {QStringLiteral("m\u00e9ta"), QDateTime::fromMSecsSinceEpoch(-5, Qt::UTC)});
            ops.push_back(
                {{"op", "openEnvelope"}, {"seed", qvtest::seedHex(char(0xB2))}, {"armor", ours.toStdString()}});
            // Two operations go in per text, so answer 2i opens our envelope and 2i + 1 holds the
            // peer's. The peer's is sealed without meta, which must read back as absent.
            ops.push_back({{"op", "sealEnvelope"},
                           {"seed", qvtest::seedHex(char(0xA1))},
                           {"to", b.address().toStdString()},
                           {"text", text.toStdString()},
                           {"sentAt", 1'600'000'000'000}});
        }
        const base::Json answers = qvtest::runPeer(ops);
        QCOMPARE(answers.size(), ops.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const base::Json& opened = answers[std::size_t(2 * i)];
            QVERIFY2(!opened.contains("error"), opened.dump().c_str());
            // Compared as UTF-8: a leading U+FEFF must survive both ways.
            QCOMPARE(opened.at("text").get<std::string>(), texts[i].toStdString());
            QCOMPARE(base::requireString(opened, "meta"), QStringLiteral("m\u00e9ta"));
            QCOMPARE(base::requireInt64(opened, "sentAt"), -5);
            QCOMPARE(base::stringListOr(opened, "recipients"), QStringList{b.address()});
            QCOMPARE(base::requireString(opened, "sender"), a.address());

            const QString theirs = base::requireString(answers[std::size_t(2 * i + 1)], "armor");
            const EnvelopeContent content = app::decryptEnvelope(theirs, b);
            QCOMPARE(content.text, texts[i]);
            QCOMPARE(content.meta, std::nullopt);
            QCOMPARE(content.sentAt.toMSecsSinceEpoch(), 1'600'000'000'000);
            QCOMPARE(content.recipients, QStringList{b.address()});
        }
    }

    // A key of low order makes X25519 all zeros, a key-encryption key anyone could
    // compute: sealing to one fails, and a slot that relies on one never opens.
    void lowOrderKeysAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("zero") << lowOrderAddress(0);
        QTest::newRow("one") << lowOrderAddress(1);
    }

    void lowOrderKeysAreRefused()
    {
        QFETCH(QString, address);
        const IdentityKeys a = qvtest::alice();
        QCOMPARE(failureOf([&] { (void)app::encryptEnvelope(QStringLiteral("x"), address, a); }),
                 QStringLiteral("InvalidArgumentError: Recipient key cannot be used"));
        const QByteArray key = jessamor::decodeBech32(address);
        // Calls the slot writer directly with the low order key in second place, behind a good
        // one, to show that the refusal also holds there and for keys after the first.
        QCOMPARE(failureOf([&] {
                     (void)app::wrapKeySlots(QByteArray(32, 'k'), {a.x25519Public(), key}, a);
                 }),
                 QStringLiteral("InvalidArgumentError: Recipient key cannot be used"));
    }

    void collectSlotPubs()
    {
        const IdentityKeys a = qvtest::alice();
        const QString b = qvtest::bob().address();
        const QString c = qvtest::carol().address();
        // Distinct keys in order; the sender keeps an earlier place; case does not make a new key.
        QCOMPARE(app::collectSlotPubs({b, c, b.toUpper(), a.address()}, a),
                 (QList<QByteArray>{qvtest::bob().x25519Public(), qvtest::carol().x25519Public(), a.x25519Public()}));
        // The sender needs a slot but already holds the first place, so none is appended. In the
        // count below, where the sender is not named, one is.
        QCOMPARE(app::collectSlotPubs({a.address(), b}, a),
                 (QList<QByteArray>{a.x25519Public(), qvtest::bob().x25519Public()}));
        // The list shown to readers leaves out the sender and repeats, while the slots above
        // include the sender.
        QCOMPARE(app::listedRecipients({b, c, b, a.address()}, a), (QStringList{b, c}));

        QCOMPARE(failureOf([&] { (void)app::collectSlotPubs({}, a); }),
                 QStringLiteral("InvalidArgumentError: At least one recipient is required"));
        QStringList many;
        // 254 recipients and the sender fill 255 slots, the most that the one-byte slot count can
        // hold. One more makes 256 and is refused.
        for (int i = 0; i < 254; ++i) {
            many.append(randomAddress());
        }
        QCOMPARE(app::collectSlotPubs(many, a).size(), 255);
        many.append(randomAddress());
        QCOMPARE(failureOf([&] { (void)app::collectSlotPubs(many, a); }),
                 QStringLiteral("InvalidArgumentError: Too many recipients: 256"));
        QCOMPARE(failureOf([&] { (void)app::collectSlotPubs({QStringLiteral("qv1qqqqqq")}, a); }),
                 QStringLiteral("FormatError: Invalid bech32 checksum"));
    }

    void writerRefusesWhatReadersCannotTake()
    {
        const IdentityKeys a = qvtest::alice();
        const QString b = qvtest::bob().address();
        // An address's length is written in one byte, so 256 characters do not fit. buildPayload()
        // is called directly because such a string is no valid address for encryptEnvelope().
        QCOMPARE(failureOf([&] {
                     (void)app::detail::buildPayload(QString(), std::nullopt, 0, {QString(256, QLatin1Char('q'))});
                 }),
                 QStringLiteral("InvalidArgumentError: Recipient address too long: ") + QString(256, QLatin1Char('q')));
        QCOMPARE(failureOf([&] {
                     (void)app::encryptEnvelope(
                         QString(), b, a, {.sentAt = QDateTime::fromMSecsSinceEpoch(app::kMaxStoredMs + 1, Qt::UTC)});
                 }),
                 QStringLiteral("InvalidArgumentError: Sending time out of range"));
        // A QDateTime that is given but invalid is an error and is not treated like a time left
        // out.
        QCOMPARE(failureOf([&] { (void)app::encryptEnvelope(QString(), b, a, {.sentAt = QDateTime()}); }),
                 QStringLiteral("InvalidArgumentError: Invalid sending time"));
        // kMaxStoredMs itself is still allowed and survives the round trip; one millisecond more
        // was refused above.
        const QDateTime last = QDateTime::fromMSecsSinceEpoch(app::kMaxStoredMs, Qt::UTC);
        QCOMPARE(app::decryptEnvelope(app::encryptEnvelope(QString(), b, a, {.sentAt = last}), a).sentAt, last);
    }

    void damagedOwnKeysAreReported()
    {
        const IdentityKeys a = qvtest::alice();
        const QString armor = app::encryptEnvelope(QStringLiteral("x"), a.address(), a);
        // The private X25519 key is one byte short, the rest intact. This has to be reported as a
        // fault of the keys, since an authentication failure would put the blame on the message.
        const IdentityKeys damaged(a.x25519Private().mid(0, 31), a.x25519Public(), a.ed25519Private(),
                                   a.ed25519Public());
        QCOMPARE(failureOf([&] { (void)app::decryptEnvelope(armor, damaged); }),
                 QStringLiteral("FormatError: Identity keys have the wrong length"));
    }
};

QV_TEST_CLASS(EnvelopeTest)
#include "envelope_test.moc"
