/*
 * Checks the sealed-stream writer and reader against each other, entirely in memory until the last
 * two tests, which use a temporary directory. Plain bytes go through seal(), which returns the
 * whole stream; a test measures or damages that stream and passes it to open(), which reads head,
 * header and chunks in that order and records output, progress and failure. Failures are compared
 * as "type: message" text, so the wording of an error is part of what is checked. The expected
 * sizes rest on a fixed layout: 47 bytes of head, the header box, then chunks that each carry 16
 * extra bytes.
 */
#include "app/crypto/sealed_stream.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/failing_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QBuffer>
#include <QTest>

using qvtest::failureOf;

namespace {

// Chunk boundaries are expected at multiples of this, so it has to equal app::kSealedChunkBytes.
// The qint64 type also matters: values built from it go straight into qint64 test columns.
constexpr qint64 kMiB = 1 << 20;
// Bytes ahead of the header box: the 19-byte nonce prefix, the 4-byte box length at offset 19, and
// 24 more. The box therefore starts at offset 47.
constexpr qint64 kHeadBytes = 19 + 4 + 24;
// The reader builds its messages from this label, as in "Truncated backup container body", so
// changing it breaks the expected failure texts below.
const QString kLabel = QStringLiteral("backup container");

QByteArray streamKey()
{
    return QByteArray(32, 'K');
}

// Failures of the writer pass through to the caller, which headerLimits relies on. The header is
// not checked for being JSON here or in the writer, so tests can seal malformed headers that still
// authenticate.
QByteArray seal(const QByteArray& plain, const QByteArray& header = QByteArrayLiteral("{\"a\":1}"),
                QList<double>* progress = nullptr)
{
    // QBuffer needs a pointer to a non-const array, hence the copy of the const argument.
    QByteArray input = plain;
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray sealed;
    QBuffer out(&sealed);
    out.open(QIODevice::WriteOnly);
    // Without a progress list an empty callback is passed, so the writer has to accept one that
    // cannot be called.
    app::writeSealedStream(header, in, streamKey(),
                           progress ? [progress](double f) { progress->append(f); } : app::ProgressCallback(), out,
                           plain.size());
    return sealed;
}

// What one read produced. After a failure, output and progress keep what had been delivered before
// it, which is how the tests see how much plaintext was released.
struct Opened
{
    QByteArray output;
    // "(no failure)" on success, never an empty string.
    QString failure;
    QList<double> progress;
};

// Reads a whole stream as a sealed format does: head, header, chunks.
Opened open(QByteArray sealed, qint64 chunk, qint64 size, const QByteArray& key = streamKey())
{
    Opened result;
    QBuffer in(&sealed);
    in.open(QIODevice::ReadOnly);
    QBuffer out(&result.output);
    out.open(QIODevice::WriteOnly);
    // The lambda writes into result by reference, so the chunks that were opened before an
    // exception remain in result.output.
    result.failure = failureOf([&] {
        // This has to come first: it supplies the nonce prefix and leaves the device at the first
        // chunk. Opening the header then works on the head alone, and only whether it throws
        // matters here.
        const app::SealedHead head = app::readSealedHead(in, kLabel);
        (void)app::openSealedHeader(head, key);
        // Chunk size and plain size come from the test, not from the header, so a test can claim
        // values that do not match the stream.
        app::readSealedChunks(
            chunk, key, kLabel, head.noncePrefix, [&](double f) { result.progress.append(f); }, out, in, size);
    });
    return result;
}

// Offset of the first chunk, using the box length stored at offset 19. With the default 7-byte
// header the box is 7 + 16 = 23 bytes, so the chunks start at 47 + 23 = 70.
qint64 headerBytes(const QByteArray& sealed)
{
    return kHeadBytes + base::getU32(sealed.constData() + 19);
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table of rows for the
// slot it is named after.
class SealedStreamTest final : public QObject
{
    Q_OBJECT

private slots:
    void emptyInputIsOneEmptyChunk()
    {
        QList<double> progress;
        const QByteArray header = QByteArrayLiteral("{\"name\":\"x\"}");
        const QByteArray sealed = seal({}, header, &progress);
        // An empty input still costs one 16-byte chunk: 47 + 12 + 16 + 16 = 91 bytes for this
        // 12-byte header. That chunk is what lets a reader tell an empty stream from one cut off
        // after its header.
        QCOMPARE(sealed.size(), kHeadBytes + header.size() + 16 + 16);
        QCOMPARE(base::getU32(sealed.constData() + 19), quint32(header.size() + 16));
        // Progress is exactly 1.0, so a size of zero must not lead to a division of 0 by 0.
        QCOMPARE(progress, QList<double>{1.0});
        const Opened opened = open(sealed, app::kSealedChunkBytes, 0);
        QCOMPARE(opened.failure, QStringLiteral("(no failure)"));
        QCOMPARE(opened.output, QByteArray());
        QCOMPARE(opened.progress, QList<double>{1.0});
    }

    void chunkBoundaries_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("chunks");
        QTest::newRow("one byte") << qint64(1) << 1;
        QTest::newRow("exactly 1 MiB") << kMiB << 1;
        // Addition binds tighter than <<, so the row holds 1048577 and 2. The second chunk carries
        // a single byte.
        QTest::newRow("1 MiB and a byte") << kMiB + 1 << 2;
        QTest::newRow("3 MiB less a byte") << 3 * kMiB - 1 << 3;
    }

    void chunkBoundaries()
    {
        QFETCH(qint64, size);
        QFETCH(int, chunks);
        const QByteArray plain = base::crypto::randomBytes(size);
        QList<double> progress;
        const QByteArray sealed = seal(plain, "{}", &progress);
        const qint64 body = headerBytes(sealed);
        // The overhead grows by 16 bytes per chunk: 3 MiB less a byte makes three chunks and adds
        // 48 bytes.
        QCOMPARE(sealed.size(), body + size + 16 * chunks);
        QCOMPARE(progress.size(), chunks);
        QCOMPARE(progress.last(), 1.0);
        // Progress counts plain bytes done against the total. For 1 MiB and a byte the first value
        // is 1048576 / 1048577; for a single chunk it is already 1.0.
        QCOMPARE(progress.first(), double(qMin(size, kMiB)) / double(size));

        // The last chunk is sealed under its index with the last flag set, the others without.
        const QByteArray prefix = sealed.first(19);
        // Chunks before the last are full, so the last one's offset needs no search: with three
        // chunks it is body + 2 * (1 MiB + 16).
        const qint64 lastStart = body + (chunks - 1) * (kMiB + 16);
        // Opening the chunk with the bare cipher checks the nonce rule apart from the reader; a
        // mistake shared by writer and reader would survive a plain round trip.
        QCOMPARE(base::crypto::xchachaOpen(streamKey(), app::detail::chunkNonce(prefix, chunks - 1, true),
                                           sealed.sliced(lastStart)),
                 plain.sliced((chunks - 1) * kMiB));
        QVERIFY_THROWS_EXCEPTION(base::AuthenticationError,
                                 (void)base::crypto::xchachaOpen(streamKey(),
                                                                 app::detail::chunkNonce(prefix, chunks - 1, false),
                                                                 sealed.sliced(lastStart)));
        const Opened opened = open(sealed, app::kSealedChunkBytes, size);
        QCOMPARE(opened.failure, QStringLiteral("(no failure)"));
        QVERIFY(opened.output == plain);
        QCOMPARE(opened.progress, progress);
    }

    // Broken streams, and what was released before the failure.
    void brokenStreams_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<qint64>("released");
        const QString truncated = QStringLiteral("FormatError: Truncated backup container body");
        const QString authentication = QStringLiteral("AuthenticationError: Authentication failed");
        // The released column counts the plaintext of the chunks that opened before the damage was
        // met, so it depends on where the damage sits. Here only the first chunk is whole.
        QTest::newRow("cut inside a chunk") << QStringLiteral("cut-inside") << truncated << kMiB;
        QTest::newRow("cut at a chunk boundary") << QStringLiteral("cut-boundary") << truncated << 2 * kMiB;
        QTest::newRow("no last chunk") << QStringLiteral("no-last") << truncated << 3 * kMiB;
        // Trailing data is noticed only after the last chunk has been opened and written, so the
        // whole plaintext is out by the time this fails. Callers must not treat output as final
        // until the read returns.
        QTest::newRow("an appended byte")
            << QStringLiteral("appended") << QStringLiteral("FormatError: Trailing data after backup container body")
            << 3 * kMiB + 5;
        QTest::newRow("swapped chunks") << QStringLiteral("swapped") << authentication << kMiB;
        QTest::newRow("flipped tag in the second chunk") << QStringLiteral("second-tag") << authentication << kMiB;
        QTest::newRow("chunk from another stream") << QStringLiteral("foreign") << authentication << 2 * kMiB;
        // The cast is needed because the column is declared as qint64 and a plain 0 would be an
        // int.
        QTest::newRow("another chunk size") << QStringLiteral("chunk-size") << authentication << qint64(0);
        QTest::newRow("a declared size one too large") << QStringLiteral("size+1") << truncated << 3 * kMiB;
    }

