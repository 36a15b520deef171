// The backup container reader on arbitrary bytes, two ways: the bytes as a whole
// container, and as the header JSON of a container whose header box does open, so
// that the checks of the header's members are reached. Only format and
// authentication errors may come out; what opens is read on as a body, which must
// fail cleanly too.
#include "app/crypto/qvc.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"

#include <QBuffer>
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

void readAll(QByteArray file, QByteArrayView key)
{
    QBuffer in(&file);
    in.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer out(&plain);
    out.open(QIODevice::WriteOnly);
    try {
        const app::detail::ParsedQvcHeader parsed = app::detail::readQvcHeader(in, key);
        app::readSealedChunks(parsed.info.chunk, parsed.fileKey.view(), app::kQvcLabel, parsed.noncePrefix, {}, out, in,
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
    readAll(bytes, f.key);

    if (bytes.size() <= app::kMaxSealedHeaderBox - base::crypto::kXChaChaTagBytes) {
        QByteArray length(4, '\0');
        base::putU32(length.data(), static_cast<std::uint32_t>(bytes.size() + base::crypto::kXChaChaTagBytes));
        readAll(f.head + length + f.headerNonce + base::crypto::xchachaSeal(f.fileKey.view(), f.headerNonce, bytes),
                f.key);
    }
    return 0;
}
