/*
 * Tests the sealed file format for recipients: app::encryptQvf seals a source for a list of
 * addresses, app::readQvfInfo opens the header alone, and app::decryptQvf opens the body as well.
 * The tests count on a fixed part of 70 bytes whose last byte is the number of slots, then 48
 * bytes for each slot, then the same kind of sealed stream that backups use. Stored fixtures and a
 * Python peer check the format from outside. Calls that fail must leave the output path as they
 * found it.
 */
#include "app/crypto/bech32.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

using app::IdentityKeys;
using app::QvfInfo;
using qvtest::failureOf;

namespace {

constexpr qint64 kMiB = 1 << 20;
const QString kNoFailure = QStringLiteral("(no failure)");
const QByteArray kPrevious = QByteArrayLiteral("what stood here before");

// Gives an empty array when the file can't be opened, so a missing file and an empty one look
// alike here; where the difference matters, ask for existence as well.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the body reader released before it failed, read into memory.
QByteArray releasedBy(const QString& path, const IdentityKeys& keys)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray released;
    QBuffer out(&released);
    out.open(QIODevice::WriteOnly);
    try {
        const app::detail::ParsedQvfHeader parsed = app::detail::readQvfHeader(file, keys);
        // The chunk size and the body size come from the opened header, so fixtures with small
        // chunks take the same path as our own files.
        app::readSealedChunks(parsed.info.chunk, parsed.fileKey.view(), app::kQvfLabel, parsed.noncePrefix, {}, out,
                              file, parsed.info.size);
    } catch (const base::Error&) {
    }
    return released;
}

} // namespace

