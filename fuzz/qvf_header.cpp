// The .qvf header reader on arbitrary bytes, two ways: the bytes as a whole sealed
// file, and as the header JSON of a file whose slots and header box do open, so that
// the checks of the header's members are reached. Only format and authentication
// errors may come out; what opens is read on as a body, which must fail cleanly too.
#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Fixture
{
    app::IdentityKeys alice = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));
    app::IdentityKeys bob = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2))));
    QByteArray fileKey = QByteArray(32, 'f');
    QByteArray headerNonce = QByteArray(24, 'h');
    // Magic, version, keys, slot count, slots and the stream's nonce prefix, made once.
    QByteArray head;

    Fixture()
    {
        const app::WrappedKeySlots wrapped = app::wrapKeySlots(fileKey, {bob.x25519Public()}, alice);
        head = QByteArray("QVF1\x01", 5) + alice.x25519Public() + wrapped.ephPub + char(wrapped.keySlots.size()) +
               wrapped.keySlots.join() + QByteArray(19, 'p');
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

// Reads the header and then the body into memory; a failure of either is expected.
void readAll(QByteArray file, const app::IdentityKeys& keys)
{
    QBuffer in(&file);
    in.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer out(&plain);
    out.open(QIODevice::WriteOnly);
    try {
        const app::detail::ParsedQvfHeader parsed = app::detail::readQvfHeader(in, keys);
        app::readSealedChunks(parsed.info.chunk, parsed.fileKey.view(), app::kQvfLabel, parsed.noncePrefix, {}, out, in,
                              parsed.info.size);
    } catch (const base::FormatError&) {
    } catch (const base::AuthenticationError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Fixture& f = fixture();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readAll(bytes, f.bob);

    if (bytes.size() <= app::kMaxSealedHeaderBox - base::crypto::kXChaChaTagBytes) {
        QByteArray length(4, '\0');
        base::putU32(length.data(), static_cast<std::uint32_t>(bytes.size() + base::crypto::kXChaChaTagBytes));
        readAll(f.head + length + f.headerNonce + base::crypto::xchachaSeal(f.fileKey, f.headerNonce, bytes), f.bob);
    }
    return 0;
}
