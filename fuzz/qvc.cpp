// The backup container reader on arbitrary bytes, two ways: the bytes as a whole
// container, and as the header JSON of a container whose header box does open, so
// that the checks of the header's members are reached. Only format and
// authentication errors may come out; what opens is read on as a body, which must
// fail cleanly too.
#include "app/crypto/qvc.h"
#include "fuzz/sealed_fuzz.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

struct Fixture
{
    QByteArray key = QByteArray(32, 'k');
    QByteArray salt = QByteArray(16, 's');
    QByteArray headerNonce = QByteArray(24, 'h');
    base::SecretBytes fileKey = app::detail::qvcFileKey(key, salt);
    // Magic, version, salt and the stream's nonce prefix.
    QByteArray head = QByteArray("QVC1\x01", 5) + salt + QByteArray(19, 'p');
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void readAll(const QByteArray& file, QByteArrayView key)
{
    fuzzsupport::readSealedFile(file, app::kQvcLabel,
                                [&](QIODevice& in) { return app::detail::readQvcHeader(in, key); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Fixture& f = fixture();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readAll(bytes, f.key);

    if (const auto file = fuzzsupport::withSealedHeader(f.head, f.fileKey.view(), f.headerNonce, bytes)) {
        readAll(*file, f.key);
    }
    return 0;
}
