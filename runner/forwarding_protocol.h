#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace runner {

// Four characters packed big-endian: 'QVOF' = 0x51564F46.
[[nodiscard]] constexpr std::uint32_t fourCharacterTag(char a, char b, char c, char d)
{
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

// A file to open: the UTF-8 path followed by one zero byte.
inline constexpr std::uint32_t kOpenFileTag = fourCharacterTag('Q', 'V', 'O', 'F');
// The second start's command line, for the link handling: each argument followed by a zero byte.
inline constexpr std::uint32_t kCommandLineTag = fourCharacterTag('Q', 'V', 'C', 'L');
// Restore and raise the running window; answered with kAcknowledgeTag once
// everything before it has been handled.
inline constexpr std::uint32_t kActivateTag = fourCharacterTag('Q', 'V', 'A', 'C');
inline constexpr std::uint32_t kAcknowledgeTag = fourCharacterTag('Q', 'V', 'O', 'K');

// Bounds of what one connection may send: a path is at most 32767 UTF-16 units
// (under 100 KiB of UTF-8), a command line a little more.
inline constexpr qsizetype kMaxFramePayload = 256 * 1024;
inline constexpr int kMaxFramesPerConnection = 1024;
inline constexpr qsizetype kFrameHeaderSize = 8;

// The macro names its base unqualified.
using base::FormatError;
QV_DECLARE_ERROR(ForwardingProtocolError, FormatError)

[[nodiscard]] QByteArray encodeOpenFilePayload(const QByteArray& utf8Path);
// The payload's text up to its first zero byte (all of it without one).
[[nodiscard]] QByteArray decodeOpenFilePayload(const QByteArray& payload);
[[nodiscard]] QByteArray encodeCommandLinePayload(const QList<QByteArray>& arguments);
[[nodiscard]] QList<QByteArray> decodeCommandLinePayload(const QByteArray& payload);

struct Frame
{
    std::uint32_t tag = 0;
    QByteArray payload;
};

// A frame on the wire: tag and payload length as big-endian 32-bit numbers,
// then the payload. Throws ForwardingProtocolError for a payload over the bound.
[[nodiscard]] QByteArray encodeFrame(const Frame& frame);

// Cuts a byte stream into frames. A length over the bound or too many frames
// is an error before anything of that frame is buffered.
class FrameReader final
{
public:
    // Throws ForwardingProtocolError; the reader is then spent.
    void feed(const QByteArray& bytes);
    [[nodiscard]] std::optional<Frame> next();
    // Bytes of an unfinished frame.
    [[nodiscard]] qsizetype pendingBytes() const noexcept { return _buffer.size(); }

private:
    void fail(const QString& why);

    QByteArray _buffer;
    std::deque<Frame> _frames;
    int _framesSeen = 0;
    bool _failed = false;
};

} // namespace runner
