/*
 * Pins what is derived from a 64-byte phrase seed, namely backup keys, object names and storage
 * ids, to fixed strings, so that a changed derivation shows up as a mismatch. The helpers turn
 * word lists or plain counting bytes into seeds; the _data slots pair those seeds, or file names,
 * with the expected text, and Qt Test runs the slot of the same name once per row. Rows share no
 * keys: each one derives its own afresh. The last test turns to seeds of a wrong length, which
 * each derivation has to refuse.
 */
#include "app/crypto/backup_keys.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/storage_keys.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "hollin/src/bip39.h"
#include "tests/support/test_main.h"

#include <QTest>

// The keys that hang on the phrase seed besides the identity: backup keys, object
// names and storage ids. Expected values computed by tests/peers/backup_peer.py
// ("derive"), an independent implementation on Python's cryptography package, hmac
// and its own bech32.
namespace {

// Words must be parted by exactly one space: split() keeps empty parts, so a doubled space would
// hand an empty word to mnemonicToSeed.
QByteArray seedOfWords(const char* words)
{
    return hollin::bip39::mnemonicToSeed(QString::fromLatin1(words).split(QLatin1Char(' '))).toByteArray();
}

QByteArray abandonSeed()
{
    return seedOfWords("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
}

// Bytes 0x00 to 0x3f, a seed that needs no word list. As no two bytes are equal, reading them in
// another order or skipping one changes the input of the derivation.
QByteArray countingSeed()
{
    QByteArray seed;
    for (int i = 0; i < 64; ++i) {
        seed.append(char(i));
    }
    return seed;
}

app::BackupKeys keysOf(const QByteArray& seed)
{
    return app::deriveBackupKeys(base::SecretBytes(seed));
}

} // namespace

// Qt Test finds tests through the private slots. A _data slot has to carry its partner's name plus
// the suffix, or the partner runs without rows and its QFETCH fails.
class BackupKeysTest final : public QObject
{
    Q_OBJECT

private slots:
    // Each row streams its values in the order of the columns and with exactly their types, hence
    // QStringLiteral rather than a bare literal. The keys are 32 bytes, written as 64 lowercase
    // hex digits.
    void derivedKeys_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QString>("backupKey");
        QTest::addColumn<QString>("namesKey");
        QTest::newRow("abandon ... about")
            << abandonSeed() << QStringLiteral("706caf2f43a14b6c8d4f4a561cf0528b7379681075d20328bd6cf048e5613375")
            << QStringLiteral("a9cc64c6ce564982efc4b4eb17e59f6b788cf14a7904ad920222624872c0d940");
        QTest::newRow("zoo ... wrong")
            << seedOfWords("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong")
            << QStringLiteral("0bdbbbf9f492423e2ed40c5ea6b753822bc23e12f48288cd216fb8f9bcd3a66c")
            << QStringLiteral("1b1c2250497f7b3c53cd17f3685cf5deceb2a71e7e413a7017b78919efface5c");
        QTest::newRow("bytes 0 to 63")
            << countingSeed() << QStringLiteral("167274c01ec947b93d6e0515c6e851b4a82e2e3906ea98b192bb97d5fdd2a0b1")
            << QStringLiteral("acccc9b01f0d12c0126bd0c58a6496acefbb43dce63d765736653fd2920cc135");
    }

