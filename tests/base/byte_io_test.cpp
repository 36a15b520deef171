/*
 * Checks that the writer and reader of base/byte_io.h agree on big-endian bytes and that the
 * reader refuses what does not fit. The first slot compares the writer and the raw put and get
 * helpers with fixed values, and the second sends numbers with their top bits set through writer
 * and reader together. The last takes its rows from the slot with the _data suffix, which Qt Test
 * runs first, and turns the outcome of a read into a string through failureOf.
 */
#include "base/byte_io.h"
#include "base/errors.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <limits>

namespace {

const QString kTruncated = QStringLiteral("Envelope too short");

// Gives the message of a FormatError, or a marker text when f returns normally, so a missing throw
// fails the comparison with kTruncated.
template <typename F> QString failureOf(F&& f)
{
    try {
        f();
    } catch (const base::FormatError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

class ByteIoTest final : public QObject
{
    Q_OBJECT

private slots:
    void writerIsBigEndian()
    {
        base::ByteWriter w;
        // The integer widths add up to 1 + 2 + 4 + 8 = 15 bytes and the text adds two; the empty
        // view adds none, hence the 17 below.
        w.u8(0x01).u16(0x0203).u32(0x04050607).u64(0x08090a0b0c0d0e0fULL).bytes("xy").bytes({});
        QCOMPARE(w.data(), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                      "xy"));
        QCOMPARE(w.size(), 17);
        const QByteArray taken = w.take();
        QCOMPARE(taken.size(), 17);

        char buffer[8];
        base::putU32(buffer, 0xfedcba98U);
        QCOMPARE(QByteArray(buffer, 4), QByteArray("\xfe\xdc\xba\x98"));
        QCOMPARE(base::getU32(buffer), 0xfedcba98U);
        base::putU64(buffer, 0xffeeddccbbaa9988ULL);
        QCOMPARE(base::getU64(buffer), 0xffeeddccbbaa9988ULL);
    }

    void readerRoundTrip()
    {
        base::ByteWriter w;
        w.u8(0xff).u16(0xfffe).u32(0xfffffffdU).u64(std::numeric_limits<std::uint64_t>::max()).bytes("rest!");
        base::ByteReader r(w.data(), kTruncated);
        QCOMPARE(r.u8(), std::uint8_t(0xff));
        QCOMPARE(r.u16(), std::uint16_t(0xfffe));
        QCOMPARE(r.u32(), 0xfffffffdU);
        QCOMPARE(r.u64(), std::numeric_limits<std::uint64_t>::max());
        QCOMPARE(r.position(), 15);
        QCOMPARE(r.remaining(), 5);
        QCOMPARE(r.bytes(2), QByteArrayView("re"));
        r.skip(1);
        // rest looks ahead without consuming: the bytes(2) after it returns the same two bytes,
        // and only then is the end reached.
        QCOMPARE(r.rest(), QByteArrayView("t!"));
        QCOMPARE(r.bytes(2), QByteArrayView("t!"));
        QVERIFY(r.atEnd());
        // A read of zero bytes fits even at the end and must not throw.
        QCOMPARE(r.bytes(0).size(), 0);
    }

    // Each read that does not fit throws the reader's message and leaves the position alone.
    void readerRefusesReadsPastTheEnd_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("op");
        QTest::addColumn<qsizetype>("count");
        const qsizetype huge = std::numeric_limits<qsizetype>::max();
        QTest::newRow("u8 of nothing") << 0 << 0 << qsizetype(0);
        QTest::newRow("u16 of 1") << 1 << 1 << qsizetype(0);
        QTest::newRow("u32 of 3") << 3 << 2 << qsizetype(0);
        QTest::newRow("u64 of 7") << 7 << 3 << qsizetype(0);
        QTest::newRow("bytes one too many") << 4 << 4 << qsizetype(5);
        QTest::newRow("bytes negative") << 4 << 4 << qsizetype(-1);
        QTest::newRow("bytes huge") << 4 << 4 << huge;
        QTest::newRow("skip one too many") << 4 << 5 << qsizetype(5);
        QTest::newRow("skip negative") << 4 << 5 << qsizetype(-4);
        QTest::newRow("skip huge") << 4 << 5 << huge;
        // This value has no positive counterpart, so a length check that negates it would
        // overflow.
        QTest::newRow("skip most negative") << 4 << 5 << std::numeric_limits<qsizetype>::min();
    }

    void readerRefusesReadsPastTheEnd()
    {
        QFETCH(int, available);
        QFETCH(int, op);
        QFETCH(qsizetype, count);
        // The extra byte is the one skipped first, so exactly available bytes remain for the
        // refused read.
        const QByteArray data(available + 1, 'a');
        base::ByteReader r(data, kTruncated);
        r.skip(1); // reads start away from the front, so an overflow of position + count would show
        const QString message = failureOf([&] {
            switch (op) {
            case 0:
                (void)r.u8();
                break;
            case 1:
                (void)r.u16();
                break;
            case 2:
                (void)r.u32();
                break;
            case 3:
                (void)r.u64();
                break;
            case 4:
                (void)r.bytes(count);
                break;
            default:
                r.skip(count);
                break;
            }
        });
        QCOMPARE(message, kTruncated);
        QCOMPARE(r.position(), 1);
        QCOMPARE(r.remaining(), available);
    }
};

QV_TEST_CLASS(ByteIoTest)
#include "byte_io_test.moc"
