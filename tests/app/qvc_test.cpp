/*
 * Tests the backup container from both sides: app::encryptQvc writes one, app::decryptQvc opens
 * it, and a Python peer does the same independently. As the tests read it, a container is the
 * magic and version (5 bytes), a salt (16), a nonce prefix (19), the header length (4), the header
 * nonce (24), the sealed JSON header and then the sealed chunks, with 16 bytes of tag for each
 * chunk. The backup key and the salt give the file key, which opens header and body. Failures are
 * compared as text of the form "Type: message", and a failed call must leave the output path as it
 * was.
 */
#include "app/crypto/backup_keys.h"
#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "base/json.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTest>

using app::QvcInfo;
using qvtest::failureOf;

namespace {

// The type is qint64 so that row values such as 3 * kMiB + 1 have the type of their test column;
// QTest checks it at run time.
constexpr qint64 kMiB = 1 << 20;
const QString kNoFailure = QStringLiteral("(no failure)");
const QString kAuthFailure = QStringLiteral("AuthenticationError: Authentication failed");
const QByteArray kPrevious = QByteArrayLiteral("what stood here before");
// Where the stream's header length sits: magic, version, salt, nonce prefix.
constexpr qsizetype kHeaderLengthAt = app::kQvcPrefixBytes + app::kStreamNoncePrefixBytes;

// The 64-byte seed repeats one byte, so the same seedByte gives the same key in any test and
// another byte gives an unrelated key.
base::SecretBytes backupKeyOf(char seedByte)
{
    return app::deriveBackupKeys(base::SecretBytes(QByteArray(64, seedByte))).backupKey();
}

// A container with any header text: what a damaged or hostile writer could produce.
QByteArray containerWith(QByteArrayView key, const QByteArray& headerJson, QByteArray plain)
{
    const QByteArray salt = base::crypto::randomBytes(app::kQvcSaltBytes);
    // The length 5 is explicit: four letters of magic and the version byte 1.
    QByteArray bytes = QByteArray("QVC1\x01", 5) + salt;
    QBuffer out(&bytes);
    // Append starts the stream after the 21 bytes already in the array; without it the writing
    // would begin at offset 0, over the magic and the salt.
    out.open(QIODevice::WriteOnly | QIODevice::Append);
    QBuffer in(&plain);
    in.open(QIODevice::ReadOnly);
    app::writeSealedStream(headerJson, in, app::detail::qvcFileKey(key, salt).view(), {}, out, plain.size());
    return bytes;
}

QByteArray header(const base::Json& members)
{
    return base::dumpJson(members);
}

// The header box of a container, opened with a file key derived here from the salt.
base::Json openedHeader(const QByteArray& container, QByteArrayView key)
{
    QBuffer in;
    in.setData(container);
    in.open(QIODevice::ReadOnly);
    // Skips magic, version and salt (5 + 16 = 21 bytes), as the sealed head begins with the nonce
    // prefix.
    in.seek(app::kQvcPrefixBytes);
    const app::SealedHead head = app::readSealedHead(in, app::kQvcLabel);
    // The derivation is spelled out instead of calling app::detail::qvcFileKey, so a change of
    // salt position, label or key length there makes the header fail to open here. Such a change
    // would also make existing backups unreadable.
    const base::SecretBytes fileKey =
        base::crypto::hkdfSha256(key, container.mid(5, 16), QByteArrayLiteral("quillvane/backup/file/v1"), 32);
    return app::openSealedHeader(head, fileKey.view());
}

} // namespace