class QvfTest final : public QObject
{
    Q_OBJECT

private slots:
    void sealedForAContact()
    {
        qvtest::TempDir dir;
        const IdentityKeys a = qvtest::alice();
        const IdentityKeys b = qvtest::bob();
        // One byte more than a chunk, so the body has two chunks and progress is reported twice.
        const QByteArray plain = base::crypto::randomBytes(kMiB + 1);
        const QString source = dir.write(QStringLiteral("folder/photo.jpg"), plain);
        const QString sealed = dir.filePath(QStringLiteral("photo.qvf"));
        qvtest::FakeClock clock;
        QList<double> progress;
        // Bob is named twice and the sender once. Without a name of its own, the file gets the
        // last part of the source path, so "folder/photo.jpg" is stored as "photo.jpg".
        app::encryptQvf(source, std::nullopt, sealed, {b.address(), b.address(), a.address()}, a,
                        {QStringLiteral("for you"), [&](double f) { progress.append(f); }, &clock});
        // After the first chunk 1048576 of 1048577 bytes are done, and after the second all of
        // them.
        QCOMPARE(progress, (QList<double>{double(kMiB) / double(kMiB + 1), 1.0}));
        QVERIFY(app::looksLikeQvf(sealed));
        const QByteArray bytes = readFile(sealed);
        QCOMPARE(bytes.first(5), QByteArray("QVF1\x01"));
        QCOMPARE(bytes.mid(5, 32), a.x25519Public());
        // Three addresses went in and two slots come out: one for Bob, whose repetition is
        // dropped, and one for Alice, who can so open what she sent.
        QCOMPARE(int(bytes[69]), 2);

        // The list of recipients leaves out the sender, although she has a slot.
        const QvfInfo expected{a.address(),
                               QStringList{b.address()},
                               QStringLiteral("photo.jpg"),
                               kMiB + 1,
                               app::kSealedChunkBytes,
                               QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::UTC),
                               QStringLiteral("for you")};
        QCOMPARE(app::readQvfInfo(sealed, b), expected);
        QCOMPARE(app::readQvfInfo(sealed, a), expected);
        // Both readers write to the same path, so the second one replaces the output of the first.
        for (const IdentityKeys& keys : {a, b}) {
            const QString out = dir.filePath(QStringLiteral("opened"));
            progress.clear();
            QCOMPARE(app::decryptQvf(sealed, out, keys, [&](double f) { progress.append(f); }), expected);
            QVERIFY(readFile(out) == plain);
            QCOMPARE(progress.size(), 2);
        }
        // Carol has no slot. The failure is the general one for authentication and tells nothing
        // about who the recipients are.
        QCOMPARE(failureOf([&] { (void)app::readQvfInfo(sealed, qvtest::carol()); }),
                 QStringLiteral("AuthenticationError: Authentication failed"));
    }

    void sealedForOneself()
    {
        qvtest::TempDir dir;
        const IdentityKeys a = qvtest::alice();
        const QString source = dir.write(QStringLiteral("empty"), {});
        const QString sealed = dir.filePath(QStringLiteral("empty.qvf"));
        // The sender is the only recipient, so there is a single slot. The note is an empty string
        // and not left out, which is the case examined below.
        app::encryptQvf(source, QStringLiteral("Empty file"), sealed, {a.address()}, a, {.note = QString()});
        const QByteArray bytes = readFile(sealed);
        QCOMPARE(int(bytes[69]), 1);
        // The header length follows the fixed part, one slot and the nonce prefix: 70 + 48 + 19 =
        // offset 137.
        const qint64 box = base::getU32(bytes.constData() + 70 + 48 + 19);
        // An empty body is one chunk of 16 bytes, its tag alone.
        QCOMPARE(bytes.size(), 70 + 48 + 19 + 4 + 24 + box + 16);
        const QvfInfo info = app::decryptQvf(sealed, dir.filePath(QStringLiteral("out")), a);
        // With nobody but the sender there is no recipient to list, which is told apart from an
        // empty list.
        QCOMPARE(info.to, std::nullopt);
        QCOMPARE(info.note, std::nullopt); // an empty note is not stored
        QCOMPARE(info.size, 0);
        QCOMPARE(info.name, QStringLiteral("Empty file"));
        QCOMPARE(dir.read(QStringLiteral("out")), QByteArray());
        // Comparing the content with an empty array is weak evidence here, so the file's existence
        // is checked too.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out"))));

        // Writes over the container from above. Only a note of length zero is dropped; two spaces
        // are kept as they are and not trimmed.
        app::encryptQvf(source, std::nullopt, sealed, {a.address()}, a, {.note = QStringLiteral("  ")});
        QCOMPARE(app::readQvfInfo(sealed, a).note, QStringLiteral("  ")); // a blank note is kept
    }

    void namesFromPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("backslashes") << QStringLiteral("C:\\Users\\me\\Report 1.pdf") << QStringLiteral("Report 1.pdf");
        QTest::newRow("slashes") << QStringLiteral("/home/me/notes.txt") << QStringLiteral("notes.txt");
        // Both separators count wherever the path comes from, and the last one of either kind
        // decides: in a/b\c.txt that is the backslash.
        QTest::newRow("both, backslash last") << QStringLiteral("a/b\\c.txt") << QStringLiteral("c.txt");
        QTest::newRow("both, slash last") << QStringLiteral("a\\b/c.txt") << QStringLiteral("c.txt");
        QTest::newRow("bare") << QStringLiteral("file") << QStringLiteral("file");
        // Nothing follows the last separator, so the name is empty and does not fall back to
        // "dir".
        QTest::newRow("trailing slash") << QStringLiteral("dir/") << QString();
    }

    void namesFromPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(app::detail::basename(path), name);
    }

    void nameOfASourceWithBackslashes()
    {
        qvtest::TempDir dir;
        const IdentityKeys a = qvtest::alice();
        // On Unix a backslash is an ordinary character, so this is one file with a long name. The
        // stored name is cut nevertheless, and the folders of the path don't travel with the file.
        const QString source = dir.write(QStringLiteral("C:\\Users\\me\\Report 1.pdf"), "pdf");
        const QString sealed = dir.filePath(QStringLiteral("r.qvf"));
        app::encryptQvf(source, std::nullopt, sealed, {a.address()}, a);
        QCOMPARE(app::readQvfInfo(sealed, a).name, QStringLiteral("Report 1.pdf"));
    }

    // Written by the independent peer with 64-byte chunks, each with the failure the
    // format gives for it and the plaintext released before it.
    void fixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<qint64>("released");
        // One row for each case listed with the fixtures; a new case needs no new code here.
        for (const base::Json& c : qvtest::fixtureCases("qvf")) {
            const QString file = base::requireString(c, "file");
            // Only an invalid case needs "error" and "message". They are joined as "Type:
            // message", the form failureOf gives for a thrown error.
            const QString failure = base::boolOr(c, "valid") ? kNoFailure
                                                             : base::requireString(c, "error") + QStringLiteral(": ") +
                                                                   base::requireString(c, "message");
            QTest::newRow(qPrintable(file)) << file << base::stringOr(c, "reader", QStringLiteral("bob")) << failure
                                            << qint64(base::int64Or(c, "released"));
        }
    }

    void fixtures()
    {
        QFETCH(QString, file);
        QFETCH(QString, reader);
        QFETCH(QString, failure);
        QFETCH(qint64, released);
        // Any reader other than "alice" is taken as Bob, who is also the default in the rows.
        const IdentityKeys keys = reader == QLatin1String("alice") ? qvtest::alice() : qvtest::bob();
        const QString input = qvtest::fixturePath(file);
        qvtest::TempDir dir;
        const QString out = dir.write(QStringLiteral("out.bin"), kPrevious);

        // The output path is occupied before the call, so that success has to replace the old
        // content and failure has to preserve it.
        QCOMPARE(failureOf([&] { (void)app::decryptQvf(input, out, keys); }), failure);
        QCOMPARE(dir.listFiles(), QStringList{QStringLiteral("out.bin")}); // no temporary file left
        const QByteArray plain = qvtest::readData(QStringLiteral("app/sealing/plain.bin"));
        if (failure == kNoFailure) {
            // All the valid fixtures hold plain.bin, except the empty one.
            QCOMPARE(dir.read(QStringLiteral("out.bin")),
                     file == QLatin1String("qvf-empty.qvf") ? QByteArray() : plain);
            return;
        }
        // A failed decryption leaves what stood at the output path; the reader itself
        // released exactly the chunks before the failure.
        QCOMPARE(dir.read(QStringLiteral("out.bin")), kPrevious);
        // The released bytes have to be a prefix of the plaintext that ends at a chunk border.
        // With chunks of 64 bytes, damage in the third chunk would give 2 * 64 = 128 bytes, so
        // nothing of a chunk may come out before its tag is checked.
        QCOMPARE(releasedBy(input, keys), plain.first(released));
    }

    void peerFixtureHeader()
    {
        const QvfInfo info = app::readQvfInfo(qvtest::fixturePath(QStringLiteral("qvf-good.qvf")), qvtest::bob());
        // The body of 200 bytes takes four chunks of 64, 64, 64 and 8 bytes. The reported chunk
        // size is the one in the header and not our own writer's 1 MiB.
        const QvfInfo expected{qvtest::alice().address(),
                               QStringList{qvtest::bob().address()},
                               QStringLiteral("notes.txt"),
                               200,
                               64,
                               QDateTime::fromMSecsSinceEpoch(1'700'000'000'456, Qt::UTC),
                               QStringLiteral("see you")};
        QCOMPARE(info, expected);
        // The detector goes by the magic and not by the version, so a file of a later version is
        // still recognized and can be refused with a fitting message.
        QVERIFY(app::looksLikeQvf(qvtest::fixturePath(QStringLiteral("qvf-version-2.qvf"))));
        QVERIFY(!app::looksLikeQvf(qvtest::fixturePath(QStringLiteral("qvf-not-qvf.qvf"))));
        // Too short a file is simply not a .qvf; the question itself must not fail.
        QVERIFY(!app::looksLikeQvf(qvtest::fixturePath(QStringLiteral("qvf-tiny.qvf"))));
    }

    void cutAfterTheSlots()
    {
        qvtest::TempDir dir;
        const IdentityKeys a = qvtest::alice();
        const QString sealed = dir.filePath(QStringLiteral("s.qvf"));
        app::encryptQvf(dir.write(QStringLiteral("s"), "data"), std::nullopt, sealed, {a.address()}, a);
        // Keeps the 70 fixed bytes and the only slot, 118 bytes in all. The slot is intact and
        // Alice can open it, so the failure comes from the missing stream behind it.
        const QString cut = dir.write(QStringLiteral("cut.qvf"), readFile(sealed).first(70 + 48));
        QCOMPARE(failureOf([&] { (void)app::readQvfInfo(cut, a); }), QStringLiteral("FormatError: Truncated .qvf"));
    }

    // Nothing is written, and nothing at the output path changes, unless it all succeeds.
    void failuresLeaveTheOutputAlone()
    {
        qvtest::TempDir dir;
        const IdentityKeys a = qvtest::alice();
        const QString b = qvtest::bob().address();
        const QString source = dir.write(QStringLiteral("source"), base::crypto::randomBytes(3 * kMiB));
        const QString sealed = dir.write(QStringLiteral("sealed.qvf"), kPrevious);
        // Holds the source and the old sealed.qvf, and serves as the expected listing down to the
        // end of the test.
        const QStringList before = dir.listFiles();

        // The source shrinks while it is sealed.
        QCOMPARE(failureOf([&] {
                     // The callback runs after the first chunk and cuts the source from 3 MiB to 1
                     // MiB + 7, so the reading that follows comes up short. The source keeps this
                     // smaller size for the rest of the test.
                     app::encryptQvf(source, std::nullopt, sealed, {b}, a,
                                     {.onProgress = [&](double) { QFile::resize(source, kMiB + 7); }});
                 }),
                 QStringLiteral("FileSystemError: Input file changed during encryption"));
        QCOMPARE(dir.read(QStringLiteral("sealed.qvf")), kPrevious);
        QCOMPARE(dir.listFiles(), before);

        // A cancelled task.
        QVERIFY_THROWS_EXCEPTION(base::CancelledError,
                                 app::encryptQvf(source, std::nullopt, sealed, {b}, a, {.onProgress = [](double) {
                                                     // An exception thrown by the progress callback is
                                                     // how a task is cancelled. It must pass through
                                                     // encryptQvf with its type unchanged, and the
                                                     // unfinished output must vanish on the way.
                                                     throw base::CancelledError(QStringLiteral("Task cancelled"));
                                                 }}));
        QCOMPARE(dir.read(QStringLiteral("sealed.qvf")), kPrevious);

        // A recipient key of low order, a bad address, no recipient: refused before anything is written.
        const QString lowOrder = app::encodeIdentityAddress(QByteArray(32, '\0'));
        // The address can be encoded without complaint, so the refusal comes from the key and not
        // from the text.
        QCOMPARE(failureOf([&] { app::encryptQvf(source, std::nullopt, sealed, {lowOrder}, a); }),
                 QStringLiteral("InvalidArgumentError: Recipient key cannot be used"));
        QCOMPARE(failureOf([&] { app::encryptQvf(source, std::nullopt, sealed, {}, a); }),
                 QStringLiteral("InvalidArgumentError: At least one recipient is required"));
        // The text stops right after the separator "1", where bech32 needs at least the six
        // characters of its checksum.
        QCOMPARE(failureOf([&] { app::encryptQvf(source, std::nullopt, sealed, {QStringLiteral("qv1")}, a); }),
                 QStringLiteral("FormatError: Invalid bech32 address"));
        QCOMPARE(dir.read(QStringLiteral("sealed.qvf")), kPrevious);
        QCOMPARE(
            failureOf([&] { app::encryptQvf(dir.filePath(QStringLiteral("missing")), std::nullopt, sealed, {b}, a); }),
            QStringLiteral("FileSystemError: Could not open the file"));

        // Opening with the wrong keys fails before an output exists.
        app::encryptQvf(source, std::nullopt, sealed, {b}, a);
        const QString out = dir.filePath(QStringLiteral("never"));
        QCOMPARE(failureOf([&] { (void)app::decryptQvf(sealed, out, qvtest::carol()); }),
                 QStringLiteral("AuthenticationError: Authentication failed"));
        QVERIFY(!QFile::exists(out));
        QCOMPARE(dir.listFiles(), before);
    }

    void independentPeerAgrees()
    {
        if (!qvtest::peerAvailable()) {
            QSKIP("the system Python lacks the cryptography package");
        }
        qvtest::TempDir dir;
        const IdentityKeys a = qvtest::alice();
        const IdentityKeys b = qvtest::bob();
        // Two full chunks and a third of 12345 bytes, so the peer meets a first, a middle and a
        // last chunk.
        const QByteArray plain = base::crypto::randomBytes(2 * kMiB + 12345);
        const QString source = dir.write(QStringLiteral("source.bin"), plain);
        const QString ours = dir.filePath(QStringLiteral("ours.qvf"));
        app::encryptQvf(source, QStringLiteral("r\u00e9sum\u00e9.pdf"), ours, {b.address()}, a,
                        {.note = QStringLiteral("n\u00f6te")});
        const QString theirs = dir.filePath(QStringLiteral("theirs.qvf"));
        // The seeds are those of the two test identities: the peer opens our file as Bob with 0xB2
        // and seals its own as Alice with 0xA1. The answers are read in the order of the jobs.
        const base::Json answers =
            qvtest::runPeer(base::Json::array({{{"op", "openQvf"},
                                                {"seed", qvtest::seedHex(char(0xB2))},
                                                {"input", ours.toStdString()},
                                                {"output", dir.filePath(QStringLiteral("peer-opened")).toStdString()}},
                                               {{"op", "sealQvf"},
                                                {"seed", qvtest::seedHex(char(0xA1))},
                                                {"to", {b.address().toStdString()}},
                                                {"source", source.toStdString()},
                                                {"output", theirs.toStdString()},
                                                {"name", "theirs.bin"},
                                                {"sentAt", 1'650'000'000'000}}}));
        QCOMPARE(answers.size(), std::size_t(2));
        const base::Json& header = answers[0];
        // Prints the whole answer when the peer reports an error, as the bare check would not tell
        // the reason.
        QVERIFY2(!header.contains("error"), header.dump().c_str());
        QCOMPARE(base::requireString(header, "name"), QStringLiteral("r\u00e9sum\u00e9.pdf"));
        QCOMPARE(base::requireString(header, "note"), QStringLiteral("n\u00f6te"));
        // We passed no chunk size, so the writer has to store its own in the header for others to
        // follow.
        QCOMPARE(base::requireInt64(header, "chunk"), app::kSealedChunkBytes);
        QCOMPARE(base::stringListOr(header, "to"), QStringList{b.address()});
        QCOMPARE(base::requireString(header, "sender"), a.address());
        // The members in the format's order.
        QStringList members;
        // The iteration gives the members in the order in which they arrived, so the order our
        // writer chose can be compared as a list.
        for (const auto& [key, value] : header.items()) {
            members.append(QString::fromStdString(key));
        }
        QCOMPARE(members, (QStringList{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("chunk"),
                                       QStringLiteral("sentAt"), QStringLiteral("note"), QStringLiteral("to"),
                                       QStringLiteral("sender")}));
        QVERIFY(dir.read(QStringLiteral("peer-opened")) == plain);

        QVERIFY2(!answers[1].contains("error"), answers[1].dump().c_str());
        // The other direction: a file sealed by the peer for Bob. Its time was given as a fixed
        // number, so it can be compared to the millisecond.
        const QvfInfo info = app::decryptQvf(theirs, dir.filePath(QStringLiteral("opened")), b);
        QCOMPARE(info.name, QStringLiteral("theirs.bin"));
        QCOMPARE(info.sentAt.toMSecsSinceEpoch(), 1'650'000'000'000);
        QVERIFY(dir.read(QStringLiteral("opened")) == plain);
    }
};

QV_TEST_CLASS(QvfTest)
#include "qvf_test.moc"
