/*
 * Checks that passkeys are tied to the phrase in secure storage. PasskeySeed turns the stored
 * mnemonic into a seed, and transferMatchesSeed tells whether a transferred credential ID belongs
 * to that seed, domain and index. The expected IDs come straight from the derivation library,
 * without the store or the class under test.
 */
#include "app/services/passkey_seed.h"

#include "hollin/src/bip39.h"
#include "hollin/src/webauthn.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::ProfileSlot;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QByteArray kOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Goes from phrase to seed to key without the store, so an ID can also be made for a phrase that
// is not stored.
QString credentialIdOf(const QByteArray& phrase, const QString& rpId, std::int64_t index)
{
    const base::SecretBytes seed = hollin::bip39::mnemonicToSeed(QString::fromUtf8(phrase).split(QLatin1Char(' ')));
    return qvtest::await(hollin::webauthn::derivePasskeyKey(seed, rpId, index)).credentialIdB64();
}

app::PasskeyTransfer transferOf(const QString& rpId, std::int64_t index, const QString& credentialId)
{
    app::PasskeyTransfer t;
    t.rpId = rpId;
    t.keyIndex = index;
    t.credentialId = credentialId;
    return t;
}

} // namespace

class PasskeySeedTest : public QObject
{
    Q_OBJECT

private slots:
    void theSeedIsTheStandardOneAndFollowsThePhrase()
    {
        qvtest::StateFixture f;
        app::PasskeySeed seed(*f.store, f.scope);
        // Building the object without a stored phrase is allowed; the failure appears when the
        // seed is asked for.
        QCOMPARE(qvtest::failureOf(seed.seed()), QStringLiteral("Mnemonic is not stored"));
        f.writeSecure(ProfileSlot::main, QStringLiteral("mnemonic"), kPhrase);
        // BIP-39's published vector for this phrase with an empty passphrase.
        QCOMPARE(qvtest::await(seed.seed()).toByteArray().toHex().left(32),
                 QByteArray("5eb00bbddcf069084889a8ab91555681"));
        // The same object must now give another seed, so a result held from the first call would
        // fail here.
        f.writeSecure(ProfileSlot::main, QStringLiteral("mnemonic"), kOtherPhrase);
        QCOMPARE(qvtest::await(seed.seed()).toByteArray().toHex().left(32),
                 QByteArray("878386efb78845b3355bd15ea4d39ef9"));
    }

    void onlyThisSeedsPasskeysMatch()
    {
        qvtest::StateFixture f;
        f.writeSecure(ProfileSlot::main, QStringLiteral("mnemonic"), kPhrase);
        app::PasskeySeed seed(*f.store, f.scope);
        const QString own = credentialIdOf(kPhrase, QStringLiteral("example.com"), 2);

        QVERIFY(qvtest::await(seed.transferMatchesSeed(transferOf(QStringLiteral("example.com"), 2, own))));
        // Blanks around the domain and its capitals are ignored, so this matches the ID derived
        // for "example.com".
        QVERIFY(qvtest::await(seed.transferMatchesSeed(transferOf(QStringLiteral("  Example.COM "), 2, own))));
        // The ID was derived for index 2 and "example.com"; changing either one alone breaks the
        // match.
        QVERIFY(!qvtest::await(seed.transferMatchesSeed(transferOf(QStringLiteral("example.com"), 3, own))));
        QVERIFY(!qvtest::await(seed.transferMatchesSeed(transferOf(QStringLiteral("example.org"), 2, own))));
        // Domain and index are right here, and the phrase alone differs.
        const QString foreign = credentialIdOf(kOtherPhrase, QStringLiteral("example.com"), 2);
        QVERIFY(!qvtest::await(seed.transferMatchesSeed(transferOf(QStringLiteral("example.com"), 2, foreign))));
    }

    void derivationErrorsReachTheCaller()
    {
        qvtest::StateFixture f;
        app::PasskeySeed seed(*f.store, f.scope);
        // A missing phrase has to surface as an error, since a plain false would look like a
        // passkey from another seed.
        QCOMPARE(
            qvtest::failureOf(seed.transferMatchesSeed(transferOf(QStringLiteral("a.b"), 0, QStringLiteral("x")))),
            QStringLiteral("Mnemonic is not stored"));
        f.writeSecure(ProfileSlot::main, QStringLiteral("mnemonic"), kPhrase);
        // The phrase is stored by now, so the negative index is what fails. Only one word of the
        // message is checked, leaving the rest free to change.
        QVERIFY(
            qvtest::failureOf(seed.transferMatchesSeed(transferOf(QStringLiteral("a.b"), -1, QStringLiteral("x"))))
                .contains(QStringLiteral("index")));
    }
};

QV_TEST_CLASS(PasskeySeedTest)
#include "passkey_seed_test.moc"
