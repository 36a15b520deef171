/*
 * Checks how a request to the storage service gets its identity and its signature. A key pair is
 * derived from a 64-byte seed and a label, its public key gives the storage id, and
 * signStorageRequest turns both into a list of headers. The signing tests then go the other way:
 * rebuiltText takes the time and nonce back out of those headers, and the signature is verified
 * against the result, once in process and once by a Python peer. Fixed vectors pin the id and the
 * signed text, so a change in either format shows up here.
 */
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/json.h"
#include "jessamor/src/storage_keys.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace jessamor;

namespace {

// SHA-256 of zero bytes in hex, written out so that emptyBodySha256Hex() is compared with a fixed
// value and not with itself.
const QString kEmptyHash = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
// Stands in for an error message when nothing was thrown, so a missing exception fails the
// comparison with a readable text.
const QString kNoFailure = QStringLiteral("(no failure)");

// The inputs are constant, so each call yields the same pair. derivedPair repeats both by hand, so
// the seed bytes and the label must change in both places.
StorageKeys sampleKeys()
{
    return deriveStorageKeys(base::SecretBytes(QByteArray(64, '\x07')), "quillvane/storage-ed25519/v1");
}

// Only InvalidArgumentError is turned into text; an exception of another type passes through to
// the caller.
QString invalidArgumentOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const base::InvalidArgumentError& e) {
        return e.message();
    }
    return kNoFailure;
}

// The first header of that name wins. A missing one gives empty bytes, which rebuiltText reads as
// time 0 or an empty nonce, so the signature check then fails.
QByteArray headerValue(const StorageHeaders& headers, const char* name)
{
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// What the storage service does: rebuild the text from the request and the headers.
QString rebuiltText(const StorageHeaders& headers, const QString& method, const QString& path, const QString& bodyHash)
{
    // Time and nonce come from the headers, while method, path and body hash come from the caller.
    // A test can therefore alter one part and keep the rest as signed.
    return storageSigningString(method, path, QString::fromLatin1(headerValue(headers, kTimeHeader)).toLongLong(),
                                QString::fromLatin1(headerValue(headers, kNonceHeader)), bodyHash);
}

// Asks Python's cryptography package whether each signature verifies.
QList<bool> verifiedByPython(const base::Json& operations)
{
    QProcess process;
    process.start(qvtest::systemPython(),
                  {qvtest::dataPath(QStringLiteral("../peers/backup_peer.py")), QStringLiteral("run")});
    if (!process.waitForStarted()) {
        // An empty list can't equal the two verdicts the caller expects, so a peer that fails to
        // run fails the test.
        return {};
    }
    process.write(base::dumpJson(operations));
    // Gives the peer the end of its input; without it a reader that waits for the end of stdin
    // would hang until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000) || process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return {};
    }
    QList<bool> out;
    // Verdicts are kept in the order of the answers, and the caller matches them to its operations
    // by position.
    for (const base::Json& answer : base::parseJson(process.readAllStandardOutput(), QStringLiteral("peer answer"))) {
        out.append(base::boolOr(answer, "valid"));
    }
    return out;
}

} // namespace

class StorageKeysTest final : public QObject
{
    Q_OBJECT

private slots:
    // Expected ids from an independent bech32 implementation.
    void storageIds_data()
    {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QString>("id");
        QTest::newRow("zeros") << QByteArray(32, '\0')
                               << QStringLiteral("qvs1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqetq825");
        QTest::newRow("ones") << QByteArray(32, '\xff')
                              << QStringLiteral("qvs1lllllllllllllllllllllllllllllllllllllllllllllllllllsm4rkrr");
        // Bytes 0 to 31 all differ, so a mistake in byte order or bit grouping shows here, while
        // the two uniform keys would hide it.
        QByteArray counting;
        for (int i = 0; i < 32; ++i) {
            counting.append(char(i));
        }
        QTest::newRow("counting") << counting
                                  << QStringLiteral("qvs1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0sslt92d");
    }

    void storageIds()
    {
        QFETCH(QByteArray, publicKey);
        QFETCH(QString, id);
        QCOMPARE(encodeStorageId(publicKey), id);
        // 32 bytes are 256 bits, which take 52 five-bit characters, the last holding one data bit
        // and four padding bits. With the prefix "qvs", the separator "1" and six checksum
        // characters that makes 3 + 1 + 52 + 6 = 62.
        QCOMPARE(id.size(), 62);
        // The seed here does not belong to the public key: the id depends on the public key alone.
        QCOMPARE(StorageKeys(base::SecretBytes(32), publicKey).storageId(), id);
    }

