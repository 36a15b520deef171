/*
 * Checks the hashing, key derivation, encryption, key agreement and signature functions of
 * base/crypto.h, and the SecretBytes buffer that holds secrets for them. Expected results come
 * from published vectors, from Qt's HMAC, from round trips, or from Python's cryptography package
 * run as a child process. Slots with the _data suffix build tables, and Qt Test runs the slot of
 * the same name once per row. Refusals take several forms, and the slots pin down which one a
 * function uses: InvalidArgumentError, AuthenticationError, or a false or empty result.
 */
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/secret_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTest>

#include <cctype>
#include <set>
#include <unistd.h>

using base::SecretBytes;
using namespace base::crypto;

namespace {

// Takes string literals; the overload below takes the std::string values that come out of the JSON
// answers.
QByteArray hex(const char* text)
{
    return base::fromHex(QString::fromLatin1(text));
}

QByteArray hex(const std::string& text)
{
    return base::fromHex(QString::fromStdString(text));
}

std::string hexString(QByteArrayView bytes)
{
    return base::toHex(bytes).toStdString();
}

// 32 bytes counting up from 0x80, the key length the XChaCha functions accept. The constants here
// are filled in by calls to hex before any slot runs, from top to bottom.
const QByteArray kKey = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
// 24 bytes counting up from 0x40, so index 23 is the last one that a row can change.
const QByteArray kNonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");

// RFC 6979 A.2.5: the P-256 key of the examples.
const QByteArray kRfc6979Key = hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
// Uncompressed point form: the prefix 0x04, then 32 bytes of x and 32 bytes of y, 65 bytes in all.
const QByteArray kRfc6979Public = hex("04"
                                      "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                                      "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
// The group order n. Its last byte is 0x51, which lets p256Scalars_data build n - 1 and n + 1 by
// replacing that byte alone.
const QByteArray kP256Order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// Builds the strict DER form of a signature independently of the code under test, so p256SignDer
// can be compared with it. Both numbers are unsigned big-endian and must have at least one byte,
// because the first byte is read unconditionally.
QByteArray derOf(const QByteArray& r, const QByteArray& s)
{
    auto integer = [](QByteArray v) -> QByteArray {
        // DER wants the shortest form, so leading zeros go, but one stays when the next byte has
        // its top bit set: 00 80 is kept, 00 7f becomes 7f. The size check keeps a lone zero as
        // the encoding of 0.
        while (v.size() > 1 && v[0] == 0 && (static_cast<unsigned char>(v[1]) & 0x80) == 0) {
            v.remove(0, 1);
        }
        // DER integers are signed, so a value with its top bit set would read as negative. An r
        // that starts with 0xef therefore grows from 32 to 33 bytes.
        if (static_cast<unsigned char>(v[0]) & 0x80) {
            v.prepend('\0');
        }
        return QByteArray(1, 0x02) + char(v.size()) + v;
    };
    // Two 32-byte numbers give at most 2 * (2 + 33) = 70 bytes here, below 128, so the single
    // length byte written for the sequence is enough.
    const QByteArray body = integer(r) + integer(s);
    return QByteArray(QByteArray(1, 0x30) + char(body.size()) + body);
}

// AddressSanitizer makes mlock a no-op that reports success, so a sanitizer build
// never sees its pages locked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLockingWorks = false;
#else
constexpr bool kLockingWorks = true;
#endif

// The VmFlags of the mapping that holds all of [begin, begin + size), or
// nothing when no single mapping does.
QByteArrayList mappingFlags(const void* begin, qsizetype size)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return {};
    }
    const auto first = reinterpret_cast<quintptr>(begin);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's first line starts with its range in lower-case hex; the
        // lines of its fields start with a capital.
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // Field lines can contain dashes and spaces too, so the first character decides before the
        // positions are looked at. The cast is needed because isdigit is undefined for negative
        // char values.
        const bool range = !line.isEmpty() &&
                           (std::isdigit(static_cast<unsigned char>(line[0])) || (line[0] >= 'a' && line[0] <= 'f'));
        if (range && dash > 0 && space > dash) {
            const quintptr start = line.left(dash).toULongLong(nullptr, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            // Each range line sets this anew, so a VmFlags line counts only for the mapping
            // directly above it. The end address in smaps is exclusive, which is why <= is right
            // for the end of the buffer.
            inside = start <= first && first + quintptr(size) <= end;
        } else if (inside && line.startsWith("VmFlags:")) {
            // Skips the eight characters of the label and squeezes the spacing, so the split gives
            // bare two-letter flags without empty entries.
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}

} // namespace

// Qt Test calls the private slots one by one. QCOMPARE and QVERIFY leave the running slot on
// failure, so later lines may rely on what earlier checks established.
class CryptoTest final : public QObject
{
    Q_OBJECT

private slots:
    void secretBytesMoveLeavesNothingBehind()
    {
        SecretBytes a(QByteArrayView("seed material"));
        // Remembered before the move: comparing addresses later is what tells a handover from a
        // copy, since the contents would be equal either way.
        const unsigned char* buffer = a.data();
        SecretBytes b(std::move(a));
        QVERIFY(a.isEmpty()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
        QVERIFY(a.data() == nullptr);
        QVERIFY(b.data() == buffer); // the bytes were handed over, not copied
        QCOMPARE(b.toByteArray(), QByteArray("seed material"));

        SecretBytes c(QByteArrayView("other"));
        // Move assignment differs from move construction in that c already owns a buffer, which
        // must give way to the one from b.
        c = std::move(b);
        QVERIFY(b.isEmpty());
        QVERIFY(c.data() == buffer);

        QByteArray source("plain secret");
        // takeFrom empties its argument, so the caller is not left with a second readable copy in
        // an ordinary QByteArray.
        const SecretBytes taken = SecretBytes::takeFrom(source);
        QVERIFY(source.isEmpty());
        QCOMPARE(taken.toByteArray(), QByteArray("plain secret"));
    }

    // A secret's pages are left out of core dumps, and locked where the limit
    // allows (always for root); copies and grown secrets too.
    void secretBytesStayOutOfCoreDumps_data()
    {
        // The sizes lie below, at and just above 4096 bytes, the usual page size, and far beyond
        // it, so rounding up to whole pages is exercised from several sides.
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("a key") << qsizetype(32);
        QTest::newRow("one page") << qsizetype(4096);
        QTest::newRow("past a page") << qsizetype(4097);
        QTest::newRow("a large plaintext") << qsizetype(3 * 1024 * 1024 + 5);
    }
    void secretBytesStayOutOfCoreDumps()
    {
        QFETCH(qsizetype, size);
        SecretBytes secret(size);
        // Marks the last byte, so the checks at the end show that copying and appending carried
        // the full length across.
        secret[size - 1] = 0x5a;
        const SecretBytes copy = secret;
        // Starts with one byte so that the append has to enlarge an existing secret. The marker
        // moves up by that byte, from index size - 1 to index size.
        SecretBytes grown(QByteArrayView("k"));
        grown.append(secret.view());
        for (const SecretBytes* bytes : std::initializer_list<const SecretBytes*>{&secret, &copy, &grown}) {
            const QByteArrayList flags = mappingFlags(bytes->data(), bytes->size());
            // In VmFlags, dd marks a mapping that is left out of core dumps. The joined flags
            // serve as the failure text, and an empty text means no single mapping held the
            // buffer.
            QVERIFY2(flags.contains("dd"), flags.join(' ').constData());
            if (::geteuid() == 0 && kLockingWorks) {
                // lo marks pages locked in memory. Other users can run into the lock limit, so the
                // flag is demanded only from root, and only where mlock does real work.
                QVERIFY2(flags.contains("lo"), flags.join(' ').constData());
            }
        }
        QCOMPARE(int(copy[size - 1]), 0x5a);
        QCOMPARE(int(grown[size]), 0x5a);
        // Reads the last byte of a new secret that is one shorter than the marked one, so a
        // leftover 0x5a or other old content would show as a nonzero value.
        QCOMPARE(int(SecretBytes(size - 1)[size - 2]), 0); // fresh pages read as zeros
    }

    void secretBytesEqualityAndAppend()
    {
        const SecretBytes a(QByteArrayView("abcdef"));
        QVERIFY(a == SecretBytes(QByteArrayView("abcdef")));
        // The difference sits in the last byte, and the next line compares with a shorter prefix,
        // so neither an early stop nor a comparison over the shorter length would pass.
        QVERIFY(!(a == SecretBytes(QByteArrayView("abcdeg"))));
        QVERIFY(!(a == SecretBytes(QByteArrayView("abcde"))));
        QVERIFY(SecretBytes() == SecretBytes(QByteArrayView("")));

        SecretBytes grown;
        grown.append("abc");
        // Appending nothing must change nothing: the pieces still join to the same six bytes as a.
        grown.append("");
        grown.append("def");
        QVERIFY(grown == a);
        QCOMPARE(grown.mid(2, 3).toByteArray(), QByteArray("cde"));

        QVERIFY(constantTimeEquals("same", "same"));
        QVERIFY(!constantTimeEquals("same", "sane"));
        QVERIFY(!constantTimeEquals("same", "sam"));
        // A null view and an empty one count as equal, as they do for SecretBytes above.
        QVERIFY(constantTimeEquals({}, ""));
    }

    void randomness()
    {
        QCOMPARE(randomBytes(0).size(), 0);
        const QByteArray a = randomBytes(32);
        QCOMPARE(a.size(), 32);
        // Two independent draws of 32 bytes agree with a chance of 1 in 2^256, so a match would
        // mean the generator repeats itself.
        QVERIFY(a != randomBytes(32));
        QCOMPARE(randomSecret(24).size(), 24);
        std::set<std::uint32_t> seen;
        // 200 draws are enough to see all three values: the chance of missing one is about 3 *
        // (2/3)^200, below 1 in 10^34. The check inside the loop holds the bound as exclusive.
        for (int i = 0; i < 200; ++i) {
            const std::uint32_t v = randomUniform(3);
            QVERIFY(v < 3);
            seen.insert(v);
        }
        QCOMPARE(seen.size(), std::size_t(3));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)randomBytes(-1));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)randomSecret(-1));
        // A range of zero values has no member to return, so the bound must be at least 1.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)randomUniform(0));
    }

    void hashes()
    {
        // A literal converts to a view that ends before its terminating zero, so exactly three
        // bytes are hashed.
        QCOMPARE(sha1("abc"), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(sha256("abc"), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(sha512("abc"), hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
        // Hashing no input is valid and has a well-defined digest.
        QCOMPARE(sha256({}), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void sha256Streams()
    {
        const QByteArray data = randomBytes(10'000);
        Sha256 hasher;
        qsizetype pos = 0;
        // The pieces grow as 1, 4, 13, 40 and so on up to 3280, which adds up to 4916 bytes; the
        // next step of 9841 is cut to the 5084 that remain. Updates thus start and end at uneven
        // places within the 64-byte blocks of SHA-256.
        for (qsizetype step = 1; pos < data.size(); step = step * 3 + 1) {
            const qsizetype n = std::min(step, data.size() - pos);
            hasher.update(QByteArrayView(data).sliced(pos, n));
            pos += n;
        }
        QCOMPARE(hasher.final(), sha256(data));
        // After final the object starts a new stream.
        hasher.update("abc");
        QCOMPARE(hasher.final(), sha256("abc"));
    }

    // Qt's own HMAC is an independent implementation; keys longer than a block
    // (and longer than Botan accepts) must give the same tags.
    void hmacMatchesQtForAnyKeyLength_data()
    {
        QTest::addColumn<int>("keyLength");
        // SHA-1 and SHA-256 work on blocks of 64 bytes and SHA-512 on blocks of 128. HMAC hashes a
        // key first once it exceeds the block, so the lengths sit on both sides of 64 and 128; 0
        // covers the empty key.
        for (const int n : {0, 1, 63, 64, 65, 127, 128, 129, 4096, 5000}) {
            QTest::addRow("%d", n) << n;
        }
    }

    void hmacMatchesQtForAnyKeyLength()
    {
        QFETCH(int, keyLength);
        const QByteArray key = randomBytes(keyLength);
        const QByteArray data = randomBytes(300);
        // Qt takes the data first and the key second, the reverse of the functions under test.
        QCOMPARE(hmacSha1(key, data), QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha1));
        QCOMPARE(hmacSha256(key, data), QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256));
        QCOMPARE(hmacSha512(key, data), QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha512));
    }

    void kdfArgumentChecks()
    {
        // HKDF accepts a length of zero and gives an empty result, whereas the PBKDF2 call below
        // with length zero must throw.
        QCOMPARE(hkdfSha256("ikm", "salt", "info", 0).size(), 0);
        // The largest output HKDF can give: its block counter is one byte starting at 1, so 255
        // blocks of 32 bytes, or 8160 bytes. One byte more must be refused.
        QCOMPARE(hkdfSha256("ikm", {}, {}, 255 * 32).size(), 255 * 32);
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)hkdfSha256("ikm", "salt", "info", 255 * 32 + 1));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)hkdfSha256("ikm", "salt", "info", -1));
        // Zero iterations is refused here, and a zero output length on the next line.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)pbkdf2HmacSha512("pw", "salt", 0, 32));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)pbkdf2HmacSha256("pw", "salt", 1, 0));
        // An empty password and a password with a zero byte are ordinary inputs.
        QCOMPARE(pbkdf2HmacSha256({}, "salt", 2, 16).size(), 16);
        // The explicit length 3 matters: a view made from the bare literal would end at the zero
        // byte, and both calls would then get the same password.
        QVERIFY(!(pbkdf2HmacSha512(QByteArrayView("a\0b", 3), "salt", 2, 32) ==
                  pbkdf2HmacSha512(QByteArrayView("a", 1), "salt", 2, 32)));
    }

    void xchachaRoundTrip()
    {
        const QByteArray plaintext = randomBytes(1000);
        const QByteArray sealed = xchachaSeal(kKey, kNonce, plaintext, "aad");
        // The cipher adds no padding, so the sealed form is the plaintext length plus the tag.
        QCOMPARE(sealed.size(), plaintext.size() + kXChaChaTagBytes);
        QCOMPARE(xchachaOpen(kKey, kNonce, sealed, "aad"), plaintext);
        QCOMPARE(xchachaOpenSecret(kKey, kNonce, sealed, "aad").toByteArray(), plaintext);
        // Empty plaintext: the tag alone.
        const QByteArray empty = xchachaSeal(kKey, kNonce, {});
        QCOMPARE(empty.size(), kXChaChaTagBytes);
        QCOMPARE(xchachaOpen(kKey, kNonce, empty), QByteArray());
        QVERIFY(xchachaOpenSecret(kKey, kNonce, empty).isEmpty());
    }

    void xchachaInPlace()
    {
        const QByteArray plaintext = randomBytes(4096);
        QByteArray buffer = plaintext;
        // Makes room for the tag behind the text. It also gives buffer its own storage, no longer
        // shared with plaintext, so the output pointer and the input view in the next call refer
        // to the same bytes.
        buffer.resize(plaintext.size() + kXChaChaTagBytes);
        xchachaSealTo(buffer.data(), kKey, kNonce, QByteArrayView(buffer).first(plaintext.size()));
        QCOMPARE(buffer, xchachaSeal(kKey, kNonce, plaintext));
        // Opens over its own input: the plaintext replaces the ciphertext from the front. The
        // tag's room stays part of buffer, which is why only the first part is compared
        // afterwards.
        QVERIFY(xchachaOpenTo(buffer.data(), kKey, kNonce, buffer));
        QCOMPARE(buffer.first(plaintext.size()), plaintext);
    }

    // The sealed form in the slot below has 25 bytes of ciphertext and 16 of tag, 41 in all, and
    // flip and truncate are chosen for that length. Each row departs from the valid call in one
    // respect only.
    void xchachaRefusesChangedInput_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<int>("flip"); // byte of the sealed form to change, -1 for none
        QTest::addColumn<int>("truncate");
        QByteArray otherKey = kKey;
        otherKey[0] = char(otherKey[0] ^ 1);
        QByteArray otherNonce = kNonce;
        // The last nonce byte is changed, so a function that used only a shorter front part of the
        // nonce would fail this row.
        otherNonce[23] = char(otherNonce[23] ^ 0x80);
        QTest::newRow("wrong key") << otherKey << kNonce << QByteArray("aad") << -1 << 0;
        QTest::newRow("wrong nonce") << kKey << otherNonce << QByteArray("aad") << -1 << 0;
        QTest::newRow("wrong aad") << kKey << kNonce << QByteArray("aae") << -1 << 0;
        QTest::newRow("missing aad") << kKey << kNonce << QByteArray() << -1 << 0;
        QTest::newRow("changed ciphertext") << kKey << kNonce << QByteArray("aad") << 0 << 0;
        // Index 40 is the last byte of the 41, and so the end of the tag.
        QTest::newRow("changed tag") << kKey << kNonce << QByteArray("aad") << 40 << 0;
        QTest::newRow("last byte cut") << kKey << kNonce << QByteArray("aad") << -1 << 1;
        // Leaves 41 - 30 = 11 bytes, fewer than the 16 of a tag; the next row cuts all 41. Both
        // must be reported as failed authentication, not as a wrong argument.
        QTest::newRow("shorter than a tag") << kKey << kNonce << QByteArray("aad") << -1 << 30;
        QTest::newRow("nothing") << kKey << kNonce << QByteArray("aad") << -1 << 41;
    }

    void xchachaRefusesChangedInput()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, aad);
        QFETCH(int, flip);
        QFETCH(int, truncate);
        const QByteArray plaintext = QByteArray(25, 'p');
        QByteArray sealed = xchachaSeal(kKey, kNonce, plaintext, "aad");
        if (flip >= 0) {
            sealed[flip] = char(sealed[flip] ^ 0x01);
        }
        sealed.chop(truncate);
        // The two opening functions that return data throw, while xchachaOpenTo reports the same
        // failure as false.
        QVERIFY_THROWS_EXCEPTION(base::AuthenticationError, (void)xchachaOpen(key, nonce, sealed, aad));
        QVERIFY_THROWS_EXCEPTION(base::AuthenticationError, (void)xchachaOpenSecret(key, nonce, sealed, aad));
        // Sized for the plaintext the input would give, for example 40 - 16 = 24 bytes with the
        // last byte cut. The lower bound of zero keeps the size from going negative when the input
        // is shorter than a tag. The filler x differs from the plaintext's p, so in rows with the
        // right key and nonce an early release would show.
        QByteArray out(std::max<qsizetype>(sealed.size() - kXChaChaTagBytes, 0), 'x');
        QVERIFY(!xchachaOpenTo(out.data(), key, nonce, sealed, aad));
        // Nothing unauthenticated is released into the output.
        QVERIFY(!out.contains('p'));
    }

    void xchachaWrongLengths_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        // 31 bytes, and 33 in the next row, one off the required 32 on either side. The readable
        // text lets the slot search an error message for traces of the key.
        QTest::newRow("short key") << QByteArray("SECRETKEY-SECRETKEY-SECRETKEY-1") << kNonce;
        QTest::newRow("long key") << QByteArray("SECRETKEY-SECRETKEY-SECRETKEY-123") << kNonce;
        QTest::newRow("empty key") << QByteArray() << kNonce;
        // 12 bytes is the nonce length of plain ChaCha20-Poly1305. It must be refused here rather
        // than padded to 24.
        QTest::newRow("chacha nonce") << kKey << kNonce.first(12);
        QTest::newRow("long nonce") << kKey << QByteArray(kNonce + 'x');
    }

    void xchachaWrongLengths()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        // Sealed with valid arguments, so the opening calls below can only object to the lengths
        // under test.
        const QByteArray sealed = xchachaSeal(kKey, kNonce, "text");
        QByteArray out(64, 0);
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)xchachaSeal(key, nonce, "text"));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, xchachaSealTo(out.data(), key, nonce, "text"));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)xchachaOpen(key, nonce, sealed));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)xchachaOpenSecret(key, nonce, sealed));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)xchachaOpenTo(out.data(), key, nonce, sealed));
        // The throw itself is already checked above; this repeats the call to read the message,
        // which must not contain key material as text or as hex.
        try {
            (void)xchachaSeal(key, nonce, "text");
        } catch (const base::Error& e) {
            QVERIFY(!e.message().contains(QLatin1String("SECRETKEY")));
            // The size check skips the empty key, whose hex form is an empty string that any
            // message contains.
            QVERIFY(key.size() < 8 || !e.message().contains(base::toHex(key.left(8))));
        }
    }

    // RFC 7748 section 6.1.
    void x25519KnownAnswer()
    {
        const QByteArray alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const QByteArray bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        const QByteArray alicePublic = x25519PublicKey(alice);
        const QByteArray bobPublic = x25519PublicKey(bob);
        QCOMPARE(alicePublic, hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(bobPublic, hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
        const auto ab = x25519(alice, bobPublic);
        const auto ba = x25519(bob, alicePublic);
        // Both calls return something that may be empty, so this must come before the values are
        // read.
        QVERIFY(ab && ba);
        QCOMPARE(ab->toByteArray(), hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
        // Each side combines its own private key with the other's public key, and both must reach
        // the same secret.
        QVERIFY(*ab == *ba);
    }

    void x25519RefusesBadKeys()
    {
        const QByteArray scalar = randomBytes(32);
        QVERIFY(!x25519(scalar, QByteArray(32, 0))); // low order: the result would be all zeros
        // The coordinate is little-endian, so this is u = 1, another point of low order. X25519
        // scalars are multiples of 8, which takes such points to an all-zero result whatever the
        // scalar.
        QVERIFY(!x25519(scalar, hex("0100000000000000000000000000000000000000000000000000000000000000")));
        // Here a wrong length, of the public key or of the scalar on the next line, gives an empty
        // result, unlike x25519PublicKey, which throws.
        QVERIFY(!x25519(scalar, QByteArray(31, 9)));
        QVERIFY(!x25519(scalar.first(31), x25519PublicKey(randomBytes(32))));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)x25519PublicKey(QByteArray(33, 1)));
    }

    // RFC 8032 section 7.1, tests 1 and 2.
    void ed25519KnownAnswer_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        // The message of this row is empty, which is valid input for Ed25519; the second row has a
        // single byte.
        QTest::newRow("test 1") << hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
                                << hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
                                << QByteArray()
                                << hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("test 2") << hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
                                << hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c") << hex("72")
                                << hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    }

    void ed25519KnownAnswer()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        QCOMPARE(ed25519PublicKey(seed), publicKey);
        // Ed25519 derives its nonce from the seed and message, so the signature can be compared
        // byte for byte.
        QCOMPARE(ed25519Sign(seed, message), signature);
        QVERIFY(ed25519Verify(publicKey, message, signature));
        QVERIFY(!ed25519Verify(publicKey, QByteArray(message + 'x'), signature));
        // Verification answers false for a signature or public key that is one byte short, whereas
        // signing with a short seed throws.
        QVERIFY(!ed25519Verify(publicKey, message, signature.first(63)));
        QVERIFY(!ed25519Verify(publicKey.first(31), message, signature));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)ed25519Sign(seed.first(31), message));
    }

    // RFC 6979 A.2.5 with SHA-256. Our signatures are the low-S form of the RFC's.
    void p256Rfc6979_data()
    {
        // r and s are the published numbers, lowS is the s expected from our code, and der is the
        // encoding of r with lowS. In both rows r has its top bit set and takes 33 bytes, while
        // lowS takes 32, so the body is 35 + 34 = 69 bytes, or 0x45.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("r");
        QTest::addColumn<QByteArray>("s");
        QTest::addColumn<QByteArray>("lowS");
        QTest::addColumn<QByteArray>("der");
        // The RFC's s is above n/2 here; n - s is what we emit.
        QTest::newRow("sample") << QByteArray("sample")
                                << hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716")
                                << hex("f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8")
                                << hex("0834e36ad29a83bf2bc9385e491d6099c8fdf9d1ed67aa7ea5f51f93782857a9")
                                << hex("3045"
                                       "022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                                       "02200834e36ad29a83bf2bc9385e491d6099c8fdf9d1ed67aa7ea5f51f93782857a9");
        // This s is already in the lower half, so it stays as it is and both columns agree.
        QTest::newRow("test") << QByteArray("test")
                              << hex("f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367")
                              << hex("019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083")
                              << hex("019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083")
                              << hex("3045"
                                     "022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
                                     "0220019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
    }

    void p256Rfc6979()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, r);
        QFETCH(QByteArray, s);
        QFETCH(QByteArray, lowS);
        QFETCH(QByteArray, der);
        QCOMPARE(p256PublicKey(kRfc6979Key), kRfc6979Public);
        // The raw form is r followed by s at 32 bytes each, without tags or lengths. The exact
        // match is possible because RFC 6979 derives the nonce from key and message.
        QCOMPARE(p256SignRaw(kRfc6979Key, message), QByteArray(r + lowS));
        const QByteArray ours = p256SignDer(kRfc6979Key, message);
        QCOMPARE(ours, der);
        // Compares the helper with the same bytes as well, which backs its use for the high-S form
        // below.
        QCOMPARE(ours, derOf(r, lowS));
        QVERIFY(p256VerifyDer(kRfc6979Public, message, ours));
        // The RFC's own form verifies too, high S or not.
        QVERIFY(p256VerifyDer(kRfc6979Public, message, derOf(r, s)));
        QVERIFY(!p256VerifyDer(kRfc6979Public, QByteArray(message + '.'), ours));
    }

    // Valid scalars run from 1 to n - 1 and have exactly 32 bytes. The rows stand on both edges of
    // that range and on either side of the length.
    void p256Scalars_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<bool>("valid");
        QByteArray one(32, 0);
        one[31] = 1;
        QByteArray orderMinusOne = kP256Order;
        orderMinusOne[31] = char(0x50);
        QByteArray orderPlusOne = kP256Order;
        orderPlusOne[31] = char(0x52);
        QTest::newRow("zero") << QByteArray(32, 0) << false;
        QTest::newRow("one") << one << true;
        QTest::newRow("n - 1") << orderMinusOne << true;
        QTest::newRow("n") << kP256Order << false;
        QTest::newRow("n + 1") << orderPlusOne << false;
        QTest::newRow("all ones") << QByteArray(32, char(0xff)) << false;
        QTest::newRow("31 bytes") << one.first(31) << false;
        // The value is still 1, so only the length can be the reason for refusing it.
        QTest::newRow("33 bytes") << QByteArray(QByteArray(1, 0) + one) << false;
    }

    void p256Scalars()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(bool, valid);
        QCOMPARE(p256IsValidScalar(scalar), valid);
        if (valid) {
            // A scalar accepted by the check must also work in practice: it gives a 65-byte
            // uncompressed key, and a signature made with it verifies under that key.
            const QByteArray publicKey = p256PublicKey(scalar);
            QCOMPARE(publicKey.size(), 65);
            QVERIFY(p256VerifyDer(publicKey, "m", p256SignDer(scalar, "m")));
        } else {
            // The functions that use a scalar must refuse exactly what p256IsValidScalar refuses,
            // and do so by throwing.
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)p256PublicKey(scalar));
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)p256SignDer(scalar, "m"));
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)p256SignRaw(scalar, "m"));
        }
    }

    // Encodings a lenient (BER) reader would take; the signature inside is the RFC's.
    void p256RefusesLooseEncodings_data()
    {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("signature");
        // Signing is deterministic, so the layout is fixed: 30 45, 02 21 and 33 bytes of r from
        // offset 4, then 02 20 and 32 bytes of s from offset 39. The slices below hold for this
        // message only; another one could give other lengths.
        const QByteArray good = p256SignDer(kRfc6979Key, "sample");
        const QByteArray r = good.mid(4, 33);
        const QByteArray s = good.mid(39, 32);
        // Unlike derOf, this writes the bytes exactly as given, without trimming or adding zeros,
        // so the rows can build integers that DER forbids.
        auto integer = [](const QByteArray& v) -> QByteArray { return QByteArray(1, 0x02) + char(v.size()) + v; };
        auto sequence = [](const QByteArray& body) -> QByteArray {
            return QByteArray(1, 0x30) + char(body.size()) + body;
        };
        QByteArray offCurve = kRfc6979Public;
        // Flips the lowest bit of y, which keeps the form and length right but takes the point off
        // the curve.
        offCurve[64] = char(offCurve[64] ^ 1);
        QByteArray compressed = kRfc6979Public.first(33);
        // y ends in 0x99 and is odd, so 0x03 is the right prefix for the compressed form and 0x07,
        // below, for the hybrid one. Both name the true point, and only the form can be refused.
        compressed[0] = 0x03;
        QByteArray hybrid = kRfc6979Public;
        hybrid[0] = 0x07;
        QTest::newRow("point not on the curve") << offCurve << good;
        QTest::newRow("compressed point") << compressed << good;
        QTest::newRow("hybrid point") << hybrid << good;
        QTest::newRow("empty key") << QByteArray() << good;
        QTest::newRow("trailing byte") << kRfc6979Public << QByteArray(good + '\0');
        // Writes the length 69 as 81 45. BER allows that, but DER demands the single byte for
        // lengths below 128.
        QTest::newRow("long-form length")
            << kRfc6979Public << QByteArray(QByteArray("\x30\x81", 2) + char(good.size() - 2) + good.mid(2));
        // s starts with 0x08, so a zero in front of it is not needed for the sign and breaks the
        // shortest-form rule.
        QTest::newRow("extra zero in s") << kRfc6979Public
                                         << sequence(integer(r) + integer(QByteArray(QByteArray(1, 0) + s)));
        // Without its zero, r starts with 0xef and reads as a negative number.
        QTest::newRow("r without its zero") << kRfc6979Public << sequence(integer(r.mid(1)) + integer(s));
        // 0x80 opens a sequence without a stated length, closed by two zero bytes. BER allows this
        // and DER does not.
        QTest::newRow("indefinite length")
            << kRfc6979Public << QByteArray(QByteArray("\x30\x80", 2) + good.mid(2) + QByteArray(2, 0));
        QTest::newRow("wrong tag") << kRfc6979Public << QByteArray(QByteArray(1, 0x31) + good.mid(1));
        QTest::newRow("raw r and s") << kRfc6979Public << p256SignRaw(kRfc6979Key, "sample");
        QTest::newRow("r is zero") << kRfc6979Public << sequence(integer(QByteArray(1, 0)) + integer(s));
        // n starts with 0xff, so the added zero makes this proper DER. The row therefore tests the
        // range of s, which must stay below n, and not the encoding.
        QTest::newRow("s is n") << kRfc6979Public
                                << sequence(integer(r) + integer(QByteArray(QByteArray(1, 0) + kP256Order)));
        QTest::newRow("empty") << kRfc6979Public << QByteArray();
    }

    void p256RefusesLooseEncodings()
    {
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, signature);
        // Shows that the unchanged key and signature pass, so the refusal below is due to the
        // change in the row.
        QVERIFY(p256VerifyDer(kRfc6979Public, "sample", p256SignDer(kRfc6979Key, "sample")));
        QVERIFY(!p256VerifyDer(publicKey, "sample", signature));
    }

    // Python's cryptography package checks our keys and signatures, and signs
    // (with random nonces, so often high S) for us to verify.
    void independentPeerAgrees()
    {
        const QString python = qvtest::systemPython();
        // A missing package and an interpreter that cannot be started both give a nonzero result,
        // and the slot is then skipped rather than failed.
        if (QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import cryptography")}) != 0) {
            QSKIP("the system Python lacks the cryptography package");
        }
        // The script reads one JSON object per line. It checks our signatures under our public
        // keys, derives its own public keys from the same seed and scalar, signs the message
        // itself, and prints a single array once its input has ended.
        static const char kScript[] = R"(
import json, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
out = []
for line in sys.stdin:
    case = json.loads(line)
    msg = bytes.fromhex(case["message"])
    ed = ed25519.Ed25519PrivateKey.from_private_bytes(bytes.fromhex(case["seed"]))
    p = ec.derive_private_key(int(case["scalar"], 16), ec.SECP256R1())
    # Our signatures, checked against our public keys (raises on a bad one).
    ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(case["edPublic"])).verify(
        bytes.fromhex(case["edSignature"]), msg)
    ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(case["p256Public"])).verify(
        bytes.fromhex(case["p256Signature"]), msg, ec.ECDSA(hashes.SHA256()))
    out.append({
        "edPublic": ed.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex(),
        "p256Public": p.public_key().public_bytes(serialization.Encoding.X962,
                                                  serialization.PublicFormat.UncompressedPoint).hex(),
        "edSignature": ed.sign(msg).hex(),
        "p256Signature": p.sign(msg, ec.ECDSA(hashes.SHA256())).hex(),
    })