    void brokenStreams()
    {
        QFETCH(QString, damage);
        QFETCH(QString, failure);
        QFETCH(qint64, released);
        // Four chunks: three full ones and a last one of 5 bytes, which takes 21 bytes sealed.
        const QByteArray plain = base::crypto::randomBytes(3 * kMiB + 5);
        QByteArray sealed = seal(plain);
        const qint64 body = headerBytes(sealed);
        const qint64 sealedChunk = kMiB + 16;
        qint64 chunk = app::kSealedChunkBytes;
        qint64 size = plain.size();
        if (damage == QLatin1String("cut-inside")) {
            sealed.truncate(body + sealedChunk + 100);
        } else if (damage == QLatin1String("cut-boundary")) {
            sealed.truncate(body + 2 * sealedChunk);
        } else if (damage == QLatin1String("no-last")) {
            // Drops just the 21 bytes of the last chunk. What remains are three intact chunks, and
            // the declared size shows that one is missing.
            sealed.truncate(body + 3 * sealedChunk);
        } else if (damage == QLatin1String("appended")) {
            sealed.append('\0');
        } else if (damage == QLatin1String("swapped")) {
            // Both chunks are copied out before either is replaced, since the first replace would
            // overwrite the second chunk. They are equally long, so the offsets stay valid.
            const QByteArray second = sealed.mid(body + sealedChunk, sealedChunk);
            const QByteArray third = sealed.mid(body + 2 * sealedChunk, sealedChunk);
            sealed.replace(body + sealedChunk, sealedChunk, third);
            sealed.replace(body + 2 * sealedChunk, sealedChunk, second);
        } else if (damage == QLatin1String("second-tag")) {
            // The last byte of the second sealed chunk, at body + 2 * sealedChunk - 1, lies in its
            // 16-byte tag.
            sealed[body + 2 * sealedChunk - 1] = char(sealed[body + 2 * sealedChunk - 1] ^ 0x01);
        } else if (damage == QLatin1String("foreign")) {
            // The same position of a stream under the same key but another nonce prefix.
            const QByteArray other = seal(plain);
            sealed.replace(body + 2 * sealedChunk, sealedChunk,
                           other.mid(headerBytes(other) + 2 * sealedChunk, sealedChunk));
        } else if (damage == QLatin1String("chunk-size")) {
            // The reader now takes 512 KiB + 16 bytes as the first chunk, which cannot
            // authenticate, so nothing is released.
            chunk = kMiB / 2;
        } else {
            // Covers "size+1", and would also catch a misspelt damage name. The last chunk is now
            // expected to take 6 + 16 = 22 bytes, but 21 are left.
            size += 1;
        }
        const Opened opened = open(sealed, chunk, size);
        QCOMPARE(opened.failure, failure);
        QCOMPARE(opened.output.size(), released);
        // Released bytes must be an exact prefix of the plaintext: no byte of a chunk that failed
        // may reach the output.
        QVERIFY(opened.output == plain.first(released));
    }