    void badLengths()
    {
        const QString badKey = QStringLiteral("Ed25519 public key must be 32 bytes");
        // Empty, one byte short and one byte long. The whole message is compared, so its wording
        // is pinned too.
        for (const qsizetype n : {0, 31, 33}) {
            QCOMPARE(invalidArgumentOf([&] { (void)encodeStorageId(QByteArray(n, 'k')); }), badKey);
        }
        const QString badSeed = QStringLiteral("Phrase seed must be 64 bytes");
        // Besides the neighbours of 64, this tries 32, the length of the derived private seed,
        // which must not pass for a phrase seed.
        for (const qsizetype n : {0, 32, 63, 65}) {
            QCOMPARE(invalidArgumentOf([&] { (void)deriveStorageKeys(base::SecretBytes(n), "label"); }), badSeed);
        }
    }

    void derivedPair()
    {
        const StorageKeys keys = sampleKeys();
        // Repeats the derivation by hand: HKDF-SHA256 over the phrase seed, with an empty second
        // argument, the label as the third and 32 bytes of output. Changing any of these would
        // give existing users another storage id.
        const base::SecretBytes expectedSeed =
            base::crypto::hkdfSha256(QByteArray(64, '\x07'), {}, QByteArrayLiteral("quillvane/storage-ed25519/v1"), 32);
        QVERIFY(keys.privateSeed() == expectedSeed);
        QCOMPARE(keys.publicKey(), base::crypto::ed25519PublicKey(expectedSeed.view()));
        // The label selects the pair.
        const StorageKeys other = deriveStorageKeys(base::SecretBytes(QByteArray(64, '\x07')), "other/label");
        QVERIFY(other.publicKey() != keys.publicKey());
    }

    void signingText_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("bodyHash");
        QTest::addColumn<QString>("text");
        // Six fields joined by line feeds: version tag, method, path, time, nonce and body hash.
        // The nonce is the one signingText passes in, so both literals must change together.
        const QString getX = QStringLiteral("QVS1\nGET\n/x\n1000\nAAECAwQFBgcICQoLDA0ODw\n") + kEmptyHash;
        const QString root = QStringLiteral("QVS1\nDELETE\n/\n0\nAAECAwQFBgcICQoLDA0ODw\n") + kEmptyHash;
        QTest::newRow("get without a body")
            << QStringLiteral("GET") << QStringLiteral("/x") << qint64(1000) << emptyBodySha256Hex() << getX;
        // Must give the same text as the row above, which shows that the method is upper-cased
        // before signing.
        QTest::newRow("lower-case method")
            << QStringLiteral("get") << QStringLiteral("/x") << qint64(1000) << kEmptyHash << getX;
        // The path goes in as given: "%20" is not decoded, and the query keeps its order and its
        // empty "y=".
        QTest::newRow("put with a body, path with a query")
            << QStringLiteral("Put") << QStringLiteral("/v1/objects/ab%20c?x=1&y=") << qint64(1'700'000'000'123)
            << QStringLiteral("015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862")
            << QStringLiteral("QVS1\nPUT\n/v1/objects/ab%20c?x=1&y=\n1700000000123\nAAECAwQFBgcICQoLDA0ODw\n"
                              "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
        QTest::newRow("time zero") << QStringLiteral("DELETE") << QStringLiteral("/") << qint64(0) << kEmptyHash
                                   << root;
    }

