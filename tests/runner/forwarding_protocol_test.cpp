/*
 * Pins down the bytes with which one start of the program hands its files and arguments to
 * another, and the limits on the receiving side. encodeFrame() puts a tag and a length before a
 * payload; FrameReader takes bytes in pieces of any size through feed() and gives whole frames
 * back through next(). A broken limit shows as a ForwardingProtocolError from feed(), before
 * next() is asked.
 */
#include "runner/forwarding_protocol.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace runner;

class ForwardingProtocolTest final : public QObject
{
    Q_OBJECT

private slots:
    void theOpenFilePayloadIsThePathAndAZero()
    {
        QCOMPARE(kOpenFileTag, 0x51564F46u);
        const QByteArray path("/home/\xc3\xa9/a.qvf");
        const QByteArray payload = encodeOpenFilePayload(path);
        // Sizes count bytes, not characters: the accented letter takes two, and the closing zero
        // adds one.
        QCOMPARE(payload.size(), path.size() + 1);
        QCOMPARE(payload.back(), '\0');
        QCOMPARE(decodeOpenFilePayload(payload), path);
    }

    void theReceiverCutsAtTheFirstZero_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("path");
        // The explicit lengths keep the bytes behind the zero, which a plain C string would lose.
        QTest::newRow("further bytes") << QByteArray("/a.qvf\0junk", 11) << QByteArrayLiteral("/a.qvf");
        QTest::newRow("no zero") << QByteArrayLiteral("/b.qvb") << QByteArrayLiteral("/b.qvb");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("zero first") << QByteArray("\0/c", 3) << QByteArray();
    }
    void theReceiverCutsAtTheFirstZero()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, path);
        QCOMPARE(decodeOpenFilePayload(payload), path);
    }

    void commandLinesKeepEmptyArguments()
    {
        // The empty argument stands in the middle, where a decoder that skips empty pieces would
        // lose it. An empty payload, in contrast, means no arguments at all.
        const QList<QByteArray> arguments{QByteArrayLiteral("qv://login?x=1"), QByteArray(),
                                          QByteArrayLiteral("a.qvf")};
        QCOMPARE(decodeCommandLinePayload(encodeCommandLinePayload(arguments)), arguments);
        QCOMPARE(decodeCommandLinePayload({}), QList<QByteArray>{});
    }

    void framesSurviveAnySplit()
    {
        const QList<Frame> sent{{kCommandLineTag, encodeCommandLinePayload({QByteArrayLiteral("x")})},
                                {kOpenFileTag, encodeOpenFilePayload(QByteArrayLiteral("/a.qvf"))},
                                {kActivateTag, {}}};
        QByteArray wire;
        for (const Frame& frame : sent) {
            wire += encodeFrame(frame);
        }
        FrameReader reader;
        QList<Frame> received;
        // Feeding single bytes puts a split at every position, also inside the header.
        for (char byte : wire) {
            reader.feed(QByteArray(1, byte));
            while (auto frame = reader.next()) {
                received << *frame;
            }
        }
        QCOMPARE(received.size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            QCOMPARE(received[i].tag, sent[i].tag);
            QCOMPARE(received[i].payload, sent[i].payload);
        }
        QCOMPARE(reader.pendingBytes(), 0);
    }

    void anOversizedFrameIsRefusedFromItsHeader()
    {
        FrameReader reader;
        QByteArray header;
        header += QByteArray::fromHex("51564F46");
        // The header is four bytes of tag and four of length, highest byte first. 0x00040001 is
        // 262145, and no payload follows, so the header alone causes the refusal.
        header += QByteArray::fromHex("00040001"); // one byte over the bound
        QVERIFY_THROWS_EXCEPTION(ForwardingProtocolError, reader.feed(header));
        QCOMPARE(reader.pendingBytes(), 0);
        // A refusal is final for the reader: these eight zeros announce an empty payload, well
        // within the bound, and still throw.
        QVERIFY_THROWS_EXCEPTION(ForwardingProtocolError, reader.feed(QByteArray(8, '\0')));
        QVERIFY_THROWS_EXCEPTION(ForwardingProtocolError,
                                 (void)encodeFrame({kOpenFileTag, QByteArray(kMaxFramePayload + 1, 'a')}));
    }

    void tooManyFramesEndTheConnection()
    {
        FrameReader reader;
        const QByteArray empty = encodeFrame({kActivateTag, {}});
        QByteArray wire;
        for (int i = 0; i < kMaxFramesPerConnection; ++i) {
            wire += empty;
        }
        // Exactly the allowed number passes, even in one piece; the next frame is the one that
        // throws.
        reader.feed(wire);
        QVERIFY_THROWS_EXCEPTION(ForwardingProtocolError, reader.feed(empty));
    }
};

QV_TEST_CLASS(ForwardingProtocolTest)
#include "forwarding_protocol_test.moc"
