/*
 * Runs the functions of base::crypto against JSON sets of known answers. loadSet parses a set, and
 * forEachCase walks its groups and hands each case to the test's lambda. The lambda returns
 * whether our function behaved as the case demands, so a properly refused bad input counts as
 * true. Tally gathers the ids of the cases that disagree, and QV_VERIFY_TALLY turns the totals
 * into the test's verdict, which lets one run list all the disagreeing cases instead of stopping
 * at the first.
 */
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <nlohmann/json.hpp>

#include <QStringList>
#include <QTest>

using namespace base::crypto;
using nlohmann::json;

// Every case of each Wycheproof set in tests/data/vectors/: a valid case must pass,
// an invalid one must be refused, and the count must match the set's own.
namespace {

// Malformed JSON makes json::parse throw, so a damaged set cannot pass as an empty one.
json loadSet(const char* name)
{
    const QByteArray bytes = qvtest::readData(QStringLiteral("vectors/") + QLatin1String(name));
    return json::parse(bytes.constBegin(), bytes.constEnd());
}

// at() throws when the member is missing, so a misspelt name is not mistaken for an empty value.
QByteArray field(const json& test, const char* name)
{
    return base::fromHex(QString::fromStdString(test.at(name).get<std::string>()));
}

// Any result other than "valid" reads as false here, "acceptable" included.
bool isValid(const json& test)
{
    return test.at("result").get<std::string>() == "valid";
}

// True just for Error or a type derived from it. Returning normally and throwing something else
// both give false, so a refusal with the wrong exception type counts as a failed case.
template <typename Error, typename F> bool throws(F&& f)
{
    try {
        f();
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

struct Tally
{
    int run = 0;
    QStringList failed;

    void check(const json& test, bool ok)
    {
        // Counted whether or not the case passed, since the total is compared with the number the
        // set declares.
        ++run;
        if (!ok) {
            failed << QString::number(test.at("tcId").get<int>());
        }
    }
    // With cases 3 and 17 failed this reads "failed tcIds: 3,17".
    [[nodiscard]] QByteArray report() const { return "failed tcIds: " + failed.join(QLatin1Char(',')).toLatin1(); }
};

// The callback gets the group as well as the case, because some sets keep the public key or the
// tag size on the group.
template <typename F> Tally forEachCase(const json& set, F&& f)
{
    Tally tally;
    for (const json& group : set.at("testGroups")) {
        for (const json& test : group.at("tests")) {
            tally.check(test, f(group, test));
        }
    }
    return tally;
}

using Mac = QByteArray (*)(QByteArrayView, QByteArrayView);
// hmac_data() refers to these by position, so the order here and the numbers there must change
// together.
constexpr Mac kMacs[] = {&hmacSha1, &hmacSha256, &hmacSha512};

} // namespace

// A macro, because QCOMPARE and QVERIFY2 return from the function they stand in; inside a helper
// they would leave just the helper. The count is compared too, since a loop that ran no cases
// would have no failures to show.
#define QV_VERIFY_TALLY(tally, set)                                                                                    \
    QCOMPARE((tally).run, (set).at("numberOfTests").get<int>());                                                       \
    QVERIFY2((tally).failed.isEmpty(), (tally).report().constData())

class WycheproofTest final : public QObject
{
    Q_OBJECT

private slots:
    void xchacha20Poly1305()
    {
        const json set = loadSet("xchacha20_poly1305_test.json");
        const Tally tally = forEachCase(set, [](const json&, const json& test) {
            const QByteArray key = field(test, "key");
            const QByteArray nonce = field(test, "iv");
            const QByteArray aad = field(test, "aad");
            const QByteArray msg = field(test, "msg");
            // The sealed form is the ciphertext followed directly by the tag, while the set stores
            // the two apart.
            const QByteArray sealed = field(test, "ct") + field(test, "tag");
            if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes) {
                // Wrong sizes are the caller's mistake: refused before any work.
                return !isValid(test) &&
                       throws<base::InvalidArgumentError>([&] { (void)xchachaSeal(key, nonce, msg, aad); }) &&
                       throws<base::InvalidArgumentError>([&] { (void)xchachaOpen(key, nonce, sealed, aad); });
            }
            // The plaintext is as long as the sealed bytes less the tag: 40 sealed bytes with a
            // 16-byte tag leave 24. Input shorter than a tag would give a negative size, hence the
            // clamp to 0. The buffer starts uninitialized and is compared only after a successful
            // open.
            QByteArray out(std::max<qsizetype>(sealed.size() - kXChaChaTagBytes, 0), Qt::Uninitialized);
            const bool opened = xchachaOpenTo(out.data(), key, nonce, sealed, aad);
            if (isValid(test)) {
                // Sealing can be compared byte for byte because key, nonce, message and associated
                // data fix the output.
                return opened && out == msg && xchachaSeal(key, nonce, msg, aad) == sealed &&
                       xchachaOpen(key, nonce, sealed, aad) == msg;
            }
            // The two ways of opening report a bad tag differently: xchachaOpenTo returns false
            // and xchachaOpen throws.
            return !opened && throws<base::AuthenticationError>([&] { (void)xchachaOpen(key, nonce, sealed, aad); });
        });
        QV_VERIFY_TALLY(tally, set);
    }

    // The set has only "valid" and "acceptable" cases. We follow RFC 7748 for all of
    // them (the top bit masked, non-canonical u reduced, points on the twist
    // computed), so each must give exactly the expected secret; the one refusal is
    // an all-zero secret (ZeroSharedSecret, which covers every low-order key here),
    // for which x25519 gives nothing.
    void x25519()
    {
        const json set = loadSet("x25519_test.json");
        const Tally tally = forEachCase(set, [](const json&, const json& test) {
            const QByteArray expected = field(test, "shared");
            // Qualified because this test method has the same name and would hide the free
            // function. The Ed25519 and HKDF tests do so for the same reason.
            const auto shared = base::crypto::x25519(field(test, "private"), field(test, "public"));
            const auto& flags = test.at("flags");
            const bool zero = std::find(flags.begin(), flags.end(), "ZeroSharedSecret") != flags.end();
            if (zero) {
                return expected == QByteArray(32, 0) && !shared.has_value();
            }
            return shared.has_value() && shared->toByteArray() == expected;
        });
        QV_VERIFY_TALLY(tally, set);
    }

    void ed25519Verify()
    {
        const json set = loadSet("ed25519_test.json");
        const Tally tally = forEachCase(set, [](const json& group, const json& test) {
            const QByteArray publicKey = field(group.at("publicKey"), "pk");
            // Comparing with isValid catches both mistakes: a good signature refused and a bad one
            // accepted.
            return base::crypto::ed25519Verify(publicKey, field(test, "msg"), field(test, "sig")) == isValid(test);
        });
        QV_VERIFY_TALLY(tally, set);
    }

    void ecdsaP256Verify()
    {
        const json set = loadSet("ecdsa_secp256r1_sha256_test.json");
        const Tally tally = forEachCase(set, [](const json& group, const json& test) {
            // The key comes from the group as an uncompressed point and serves all of that group's
            // cases.
            const QByteArray publicKey = field(group.at("publicKey"), "uncompressed");
            return p256VerifyDer(publicKey, field(test, "msg"), field(test, "sig")) == isValid(test);
        });
        QV_VERIFY_TALLY(tally, set);
    }

    void hkdfSha256()
    {
        const json set = loadSet("hkdf_sha256_test.json");
        const Tally tally = forEachCase(set, [](const json&, const json& test) {
            const QByteArray ikm = field(test, "ikm");
            const QByteArray salt = field(test, "salt");
            const QByteArray info = field(test, "info");
            const auto size = test.at("size").get<qsizetype>();
            if (!isValid(test)) {
                // A case not marked valid has to be refused with this exception; returning any
                // output at all fails it.
                return throws<base::InvalidArgumentError>(
                    [&] { (void)base::crypto::hkdfSha256(ikm, salt, info, size); });
            }
            return base::crypto::hkdfSha256(ikm, salt, info, size).toByteArray() == field(test, "okm");
        });
        QV_VERIFY_TALLY(tally, set);
    }

    void hmac_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("mac"); // index into kMacs
        QTest::newRow("sha1") << QStringLiteral("hmac_sha1_test.json") << 0;
        QTest::newRow("sha256") << QStringLiteral("hmac_sha256_test.json") << 1;
        QTest::newRow("sha512") << QStringLiteral("hmac_sha512_test.json") << 2;
    }