    void headerChecks_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("failure");
        const QByteArray good = seal(QByteArrayLiteral("body"));
        // Overwrites just the length field and leaves the box as it was, so the reader's length
        // check is reached before any decryption.
        const auto withLength = [&](quint32 length) {
            QByteArray s = good;
            base::putU32(s.data() + 19, length);
            return s;
        };
        const QString badLength = QStringLiteral("FormatError: Bad backup container header length");
        // 15 is one less than the 16-byte overhead of an empty header, and 65537 is one above the
        // largest box. 65536 passes the range check and fails only because the stream is shorter.
        QTest::newRow("length 15") << withLength(15) << badLength;
        QTest::newRow("length 65537") << withLength(65537) << badLength;
        QTest::newRow("length 2^32 - 1") << withLength(0xFFFFFFFF) << badLength;
        QTest::newRow("length beyond the file")
            << withLength(65536) << QStringLiteral("FormatError: Truncated backup container");
        QTest::newRow("cut in the prefix")
            << good.first(10) << QStringLiteral("FormatError: Truncated backup container");
        QTest::newRow("cut in the box") << good.first(kHeadBytes + 3)
                                        << QStringLiteral("FormatError: Truncated backup container");
        QByteArray changed = good;
        changed[kHeadBytes] = char(changed[kHeadBytes] ^ 0x20);
        QTest::newRow("changed header") << changed << QStringLiteral("AuthenticationError: Authentication failed");
        // This header and the two below are sealed properly, so they authenticate and fail only
        // when parsed. The changed header above fails earlier, before its content is looked at.
        QTest::newRow("not an object") << seal("x", "[1]")
                                       << QStringLiteral("FormatError: sealed header: expected an object");
        QTest::newRow("not JSON") << seal("x", "{\"a\":")
                                  << QStringLiteral("FormatError: Invalid JSON in sealed header");
        QTest::newRow("empty header") << seal("x", "") << QStringLiteral("FormatError: Invalid JSON in sealed header");
    }

    void headerChecks()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, failure);
        QCOMPARE(open(stream, app::kSealedChunkBytes, 1).failure, failure);
    }

    void headerLimits()
    {
        // The largest box a reader takes is the largest a writer writes.
        const QByteArray largest = "\"" + QByteArray(65536 - 16 - 2, 'h') + "\"";
        // A JSON string is not an object, so this failure shows that the box passed the length
        // check, was opened and was parsed.
        QCOMPARE(open(seal("x", largest), app::kSealedChunkBytes, 1).failure,
                 QStringLiteral("FormatError: sealed header: expected an object"));
        // One more byte would make a box of 65537, which the writer has to refuse because no
        // reader would take it.
        QCOMPARE(failureOf([&] { (void)seal("x", largest + ' '); }),
                 QStringLiteral("InvalidArgumentError: Stream header too large"));
        QCOMPARE(open(withWrongKey(), app::kSealedChunkBytes, 1).failure,
                 QStringLiteral("AuthenticationError: Authentication failed"));
    }

    // The header is outside input: nothing it asks for is allocated unchecked.
    void chunkParameters_data()
    {
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        const QString badChunk = QStringLiteral("FormatError: Bad chunk size");
        const QString truncated = QStringLiteral("FormatError: Truncated backup container body");
        QTest::newRow("chunk 0") << qint64(0) << qint64(4) << badChunk;
        QTest::newRow("chunk -1") << qint64(-1) << qint64(4) << badChunk;
        QTest::newRow("chunk above 16 MiB") << 16 * kMiB + 1 << qint64(4) << badChunk;
        QTest::newRow("chunk of 2^62") << (qint64(1) << 62) << qint64(4) << badChunk;
        // The limit is on the number of chunks too: one-byte chunks for 2^32 bytes need 2^32 of
        // them, one more than the row below, which is accepted.
        QTest::newRow("2^32 chunks") << qint64(1) << (qint64(1) << 32) << badChunk;
        // Accepted, and then the first chunk of one byte does not open.
        QTest::newRow("2^32 - 1 chunks") << qint64(1) << (qint64(1) << 32) - 1
                                         << QStringLiteral("AuthenticationError: Authentication failed");
        // About 2^63 / 2^24 = 2^39 chunks, far over the limit. The size is the largest qint64, so
        // rounding up by adding to it would overflow.
        QTest::newRow("2^63 - 1 bytes in 16 MiB") << 16 * kMiB << std::numeric_limits<qint64>::max() << badChunk;
        // 2^40 / 2^24 = 65536 chunks is an allowed count, so the failure comes from the stream,
        // which has 20 bytes left where 16 MiB + 16 are wanted.
        QTest::newRow("a TiB in 16 MiB chunks") << 16 * kMiB << (qint64(1) << 40) << truncated;
        QTest::newRow("negative size") << qint64(app::kSealedChunkBytes) << qint64(-1)
                                       << QStringLiteral("FormatError: Bad backup container size");
    }

    void chunkParameters()
    {
        QFETCH(qint64, chunk);
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        // The stream itself is valid, with a 4-byte body, so the failures stem from the claimed
        // chunk and size alone.
        const Opened opened = open(seal(QByteArrayLiteral("four")), chunk, size);
        QCOMPARE(opened.failure, failure);
        QCOMPARE(opened.output, QByteArray());
    }

    void writerFailures()
    {
        const QByteArray plain = base::crypto::randomBytes(2 * kMiB);
        QByteArray input = plain;
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        qvtest::FailingDevice full(kMiB);
        full.open(QIODevice::WriteOnly);
        QCOMPARE(failureOf([&] { app::writeSealedStream("{}", in, streamKey(), {}, full, plain.size()); }),
                 QStringLiteral("FileSystemError: Could not write the output file"));

        // An input that ends before its size: the chunks before it are written, then the failure.
        QByteArray shorter = plain.first(kMiB + 10);
        QBuffer shortIn(&shorter);
        shortIn.open(QIODevice::ReadOnly);
        QByteArray sealed;
        QBuffer out(&sealed);
        out.open(QIODevice::WriteOnly);
        // The first chunk is read in full; the second should bring another 1 MiB and finds 10
        // bytes.
        QCOMPARE(failureOf([&] { app::writeSealedStream("{}", shortIn, streamKey(), {}, out, plain.size()); }),
                 QStringLiteral("FileSystemError: Input file changed during encryption"));

        // An input longer than its size: the rest is not sealed.
        in.seek(0);
        QByteArray prefixOnly;
        QBuffer prefixOut(&prefixOnly);
        prefixOut.open(QIODevice::WriteOnly);
        app::writeSealedStream("{}", in, streamKey(), {}, prefixOut, 10);
        // The writer may not read past the declared size, so a caller can go on using the device
        // from there. The position is 10 because the input was rewound after the first failure had
        // moved it.
        QCOMPARE(in.pos(), 10);
        QCOMPARE(open(prefixOnly, app::kSealedChunkBytes, 10).output, plain.first(10));

        // The input still has bytes left at position 10, so the short key is the only thing wrong
        // with this call.
        QCOMPARE(failureOf([&] { app::writeSealedStream("{}", in, QByteArray(31, 'k'), {}, prefixOut, 1); }),
                 QStringLiteral("InvalidArgumentError: Stream key must be 32 bytes"));
        QCOMPARE(failureOf([&] { app::writeSealedStream("{}", in, streamKey(), {}, prefixOut, -1); }),
                 QStringLiteral("InvalidArgumentError: Stream size must not be negative"));
    }

    // A progress callback that throws (a cancelled task) stops either side at once.
    void progressCanStop()
    {
        const QByteArray plain = base::crypto::randomBytes(3 * kMiB);
        const QByteArray sealed = seal(plain);
        // Letting 1.0 through means that a one-chunk stream would never be stopped; with three
        // chunks the first report is 1/3 and throws.
        const auto stopAfterFirst = [](double f) {
            if (f < 1.0) {
                throw base::CancelledError(QStringLiteral("Task cancelled"));
            }
        };
        QByteArray input = plain;
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        QByteArray partial;
        QBuffer out(&partial);
        out.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(base::CancelledError,
                                 app::writeSealedStream("{}", in, streamKey(), stopAfterFirst, out, plain.size()));
        // Exactly one chunk was consumed, so the writer reports progress before it reads the next
        // one.
        QCOMPARE(in.pos(), kMiB);

        QByteArray copy = sealed;
        QBuffer sealedIn(&copy);
        sealedIn.open(QIODevice::ReadOnly);
        // The header is not opened here: reading the head already moves the device to the first
        // chunk and yields the nonce prefix.
        const app::SealedHead head = app::readSealedHead(sealedIn, kLabel);
        QByteArray opened;
        QBuffer openedOut(&opened);
        openedOut.open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(base::CancelledError,
                                 app::readSealedChunks(app::kSealedChunkBytes, streamKey(), kLabel, head.noncePrefix,
                                                       stopAfterFirst, openedOut, sealedIn, plain.size()));
        // The first chunk was written before its progress was reported, so a cancelled read leaves
        // partial output behind for the caller to discard.
        QCOMPARE(opened, plain.first(kMiB));
    }

    void fileHasMagic()
    {
        qvtest::TempDir dir;
        // A file shorter than the magic is an ordinary "no", as is the empty one below; only a
        // path that cannot be read as a file throws.
        QVERIFY(!app::fileHasMagic(dir.write(QStringLiteral("three"), "QVF"), "QVF1"));
        QVERIFY(app::fileHasMagic(dir.write(QStringLiteral("four"), "QVF1"), "QVF1"));
        // A \x escape takes in as many hex digits as follow; it ends after 02 here because "r" is
        // not one.
        QVERIFY(app::fileHasMagic(dir.write(QStringLiteral("more"), "QVF1\x02rest"), "QVF1"));
        QVERIFY(!app::fileHasMagic(dir.write(QStringLiteral("other"), "QVC1"), "QVF1"));
        QVERIFY(!app::fileHasMagic(dir.write(QStringLiteral("empty"), {}), "QVF1"));
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError,
                                 (void)app::fileHasMagic(dir.filePath(QStringLiteral("missing")), "QVF1"));
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, (void)app::fileHasMagic(dir.path(), "QVF1"));
    }

    void writeFileAtomicallyKeepsTheOldFile()
    {
        qvtest::TempDir dir;
        const QString path = dir.write(QStringLiteral("out.bin"), "before");
        // The callback fails after it has written something, the case in which writing straight to
        // the path would have destroyed the old content.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, app::writeFileAtomically(path, [](QIODevice& out) {
                                     app::writeBytes(out, "half of it");
                                     throw base::FormatError(QStringLiteral("Truncated"));
                                 }));
        QCOMPARE(dir.read(QStringLiteral("out.bin")), QByteArray("before"));
        // The failed write must not leave a temporary file beside the target either.
        QCOMPARE(dir.listFiles(), QStringList{QStringLiteral("out.bin")});

        app::writeFileAtomically(path, [](QIODevice& out) { app::writeBytes(out, "after"); });
        QCOMPARE(dir.read(QStringLiteral("out.bin")), QByteArray("after"));
        const QString fresh = dir.filePath(QStringLiteral("new.bin"));
        app::writeFileAtomically(fresh, [](QIODevice& out) { app::writeBytes(out, "new"); });
        // The parentheses keep the preprocessor from splitting the macro argument at the comma
        // inside the braces.
        QCOMPARE(dir.listFiles(), (QStringList{QStringLiteral("new.bin"), QStringLiteral("out.bin")}));
        // The directory does not exist, so the failure comes at creation, before the empty
        // callback could matter.
        QCOMPARE(failureOf([&] { app::writeFileAtomically(dir.filePath(QStringLiteral("no/such/dir/x")), {}); }),
                 QStringLiteral("FileSystemError: Could not create the output file"));
    }

private:
    // Stands outside the slots section, so Qt Test does not run it as a test. The stream is well
    // formed but sealed under 32 'W' bytes, while open() uses 'K' by default.
    static QByteArray withWrongKey()
    {
        QByteArray input("x");
        QBuffer in(&input);
        in.open(QIODevice::ReadOnly);
        QByteArray sealed;
        QBuffer out(&sealed);
        out.open(QIODevice::WriteOnly);
        app::writeSealedStream("{}", in, QByteArray(32, 'W'), {}, out, 1);
        return sealed;
    }
};

QV_TEST_CLASS(SealedStreamTest)
#include "sealed_stream_test.moc"