class QvcTest final : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("chunks");
        // An empty body still has one chunk, which is nothing but its tag.
        QTest::newRow("empty") << qint64(0) << 1;
        // Three full chunks and a fourth that holds a single byte.
        QTest::newRow("three MiB and a byte") << 3 * kMiB + 1 << 4;
    }

    void roundTrip()
    {
        QFETCH(qint64, size);
        QFETCH(int, chunks);
        qvtest::TempDir dir;
        const base::SecretBytes key = backupKeyOf(char(0xA1));
        const QByteArray plain = base::crypto::randomBytes(size);
        const QString source = dir.write(QStringLiteral("archive.zip"), plain);
        const QString sealed = dir.filePath(QStringLiteral("backup.qvb"));
        qvtest::FakeClock clock;
        // The fake clock is passed in so that createdAt in the header can be compared with an
        // exact value below.
        app::encryptQvc(key.view(), source, QStringLiteral("archive.zip"), sealed, clock);

        // The two formats must not be taken for one another, so both detectors are asked about the
        // same file.
        QVERIFY(app::looksLikeQvc(sealed));
        QVERIFY(!app::looksLikeQvf(sealed));
        const QByteArray bytes = dir.read(QStringLiteral("backup.qvb"));
        QCOMPARE(bytes.first(5), QByteArray("QVC1\x01"));
        // The length of the header box stands in plain, which lets the test find the size of the
        // whole file without knowing the sealed bytes.
        const qint64 box = base::getU32(bytes.constData() + kHeaderLengthAt);
        // With an empty source this is 21 + 19 + 4 + 24 + box + 0 + 16 = 84 + box; with 3 MiB and
        // a byte it is 68 + box + 3145729 + 64.
        QCOMPARE(bytes.size(), app::kQvcPrefixBytes + 19 + 4 + 24 + box + size + 16 * chunks);
        // The header, byte for byte, in the format's member order.
        QCOMPARE(base::dumpJsonString(openedHeader(bytes, key.view())),
                 QStringLiteral("{\"name\":\"archive.zip\",\"size\":%1,\"chunk\":1048576,\"createdAt\":%2}")
                     .arg(size)
                     .arg(clock.nowMs()));

        // The output path is already taken, so a successful run has to replace the old content
        // completely, also when the new content is empty.
        const QString out = dir.write(QStringLiteral("opened.zip"), kPrevious);
        QList<double> progress;
        const QvcInfo info = app::decryptQvc(key.view(), sealed, out, [&](double f) { progress.append(f); });
        QCOMPARE(info, (QvcInfo{QStringLiteral("archive.zip"), size, app::kSealedChunkBytes}));
        QVERIFY(dir.read(QStringLiteral("opened.zip")) == plain);
        // Progress is reported once for each chunk and ends at 1.0, even for the empty file, where
        // a plain quotient would divide by zero.
        QCOMPARE(progress.size(), chunks);
        QCOMPARE(progress.last(), 1.0);
        // The full listing also shows that no temporary file remains beside the result.
        QCOMPARE(dir.listFiles(), (QStringList{QStringLiteral("archive.zip"), QStringLiteral("backup.qvb"),
                                               QStringLiteral("opened.zip")}));
    }

    // Two containers of one file under one key share their first five bytes and nothing else.
    void freshSaltAndNonces()
    {
        qvtest::TempDir dir;
        const base::SecretBytes key = backupKeyOf(char(0xA1));
        const QString source = dir.write(QStringLiteral("s"), QByteArray(1000, 'x'));
        app::encryptQvc(key.view(), source, QStringLiteral("s"), dir.filePath(QStringLiteral("a")));
        app::encryptQvc(key.view(), source, QStringLiteral("s"), dir.filePath(QStringLiteral("b")));
        const QByteArray a = dir.read(QStringLiteral("a"));
        const QByteArray b = dir.read(QStringLiteral("b"));
        // Sizes can be compared because the name, the size and the chunk in both headers are the
        // same; the randomness changes bytes, not lengths.
        QCOMPARE(a.size(), b.size());
        QCOMPARE(a.first(5), b.first(5));
        QVERIFY(a.mid(5, 16) != b.mid(5, 16));                                     // salt
        QVERIFY(a.mid(21, 19) != b.mid(21, 19));                                   // nonce prefix
        QVERIFY(a.mid(kHeaderLengthAt + 4, 24) != b.mid(kHeaderLengthAt + 4, 24)); // header nonce
        // 1000 bytes of plaintext and 16 of tag fill the only chunk, so the last 1016 bytes are
        // the whole body.
        QVERIFY(a.last(1016) != b.last(1016));                                     // the chunk
    }

    // A backup of another seed fails at the header, before an output exists.
    void anotherSeed()
    {
        qvtest::TempDir dir;
        const QString sealed = dir.filePath(QStringLiteral("backup.qvb"));
        app::encryptQvc(backupKeyOf(char(0xA1)).view(), dir.write(QStringLiteral("s"), "secret archive"),
                        QStringLiteral("s"), sealed);
        // The wrong key is well formed, so it passes the length check and is noticed only when the
        // header box does not authenticate.
        const base::SecretBytes other = backupKeyOf(char(0xB2));
        const QString never = dir.filePath(QStringLiteral("never"));
        QCOMPARE(failureOf([&] { (void)app::decryptQvc(other.view(), sealed, never); }), kAuthFailure);
        QVERIFY(!QFile::exists(never));
        // The same failure with a file already at the output path: it has to keep its content, not
        // merely its name.
        const QString kept = dir.write(QStringLiteral("kept"), kPrevious);
        QCOMPARE(failureOf([&] { (void)app::decryptQvc(other.view(), sealed, kept); }), kAuthFailure);
        QCOMPARE(dir.read(QStringLiteral("kept")), kPrevious);
        QCOMPARE(dir.listFiles(),
                 (QStringList{QStringLiteral("backup.qvb"), QStringLiteral("kept"), QStringLiteral("s")}));
        // The names key is no backup key either.
        QCOMPARE(failureOf([&] {
                     (void)app::decryptQvc(
                         app::deriveBackupKeys(base::SecretBytes(QByteArray(64, char(0xA1)))).namesKey().view(), sealed,
                         never);
                 }),
                 kAuthFailure);
    }

    void sealedFileGivenToTheReader()
    {
        qvtest::TempDir dir;
        const app::IdentityKeys a = qvtest::alice();
        const QString qvf = dir.filePath(QStringLiteral("photo.qvf"));
        app::encryptQvf(dir.write(QStringLiteral("photo.jpg"), "jpeg"), std::nullopt, qvf, {a.address()}, a);
        QVERIFY(app::looksLikeQvf(qvf));
        QVERIFY(!app::looksLikeQvc(qvf));
        const QString out = dir.filePath(QStringLiteral("out"));
        // The magic is looked at before the key matters, so the message names the format and does
        // not speak of authentication.
        QCOMPARE(failureOf([&] { (void)app::decryptQvc(backupKeyOf(char(0xA1)).view(), qvf, out); }),
                 QStringLiteral("FormatError: Not a backup container"));
        QVERIFY(!QFile::exists(out));
        // Three bytes are too few for the magic, and the detector has to answer false for so short
        // a file.
        QVERIFY(!app::looksLikeQvc(dir.write(QStringLiteral("tiny"), "QVC")));
    }

    // Builds one sound container and derives the bad ones in two ways. Rows made with changed,
    // withLength or first damage the bytes after sealing; rows made with containerWith seal a
    // wrong header properly, so that it opens and is refused for what it says.
    void damaged_data()
    {
        QTest::addColumn<QByteArray>("container");
        QTest::addColumn<QString>("failure");
        // Kept in a variable of its own because key is only a view of it and is used down to the
        // last row.
        const base::SecretBytes keyBytes = backupKeyOf(char(0xA1));
        const QByteArrayView key = keyBytes.view();
        // Two full chunks and a last one of 5 bytes, so the container ends in 5 + 16 = 21 bytes
        // that belong to the last chunk.
        const QByteArray plain(2 * kMiB + 5, 'p');
        const auto members = [&](base::Json changes) {
            base::Json h = {{"name", "archive.zip"}, {"size", plain.size()}, {"chunk", 1048576}, {"createdAt", 0}};
            for (const auto& [k, v] : changes.items()) {
                // A null in the changes removes the member and any other value replaces it. So
                // {{"size", nullptr}} gives a header without size, while {{"size", -1}} gives one
                // with a wrong size.
                if (v.is_null()) {
                    h.erase(k);
                } else {
                    h[k] = v;
                }
            }
            return header(h);
        };
        const QByteArray good = containerWith(key, members(base::Json::object()), plain);
        const auto changed = [&](qsizetype at, char byte) {
            QByteArray c = good;
            c[at] = byte;
            return c;
        };
        const auto withLength = [&](std::uint32_t length) {
            // A copy is changed each time, which keeps good intact for the rows that follow.
            QByteArray c = good;
            base::putU32(c.data() + kHeaderLengthAt, length);
            return c;
        };
        const QString format = QStringLiteral("FormatError: ");

        QTest::newRow("good") << good << kNoFailure;
        QTest::newRow("other magic") << changed(3, '2') << format + QStringLiteral("Not a backup container");
        // Offset 4 is the version byte. The magic before it still matches, so the failure can name
        // the version it found.
        QTest::newRow("version 2") << changed(4, 2)
                                   << format + QStringLiteral("Unsupported backup container version: 2");
        QTest::newRow("version 0") << changed(4, 0)
                                   << format + QStringLiteral("Unsupported backup container version: 0");
        // The magic is complete and the version is missing: this counts as cut short, not as a
        // foreign file.
        QTest::newRow("four bytes") << good.first(4) << format + QStringLiteral("Truncated backup container");
        // Twelve bytes hold the magic, the version and 7 of the 16 salt bytes.
        QTest::newRow("cut in the salt") << good.first(12) << format + QStringLiteral("Truncated backup container");
        // The header box starts at 21 + 19 + 4 + 24 = 68, so 80 bytes leave only 12 of it.
        QTest::newRow("cut in the header box")
            << good.first(80) << format + QStringLiteral("Truncated backup container");
        // Fifteen bytes could not even hold a 16-byte tag. The length is refused as such, before
        // anything is decrypted.
        QTest::newRow("header length 15")
            << withLength(15) << format + QStringLiteral("Bad backup container header length");
        // This is 65536 + 1. The length is not yet authenticated when it is read, so it needs a
        // limit of its own before it decides how much to read.
        QTest::newRow("header length 65537")
            << withLength(65537) << format + QStringLiteral("Bad backup container header length");
        // Offset 9 lies in the salt. Another salt gives another file key, so the header no longer
        // opens although its own bytes are untouched.
        QTest::newRow("changed salt") << changed(9, char(good[9] ^ 1)) << kAuthFailure;
        // Drops the last chunk whole. The two chunks that remain are intact, and the cut falls
        // exactly on a chunk border, so a check of tags alone would have nothing to reject at that
        // point.
        QTest::newRow("cut after a full chunk")
            << good.first(good.size() - 5 - 16) << format + QStringLiteral("Truncated backup container body");
        QTest::newRow("a byte appended") << good + 'x'
                                         << format + QStringLiteral("Trailing data after backup container body");
        // The damage lies in the very last byte, so the first 2 MiB decrypt well before the
        // failure. The output must keep its old content nevertheless.
        QTest::newRow("changed last tag")
            << changed(good.size() - 1, char(good[good.size() - 1] ^ 0x80)) << kAuthFailure;
        QTest::newRow("negative size") << containerWith(key, members({{"size", -1}}), plain)
                                       << format + QStringLiteral("Bad backup container size");
        QTest::newRow("fractional size") << containerWith(key, members({{"size", 1.5}}), plain)
                                         << format + QStringLiteral("Bad backup container size");
        // 2^63 is one more than the largest qint64. Read carelessly it would turn into a negative
        // number.
        QTest::newRow("size beyond 2^63") << containerWith(key, members({{"size", std::uint64_t(1) << 63}}), plain)
                                          << format + QStringLiteral("Bad backup container size");
        QTest::newRow("no size") << containerWith(key, members({{"size", nullptr}}), plain)
                                 << format + QStringLiteral("Bad backup container size");
        QTest::newRow("name a number") << containerWith(key, members({{"name", 7}}), plain)
                                       << format + QStringLiteral("name: expected a string");
        QTest::newRow("chunk a text") << containerWith(key, members({{"chunk", "1048576"}}), plain)
                                      << format + QStringLiteral("chunk: expected an integer");
        QTest::newRow("createdAt missing") << containerWith(key, members({{"createdAt", nullptr}}), plain)
                                           << format + QStringLiteral("createdAt: missing");
        // This has an error type of its own, so the text is written out without the FormatError
        // prefix.
        QTest::newRow("createdAt out of range")
            << containerWith(key, members({{"createdAt", std::int64_t(8'640'000'000'000'001)}}), plain)
            << QStringLiteral("TimeRangeError: createdAt: time out of range");
        // Valid JSON that authenticates, but its top level has no members to look up.
        QTest::newRow("header an array") << containerWith(key, "[1,2]", plain)
                                         << format + QStringLiteral("sealed header: expected an object");
        // A header may ask for any chunk: the reader refuses before it allocates one.
        QTest::newRow("chunk of a TiB") << containerWith(key, members({{"chunk", std::int64_t(1) << 40}}), plain)
                                        << format + QStringLiteral("Bad chunk size");
        // (16 << 20) + 1 is 16777217. The size is raised to 1 TiB as well, so the chunk is far
        // smaller than the declared body and is refused for its own value.
        QTest::newRow("chunk of 16 MiB and a byte")
            << containerWith(key, members({{"chunk", (16 << 20) + 1}, {"size", std::int64_t(1) << 40}}), plain)
            << format + QStringLiteral("Bad chunk size");
        QTest::newRow("chunk zero") << containerWith(key, members({{"chunk", 0}}), plain)
                                    << format + QStringLiteral("Bad chunk size");
        // 65536 is an acceptable chunk size, but the body was sealed in chunks of 1048576. The
        // reader takes 65536 + 16 bytes as the first chunk, and what it takes for the tag is only
        // ciphertext.
        QTest::newRow("chunk other than the writer's")
            << containerWith(key, members({{"chunk", 65536}}), plain) << kAuthFailure;
    }

    // Every damage gives its own failure, and a failure leaves the output path as it was.
    void damaged()
    {
        QFETCH(QByteArray, container);
        QFETCH(QString, failure);
        qvtest::TempDir dir;
        const QString input = dir.write(QStringLiteral("in.qvb"), container);
        const QString out = dir.write(QStringLiteral("out.zip"), kPrevious);
        QCOMPARE(failureOf([&] { (void)app::decryptQvc(backupKeyOf(char(0xA1)).view(), input, out); }), failure);
        // Holds for the good row too: neither success nor failure may leave a further file in the
        // folder.
        QCOMPARE(dir.listFiles(), (QStringList{QStringLiteral("in.qvb"), QStringLiteral("out.zip")}));
        if (failure == kNoFailure) {
            // The good row proves that containerWith builds readable containers, so the other rows
            // fail because of their change and not because of the helper.
            QVERIFY(dir.read(QStringLiteral("out.zip")) == QByteArray(2 * kMiB + 5, 'p'));
        } else {
            QCOMPARE(dir.read(QStringLiteral("out.zip")), kPrevious);
        }
    }

    void writerFailures()
    {
        qvtest::TempDir dir;
        const base::SecretBytes key = backupKeyOf(char(0xA1));
        const QString source = dir.write(QStringLiteral("s"), "data");
        const QString out = dir.write(QStringLiteral("out.qvb"), kPrevious);
        // One byte short of the 32 the key needs; the check comes from the writer itself, as the
        // view carries no fixed length.
        QCOMPARE(failureOf([&] { app::encryptQvc(QByteArray(31, 'k'), source, QStringLiteral("s"), out); }),
                 QStringLiteral("InvalidArgumentError: Backup key must be 32 bytes"));
        QCOMPARE(failureOf([&] {
                     app::encryptQvc(key.view(), dir.filePath(QStringLiteral("missing")), QStringLiteral("s"), out);
                 }),
                 QStringLiteral("FileSystemError: Could not open the file"));
        // The parent folders do not exist and the writer does not create them.
        QCOMPARE(failureOf([&] {
                     app::encryptQvc(key.view(), source, QStringLiteral("s"),
                                     dir.filePath(QStringLiteral("no/such/dir")));
                 }),
                 QStringLiteral("FileSystemError: Could not create the output file"));
        // Checked once for all the calls above; those that were given out must have left it alone.
        QCOMPARE(dir.read(QStringLiteral("out.qvb")), kPrevious);
        QCOMPARE(dir.listFiles(), (QStringList{QStringLiteral("out.qvb"), QStringLiteral("s")}));
        // Now out becomes a real container, so the key length is the only thing wrong in the next
        // call.
        app::encryptQvc(key.view(), source, QStringLiteral("s"), out);
        QCOMPARE(failureOf([&] { (void)app::decryptQvc(QByteArray(33, 'k'), out, dir.filePath(QStringLiteral("x"))); }),
                 QStringLiteral("InvalidArgumentError: Backup key must be 32 bytes"));
        QCOMPARE(dir.listFiles(), (QStringList{QStringLiteral("out.qvb"), QStringLiteral("s")}));
    }

    // Our writer and reader could share a mistake and still agree with each other. Here the peer
    // opens what we sealed and seals what we open, so both have to follow the same format.
    void independentPeerAgrees()
    {
        if (!qvtest::peerAvailable()) {
            QSKIP("the system Python lacks the cryptography package");
        }
        qvtest::TempDir dir;
        const base::SecretBytes key = backupKeyOf(char(0xA1));
        // The key goes to the peer inside JSON, which can't carry raw bytes, hence the hex text.
        const std::string keyHex = key.toByteArray().toHex().toStdString();
        // 1 MiB + 777 bytes need a second, shorter chunk, so the two sides must also agree on how
        // chunks are numbered and ended.
        const QByteArray plain = base::crypto::randomBytes(kMiB + 777);
        const QString source = dir.write(QStringLiteral("source.zip"), plain);
        const QString ours = dir.filePath(QStringLiteral("ours.qvb"));
        qvtest::FakeClock clock;
        // The name has a letter outside ASCII, so the text encoding of the header is compared too.
        app::encryptQvc(key.view(), source, QStringLiteral("b\u00e4ckup.zip"), ours, clock);
        const QString theirs = dir.filePath(QStringLiteral("theirs.qvb"));

        QProcess process;
        process.start(qvtest::systemPython(),
                      {qvtest::dataPath(QStringLiteral("../peers/backup_peer.py")), QStringLiteral("run")});
        QVERIFY(process.waitForStarted());
        // Both jobs go in one array, and the answers are expected in the same order: index 0 for
        // opening, index 1 for sealing.
        process.write(
            base::dumpJson(base::Json::array({{{"op", "openQvc"},
                                               {"key", keyHex},
                                               {"input", ours.toStdString()},
                                               {"output", dir.filePath(QStringLiteral("peer-opened")).toStdString()}},
                                              {{"op", "sealQvc"},
                                               {"key", keyHex},
                                               {"source", source.toStdString()},
                                               {"output", theirs.toStdString()},
                                               {"name", "theirs.zip"},
                                               {"createdAt", 1'650'000'000'000}}})));
        // Ends the peer's standard input, which marks the list of jobs as complete.
        process.closeWriteChannel();
        // Two minutes instead of the 30 seconds that QProcess waits by default.
        QVERIFY(process.waitForFinished(120'000));
        QCOMPARE(process.exitCode(), 0);
        const base::Json answers = base::parseJson(process.readAllStandardOutput(), QStringLiteral("peer answer"));
        QCOMPARE(answers.size(), std::size_t(2));
        // On failure the whole answer is printed, so the peer's own error text reaches the test
        // log.
        QVERIFY2(!answers[0].contains("error"), answers[0].dump().c_str());
        QCOMPARE(base::requireString(answers[0], "header"),
                 QStringLiteral("{\"name\":\"b\u00e4ckup.zip\",\"size\":%1,\"chunk\":1048576,\"createdAt\":%2}")
                     .arg(plain.size())
                     .arg(clock.nowMs()));
        QVERIFY(dir.read(QStringLiteral("peer-opened")) == plain);

        QVERIFY2(!answers[1].contains("error"), answers[1].dump().c_str());
        const QvcInfo info = app::decryptQvc(key.view(), theirs, dir.filePath(QStringLiteral("opened")));
        // QvcInfo is compared by name, size and chunk; the createdAt given to the peer is not part
        // of it.
        QCOMPARE(info, (QvcInfo{QStringLiteral("theirs.zip"), plain.size(), app::kSealedChunkBytes}));
        QVERIFY(dir.read(QStringLiteral("opened")) == plain);
    }
};

QV_TEST_CLASS(QvcTest)
#include "qvc_test.moc"
