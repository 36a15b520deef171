/*
 * Writes and reads integers with the most significant byte first. The writer's methods return the
 * writer so that calls can be chained. The reader checks a field's full length before touching it
 * and only then moves its position, so a read that throws leaves the position where it was. It
 * holds a view and hands out views, so the underlying bytes must outlive both.
 */
#include "base/byte_io.h"

namespace base {

ByteWriter& ByteWriter::u8(std::uint8_t v)
{
    _bytes.append(static_cast<char>(v));
    return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t v)
{
    // 0x1234 is written as 12 34; the second cast keeps just the low byte.
    const char out[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    _bytes.append(out, 2);
    return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t v)
{
    char out[4];
    putU32(out, v);
    _bytes.append(out, 4);
    return *this;
}

ByteWriter& ByteWriter::u64(std::uint64_t v)
{
    char out[8];
    putU64(out, v);
    _bytes.append(out, 8);
    return *this;
}

ByteWriter& ByteWriter::bytes(QByteArrayView v)
{
    _bytes.append(v);
    return *this;
}

ByteReader::ByteReader(QByteArrayView data, QString truncatedMessage)
    : _data(data), _truncated(std::move(truncatedMessage))
{}

// Keeps _pos between 0 and the size, since each read passes here before it advances. With 10 bytes
// and _pos at 8, need(2) passes and need(3) throws.
void ByteReader::need(qsizetype count) const
{
    // Compared against what is left, so that no sum can overflow.
    if (count < 0 || count > _data.size() - _pos) {
        throw FormatError(_truncated);
    }
}

std::uint8_t ByteReader::u8()
{
    need(1);
    return static_cast<std::uint8_t>(_data[_pos++]);
}

std::uint16_t ByteReader::u16()
{
    need(2);
    // Through uint8_t first: where char is signed, 0x80 would otherwise widen to a negative int.
    const auto high = static_cast<std::uint8_t>(_data[_pos]);
    const auto low = static_cast<std::uint8_t>(_data[_pos + 1]);
    _pos += 2;
    return static_cast<std::uint16_t>((high << 8) | low);
}

std::uint32_t ByteReader::u32()
{
    need(4);
    const std::uint32_t v = getU32(_data.data() + _pos);
    _pos += 4;
    return v;
}

std::uint64_t ByteReader::u64()
{
    need(8);
    const std::uint64_t v = getU64(_data.data() + _pos);
    _pos += 8;
    return v;
}

QByteArrayView ByteReader::bytes(qsizetype count)
{
    need(count);
    const QByteArrayView out = _data.sliced(_pos, count);
    _pos += count;
    return out;
}

void ByteReader::skip(qsizetype count)
{
    need(count);
    _pos += count;
}

void putU32(char* out, std::uint32_t v) noexcept
{
    // Fills from the last byte back: 0x01020304 is stored as 01 02 03 04. The caller provides the
    // four bytes of room.
    for (int i = 3; i >= 0; --i) {
        out[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

void putU64(char* out, std::uint64_t v) noexcept
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

std::uint32_t getU32(const char* in) noexcept
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<std::uint8_t>(in[i]);
    }
    return v;
}

std::uint64_t getU64(const char* in) noexcept
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | static_cast<std::uint8_t>(in[i]);
    }
    return v;
}

} // namespace base
