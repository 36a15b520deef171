#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace base {

// Big-endian writer into a growing array.
class ByteWriter final
{
public:
    ByteWriter() = default;
    explicit ByteWriter(qsizetype reserve) { _bytes.reserve(reserve); }

    ByteWriter& u8(std::uint8_t v);
    ByteWriter& u16(std::uint16_t v);
    ByteWriter& u32(std::uint32_t v);
    ByteWriter& u64(std::uint64_t v);
    ByteWriter& bytes(QByteArrayView v);

    [[nodiscard]] const QByteArray& data() const& noexcept { return _bytes; }
    [[nodiscard]] QByteArray take() { return std::move(_bytes); }
    [[nodiscard]] qsizetype size() const noexcept { return _bytes.size(); }

private:
    QByteArray _bytes;
};

// Big-endian reader over a view. A read past the end throws FormatError with the
// text given at construction (such as "Envelope too short").
class ByteReader final
{
public:
    ByteReader(QByteArrayView data, QString truncatedMessage);

    [[nodiscard]] std::uint8_t u8();
    [[nodiscard]] std::uint16_t u16();
    [[nodiscard]] std::uint32_t u32();
    [[nodiscard]] std::uint64_t u64();
    [[nodiscard]] QByteArrayView bytes(qsizetype count);
    void skip(qsizetype count);

    [[nodiscard]] qsizetype position() const noexcept { return _pos; }
    [[nodiscard]] qsizetype remaining() const noexcept { return _data.size() - _pos; }
    [[nodiscard]] bool atEnd() const noexcept { return _pos == _data.size(); }
    [[nodiscard]] QByteArrayView rest() const noexcept { return _data.sliced(_pos); }

private:
    void need(qsizetype count) const;

    QByteArrayView _data;
    qsizetype _pos = 0;
    QString _truncated;
};

// Free helpers for fixed-size fields.
void putU32(char* out, std::uint32_t v) noexcept;
void putU64(char* out, std::uint64_t v) noexcept;
[[nodiscard]] std::uint32_t getU32(const char* in) noexcept;
[[nodiscard]] std::uint64_t getU64(const char* in) noexcept;

} // namespace base
