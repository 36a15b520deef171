#pragma once

// What the fuzz targets of the sealed formats share: reading a whole file into
// memory, where only format and authentication errors may come out, and a file
// whose header box opens to the fuzzer's bytes, so that the checks of the
// header's members are reached.
#include "app/crypto/sealed_stream.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"

#include <QBuffer>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace fuzzsupport {

// Reads the header with `readHeader` (it returns a parsed header with the info's
// chunk and size, the file key and the nonce prefix) and then the body into
// memory; a failure of either is expected.
template <typename ReadHeader> void readSealedFile(QByteArray file, const QString& label, const ReadHeader& readHeader)
{
    QBuffer in(&file);
    in.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer out(&plain);
    out.open(QIODevice::WriteOnly);
    try {
        const auto parsed = readHeader(in);
        app::readSealedChunks(parsed.info.chunk, parsed.fileKey.view(), label, parsed.noncePrefix, {}, out, in,
                              parsed.info.size);
    } catch (const base::FormatError&) {
    } catch (const base::AuthenticationError&) {
    }
}

// `head` (everything before the header box's length), then `headerJson` sealed
// under `key` as the header box; nothing when it is too long for a header box.
inline std::optional<QByteArray> withSealedHeader(const QByteArray& head, QByteArrayView key,
                                                  const QByteArray& headerNonce, const QByteArray& headerJson)
{
    if (headerJson.size() > app::kMaxSealedHeaderBox - base::crypto::kXChaChaTagBytes) {
        return std::nullopt;
    }
    QByteArray length(4, '\0');
    base::putU32(length.data(), static_cast<std::uint32_t>(headerJson.size() + base::crypto::kXChaChaTagBytes));
    return head + length + headerNonce + base::crypto::xchachaSeal(key, headerNonce, headerJson);
}

} // namespace fuzzsupport
