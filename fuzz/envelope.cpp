// The envelope reader on arbitrary bytes, three ways: the bytes as a binary
// envelope (framing and key slots), as an opened payload, and sealed as the payload
// of an envelope that does open, so that everything after the cipher is reached.
// Only format and authentication errors may come out, a payload that parses is
// written back to the same bytes, and the sealed path agrees with the bare parser.
#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

QString armor(QByteArrayView binary)
{
    return app::kArmorBegin + QLatin1Char('\n') + base::toBase64(binary) + QLatin1Char('\n') + app::kArmorEnd;
}

struct Fixture
{
    app::IdentityKeys alice = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));
    app::IdentityKeys bob = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2))));
    QByteArray contentKey = QByteArray(32, 'c');
    QByteArray nonce = QByteArray(24, 'n');
    // Version, sender, ephemeral key, slot count and slots, made once.
    QByteArray head;

    Fixture()
    {
        const app::WrappedKeySlots wrapped =
            app::wrapKeySlots(contentKey, {bob.x25519Public(), alice.x25519Public()}, alice);
        head = QByteArray(1, char(app::kEnvelopeVersion)) + alice.x25519Public() + wrapped.ephPub +
               char(wrapped.keySlots.size()) + wrapped.keySlots.join();
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Fixture& f = fixture();
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    try {
        (void)app::decryptEnvelope(armor(bytes), f.bob);
    } catch (const base::FormatError&) {
    } catch (const base::AuthenticationError&) {
    }

    QString bareFailure;
    std::optional<app::EnvelopeContent> parsed;
    try {
        parsed = app::detail::parsePayload(bytes);
        // A count of zero recipients is the one form the writer never produces.
        if (!parsed->recipients || !parsed->recipients->isEmpty()) {
            const QByteArray again =
                app::detail::buildPayload(parsed->text, parsed->meta, parsed->sentAt.toMSecsSinceEpoch(),
                                          parsed->recipients.value_or(QStringList()));
            require(again == bytes);
        }
    } catch (const base::FormatError& e) {
        bareFailure = e.message();
    }

    const QByteArray envelope = f.head + f.nonce + base::crypto::xchachaSeal(f.contentKey, f.nonce, bytes);
    try {
        const app::EnvelopeContent opened = app::decryptEnvelope(armor(envelope), f.bob);
        require(parsed && opened == *parsed);
    } catch (const base::FormatError& e) {
        require(!parsed && e.message() == bareFailure);
    }
    return 0;
}