print(json.dumps(out))
)";
        struct Case
        {
            QByteArray seed, scalar, message, edPublic, p256Public;
        };
        std::vector<Case> cases;
        QByteArray input;
        for (int i = 0; i < 12; ++i) {
            // Message lengths run from 0 to 11 * 37 = 407 bytes, so the empty message is covered
            // and block boundaries are crossed. The public keys are filled in below, once the
            // scalar is known to be valid.
            Case c{randomBytes(32), randomBytes(32), randomBytes(i * 37), {}, {}};
            // Random 32-byte values can be zero or reach n. That is rare, about 1 in 2^32, but
            // p256PublicKey would throw on them.
            while (!p256IsValidScalar(c.scalar)) {
                c.scalar = randomBytes(32);
            }
            c.edPublic = ed25519PublicKey(c.seed);
            c.p256Public = p256PublicKey(c.scalar);
            const nlohmann::json line = {{"seed", hexString(c.seed)},
                                         {"scalar", hexString(c.scalar)},
                                         {"message", hexString(c.message)},
                                         {"edPublic", hexString(c.edPublic)},
                                         {"p256Public", hexString(c.p256Public)},
                                         {"edSignature", hexString(ed25519Sign(c.seed, c.message))},
                                         {"p256Signature", hexString(p256SignDer(c.scalar, c.message))}};
            // dump writes no line breaks by default, so one object stays on one line, as the
            // script's loop needs.
            input += QByteArray::fromStdString(line.dump());
            input += '\n';
            // The move comes last because the JSON line above is built from c.
            cases.push_back(std::move(c));
        }
        QProcess process;
        process.start(python, {QStringLiteral("-c"), QString::fromLatin1(kScript)});
        QVERIFY(process.waitForStarted());
        process.write(input);
        // Signals the end of input. Without it the script would keep waiting for lines, and the
        // wait below would run into its limit of 60 seconds.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(60'000));
        // An exception in the script, such as a rejected signature of ours, ends it with a nonzero
        // code; its error output becomes the failure text. This has to pass before the answer is
        // parsed.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        const auto answers = nlohmann::json::parse(process.readAllStandardOutput().toStdString());
        QCOMPARE(answers.size(), cases.size());
        // The script appends its answers in reading order, so the same index pairs an answer with
        // its case.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const auto& answer = answers[i];
            QCOMPARE(hex(answer.at("edPublic").get<std::string>()), c.edPublic);
            QCOMPARE(hex(answer.at("p256Public").get<std::string>()), c.p256Public);
            // Ed25519 is deterministic: the peer's signature is ours byte for byte.
            QCOMPARE(hex(answer.at("edSignature").get<std::string>()), ed25519Sign(c.seed, c.message));
            // The peer's ECDSA nonce is random, so its signature differs from ours and can only be
            // verified, not compared.
            QVERIFY(p256VerifyDer(c.p256Public, c.message, hex(answer.at("p256Signature").get<std::string>())));
        }
    }
};

QV_TEST_CLASS(CryptoTest)
#include "crypto_test.moc"
