// The .qvf header reader on arbitrary bytes, two ways: the bytes as a whole sealed
// file, and as the header JSON of a file whose slots and header box do open, so that
// the checks of the header's members are reached. Only format and authentication
// errors may come out; what opens is read on as a body, which must fail cleanly too.
#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "fuzz/sealed_fuzz.h"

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

void readAll(const QByteArray& file, const app::IdentityKeys& keys)
{
    fuzzsupport::readSealedFile(file, app::kQvfLabel,
                                [&](QIODevice& in) { return app::detail::readQvfHeader(in, keys); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Fixture& f = fixture();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readAll(bytes, f.bob);

    if (const auto file = fuzzsupport::withSealedHeader(f.head, f.fileKey, f.headerNonce, bytes)) {
        readAll(*file, f.bob);
    }
    return 0;
}
