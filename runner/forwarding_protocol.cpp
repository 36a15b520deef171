/*
 * Turns file paths and command lines into zero-terminated payloads, wraps them in frames of an
 * eight-byte header plus payload, and cuts a received byte stream back into such frames.
 * FrameReader keeps unfinished bytes between calls: feed() queues each complete frame and next()
 * hands them out in arrival order. The first error spends the reader, though frames queued before
 * it can still be taken.
 */
#include "runner/forwarding_protocol.h"

#include "base/byte_io.h"

namespace runner {

namespace {

const QString kTooLong = QStringLiteral("forwarded message too long");

} // namespace

QByteArray encodeOpenFilePayload(const QByteArray& utf8Path)
{
    QByteArray payload = utf8Path;
    payload.append('\0');
    return payload;
}

QByteArray decodeOpenFilePayload(const QByteArray& payload)
{
    const qsizetype zero = payload.indexOf('\0');
    return zero < 0 ? payload : payload.left(zero);
}

QByteArray encodeCommandLinePayload(const QList<QByteArray>& arguments)
{
    QByteArray payload;
    for (const QByteArray& argument : arguments) {
        payload += decodeOpenFilePayload(argument); // a zero byte would end the argument early
        payload.append('\0');
    }
    return payload;
}

// A zero byte ends an argument rather than separating two, so "a\0b\0" gives two arguments and no
// empty third, while "a\0\0" gives "a" and an empty one. A last argument without its zero byte is
// still taken.
QList<QByteArray> decodeCommandLinePayload(const QByteArray& payload)
{
    QList<QByteArray> arguments;
    qsizetype start = 0;
    while (start < payload.size()) {
        qsizetype zero = payload.indexOf('\0', start);
        if (zero < 0) {
            zero = payload.size();
        }
        arguments << payload.mid(start, zero - start);
        start = zero + 1;
    }
    return arguments;
}

QByteArray encodeFrame(const Frame& frame)
{
    // Checked before the size is narrowed to the header's 32 bits.
    if (frame.payload.size() > kMaxFramePayload) {
        throw ForwardingProtocolError(kTooLong);
    }
    base::ByteWriter writer(kFrameHeaderSize + frame.payload.size());
    writer.u32(frame.tag).u32(static_cast<std::uint32_t>(frame.payload.size())).bytes(frame.payload);
    return writer.take();
}

// Always throws; feed() relies on this and has no return after its calls.
void FrameReader::fail(const QString& why)
{
    _failed = true;
    _buffer.clear();
    throw ForwardingProtocolError(why);
}

void FrameReader::feed(const QByteArray& bytes)
{
    if (_failed) {
        throw ForwardingProtocolError(QStringLiteral("forwarding connection already failed"));
    }
    _buffer += bytes;
    while (_buffer.size() >= kFrameHeaderSize) {
        base::ByteReader header(QByteArrayView(_buffer).first(kFrameHeaderSize), QStringLiteral("truncated header"));
        const std::uint32_t tag = header.u32();
        const std::uint32_t length = header.u32();
        // Compared while still unsigned, before the length enters any size arithmetic.
        if (length > static_cast<std::uint32_t>(kMaxFramePayload)) {
            fail(kTooLong);
        }
        if (_framesSeen >= kMaxFramesPerConnection) {
            fail(QStringLiteral("too many forwarded messages"));
        }
        // With a length of 5, nothing is cut until 13 bytes are there; the header stays buffered
        // and is read again on the next call.
        if (_buffer.size() < kFrameHeaderSize + qsizetype(length)) {
            return;
        }
        _frames.push_back({tag, _buffer.mid(kFrameHeaderSize, length)});
        _buffer.remove(0, kFrameHeaderSize + length);
        ++_framesSeen;
    }
}

std::optional<Frame> FrameReader::next()
{
    if (_frames.empty()) {
        return std::nullopt;
    }
    Frame frame = std::move(_frames.front());
    _frames.pop_front();
    return frame;
}

} // namespace runner