    void signingText()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(qint64, time);
        QFETCH(QString, bodyHash);
        QFETCH(QString, text);
        const QString built =
            storageSigningString(method, path, time, QStringLiteral("AAECAwQFBgcICQoLDA0ODw"), bodyHash);
        QCOMPARE(built, text);
        // Six parts mean exactly five line feeds, with none after the body hash.
        QCOMPARE(built.split(QLatin1Char('\n')).size(), 6);
    }

    void emptyBodyHash() { QCOMPARE(emptyBodySha256Hex(), kEmptyHash); }

    void nonces()
    {
        // 16 bytes are 128 bits, which need 22 characters of six bits each. The pattern has no
        // "=", so padding is refused.
        static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{22}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString nonce = newStorageNonce();
            QVERIFY2(urlSafe.match(nonce).hasMatch(), qPrintable(nonce));
            QCOMPARE(base::fromBase64Url(nonce).size(), kStorageNonceBytes);
            seen.insert(nonce);
        }
        // The set drops duplicates, so the size reaches 200 only if no nonce came twice.
        QCOMPARE(seen.size(), 200);
    }

    void signedHeaders()
    {
        const StorageKeys keys = sampleKeys();
        const QString bodyHash = base::toHex(base::crypto::sha256("{\"a\":1}"));
        // Signed with "put" but verified below with "PUT", so the check also relies on the method
        // being upper-cased.
        const StorageHeaders headers =
            signStorageRequest(keys, bodyHash, QStringLiteral("put"), QStringLiteral("/v1/o/abc"), 1'700'000'000'123);

        QList<QByteArray> names;
        for (const auto& header : headers) {
            names.append(header.first);
        }
        // The list comparison pins the order as well as the names, which are spelled out here
        // instead of taken from the constants.
        QCOMPARE(names, (QList<QByteArray>{"X-QV-Storage", "X-QV-Time", "X-QV-Nonce", "X-QV-Sig"}));
        QCOMPARE(headerValue(headers, kStorageHeader), keys.storageId().toLatin1());
        QCOMPARE(headerValue(headers, kTimeHeader), QByteArray("1700000000123"));
        QCOMPARE(headerValue(headers, kNonceHeader).size(), 22);
        const QByteArray sig = headerValue(headers, kSignatureHeader);
        // 64 bytes are 21 groups of three and one byte over, so base64 takes 22 * 4 = 88
        // characters and ends in two "=".
        QCOMPARE(sig.size(), 88);
        QVERIFY(sig.endsWith("=="));
        const QByteArray signature = base::fromBase64(QString::fromLatin1(sig));
        QCOMPARE(signature.size(), 64);

        // Verifies against the text rebuilt from what was sent, and only against it.
        const QString text = rebuiltText(headers, QStringLiteral("PUT"), QStringLiteral("/v1/o/abc"), bodyHash);
        QVERIFY(base::crypto::ed25519Verify(keys.publicKey(), text.toUtf8(), signature));
        const QString otherPath = rebuiltText(headers, QStringLiteral("PUT"), QStringLiteral("/v1/o/abd"), bodyHash);
        QVERIFY(!base::crypto::ed25519Verify(keys.publicKey(), otherPath.toUtf8(), signature));
        const QString otherBody = rebuiltText(headers, QStringLiteral("PUT"), QStringLiteral("/v1/o/abc"), kEmptyHash);
        QVERIFY(!base::crypto::ed25519Verify(keys.publicKey(), otherBody.toUtf8(), signature));

        // Each request draws a fresh nonce.
        const StorageHeaders again =
            signStorageRequest(keys, bodyHash, QStringLiteral("PUT"), QStringLiteral("/v1/o/abc"), 1'700'000'000'123);
        QVERIFY(headerValue(again, kNonceHeader) != headerValue(headers, kNonceHeader));
        // Ed25519 is deterministic and the other signed fields are equal, so only the new nonce
        // can make this signature differ.
        QVERIFY(headerValue(again, kSignatureHeader) != sig);
    }

    void independentVerifier()
    {
        // execute() also returns a nonzero value when Python can't be started, so that case is
        // skipped as well.
        if (QProcess::execute(qvtest::systemPython(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) !=
            0) {
            QSKIP("the system Python lacks the cryptography package");
        }
        const StorageKeys keys = sampleKeys();
        // The non-ASCII letter makes the encoding matter: signer and peer must both see the text
        // as the same UTF-8 bytes.
        const QString path = QStringLiteral("/v1/objects/0f\u00e9?list=1");
        const StorageHeaders headers =
            signStorageRequest(keys, emptyBodySha256Hex(), QStringLiteral("GET"), path, 1'000);
        const QString text = rebuiltText(headers, QStringLiteral("GET"), path, kEmptyHash);
        const std::string signature =
            base::fromBase64(QString::fromLatin1(headerValue(headers, kSignatureHeader))).toHex().toStdString();
        const std::string publicKey = keys.publicKey().toHex().toStdString();
        // Only the method differs from what was signed. The expected false keeps a peer that
        // accepts everything from passing.
        const QString tampered = rebuiltText(headers, QStringLiteral("POST"), path, kEmptyHash);
        const QList<bool> verdicts = verifiedByPython(base::Json::array({{{"op", "verifyEd25519"},
                                                                          {"publicKey", publicKey},
                                                                          {"message", text.toStdString()},
                                                                          {"signature", signature}},
                                                                         {{"op", "verifyEd25519"},
                                                                          {"publicKey", publicKey},
                                                                          {"message", tampered.toStdString()},
                                                                          {"signature", signature}}}));
        QCOMPARE(verdicts, (QList<bool>{true, false}));
    }
};

QV_TEST_CLASS(StorageKeysTest)
#include "storage_keys_test.moc"