    // Groups with a tagSize below the hash's length hold truncated tags: those are
    // compared with the same prefix of our full tag.
    void hmac()
    {
        QFETCH(QString, file);
        QFETCH(int, mac);
        const Mac compute = kMacs[mac];
        const json set = loadSet(file.toLatin1().constData());
        const Tally tally = forEachCase(set, [compute](const json& group, const json& test) {
            // The set gives the tag size in bits: 128 becomes 16 bytes.
            const auto tagBytes = group.at("tagSize").get<qsizetype>() / 8;
            const QByteArray expected = field(test, "tag");
            const QByteArray full = compute(field(test, "key"), field(test, "msg"));
            // The length checks come first because first(tagBytes) must not reach past the full
            // tag; && stops before it when they fail.
            const bool matches = expected.size() == tagBytes && tagBytes <= full.size() &&
                                 constantTimeEquals(QByteArrayView(full).first(tagBytes), expected);
            return matches == isValid(test);
        });
        QV_VERIFY_TALLY(tally, set);
    }

    void pbkdf2_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("sha512");
        QTest::newRow("sha256") << QStringLiteral("pbkdf2_hmacsha256_test.json") << false;
        QTest::newRow("sha512") << QStringLiteral("pbkdf2_hmacsha512_test.json") << true;
    }

    void pbkdf2()
    {
        QFETCH(QString, file);
        QFETCH(bool, sha512);
        const json set = loadSet(file.toLatin1().constData());
        const Tally tally = forEachCase(set, [sha512](const json&, const json& test) {
            const QByteArray password = field(test, "password");
            const QByteArray salt = field(test, "salt");
            const auto iterations = test.at("iterationCount").get<std::uint32_t>();
            const auto length = test.at("dkLen").get<qsizetype>();
            // The flag chooses the hash, and the rest of the check is shared by both sets.
            const base::SecretBytes key = sha512 ? pbkdf2HmacSha512(password, salt, iterations, length)
                                                 : pbkdf2HmacSha256(password, salt, iterations, length);
            // The key is derived for invalid cases too; such a case passes when the result differs
            // from the listed one. No exception is expected, and one would leave the loop instead
            // of being tallied.
            return (key.toByteArray() == field(test, "dk")) == isValid(test);
        });
        QV_VERIFY_TALLY(tally, set);
    }
};

QV_TEST_CLASS(WycheproofTest)
#include "vectors_test.moc"