    // Both keys come from one derivation, so swapping them inside BackupKeys would fail here too.
    // Comparing hex text makes a failure print readable digits.
    void derivedKeys()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QString, backupKey);
        QFETCH(QString, namesKey);
        const app::BackupKeys keys = keysOf(seed);
        QCOMPARE(base::toHex(keys.backupKey().view()), backupKey);
        QCOMPARE(base::toHex(keys.namesKey().view()), namesKey);
    }

    // Each name is looked up under two seeds, which shows that the result depends on the key as
    // well as on the name. It is 32 hex digits whatever the length of the input.
    void objectNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("abandon");
        QTest::addColumn<QString>("counting");
        QTest::newRow("meta") << QStringLiteral("meta.qv1e") << QStringLiteral("cf46904d87e3bfa483671b47be0f3297")
                              << QStringLiteral("b14ade69f26d83358645dc8d3d9ad778");
        QTest::newRow("records") << QStringLiteral("records.qv1e") << QStringLiteral("f631b96847f7adbd10f4d0d10d3d0542")
                                 << QStringLiteral("c695d2d0501c2f562dc59e1d32e75f88");
        // One letter away from the row above, and nothing alike.
        QTest::newRow("one letter changed")
            << QStringLiteral("records.qv1f") << QStringLiteral("dcdc633004213b22ebd5ced05d5ddb59")
            << QStringLiteral("708681643d910d9244d72f7d5a9958f0");
        // An empty name is not an error; it gets a full-length result like the others.
        QTest::newRow("empty") << QString() << QStringLiteral("e7663be3cde93a6392b34f631d37be7c")
                               << QStringLiteral("393a5d2b5173b793fbb760897aec71c5");
        QTest::newRow("path") << QStringLiteral("archive/qv1abc/messages.ndjson")
                              << QStringLiteral("790e50b16eb473b44d2a3b3d98adcbac")
                              << QStringLiteral("43f134391a3d216141352e0cbe4071b0");
        QTest::newRow("non-ASCII, as UTF-8")
            << QStringLiteral("R\u00e9sum\u00e9.qvf") << QStringLiteral("8924095655d24d01827575513564c402")
            << QStringLiteral("f1a162cea8f6862165563abff61b0a84");
    }

    void objectNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, abandon);
        QFETCH(QString, counting);
        QCOMPARE(app::backupObjectName(keysOf(abandonSeed()).namesKey(), name), abandon);
        QCOMPARE(app::backupObjectName(keysOf(countingSeed()).namesKey(), name), counting);
    }

    // The same seed gives unrelated ids under the two derivations. "qvs" is the bech32 prefix and
    // the "1" after it the separator.
    void storageIds_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QString>("v1");
        QTest::addColumn<QString>("v2");
        QTest::newRow("abandon ... about")
            << abandonSeed() << QStringLiteral("qvs18q26l8mlypmqctl6ha3sx0clefhqtdv6mdnz3aj9z57zwgylrgxszscpah")
            << QStringLiteral("qvs1n4edjj5v8dmnmssazrazes2hk07gxslztrfpcx8lvhnv8w039kpqrwpf0r");
        QTest::newRow("zoo ... wrong")
            << seedOfWords("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong")
            << QStringLiteral("qvs1vd5r2wjkkmk2ue0kx5sn2wgqgve6jlckvxj5zqq6ds8etad67arsuhugw0")
            << QStringLiteral("qvs1ayqk0asqcpyhrj5rccrda0k33x4j3le02jkttqvtg8233pfczxfq0fcfp9");
        QTest::newRow("bytes 0 to 63")
            << countingSeed() << QStringLiteral("qvs1s6upe7lwhnuuzm0jtlkksk0cl8v87ahcmpuhj20ktcaj5q6dqfrq5pj2kt")
            << QStringLiteral("qvs1nfuvw9yl2ec2etkh74d9c995ymwf77hk36v7sndjgkarwuczewps0q7j54");
    }

    void storageIds()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QString, v1);
        QFETCH(QString, v2);
        const base::SecretBytes secret(seed);
        const jessamor::StorageKeys first = app::deriveStorageKeysFromSeed(secret);
        const jessamor::StorageKeys second = app::deriveStorageKeysV2FromSeed(secret);
        QCOMPARE(first.storageId(), v1);
        QCOMPARE(second.storageId(), v2);
        // The storage keys are not the identity's signing keys.
        const app::IdentityKeys identity = app::deriveIdentityKeysFromSeed(secret);
        QVERIFY(first.publicKey() != identity.ed25519Public());
        QVERIFY(second.publicKey() != identity.ed25519Public());
        // The prefix alone tells a storage id from an identity's address.
        QVERIFY(!identity.address().startsWith(QLatin1String("qvs")));
    }

    // 63 and 65 sit right beside the accepted 64, so a check for a mere minimum or maximum length
    // would fail here.
    void seedOfAnotherLength()
    {
        for (const qsizetype n : {0, 32, 63, 65}) {
            const base::SecretBytes seed(n);
            // Passes only when this very exception type, or one derived from it, is thrown;
            // returning normally or throwing something else fails the test.
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)app::deriveBackupKeys(seed));
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)app::deriveStorageKeysFromSeed(seed));
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)app::deriveStorageKeysV2FromSeed(seed));
        }
    }
};

// The .moc include has to follow the class: moc's code for a Q_OBJECT class defined in a .cpp file
// needs the full definition above it.
QV_TEST_CLASS(BackupKeysTest)
#include "backup_keys_test.moc"
