#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The companion link's byte stream as text lines: UTF-8, one line feed after
// each outgoing line; incoming lines end at "\n", "\r\n" or a lone "\r".
namespace qv_ipc {

// A malformed incoming stream: invalid UTF-8 or a line over the cap. The text
// never quotes the stream.
QV_DECLARE_ERROR(LineFramingError, base::FormatError)

// The longest incoming line by default, in bytes without its terminator: a
// bound on what one peer can make us hold. The local API sets a tighter cap per
// connection, by what the connection may call.
inline constexpr qsizetype kMaxLineBytes = qsizetype{16} * 1024 * 1024;

inline constexpr char kMalformedUtf8Message[] = "qv_ipc: malformed UTF-8 in a line";
inline constexpr char kLineTooLongMessage[] = "qv_ipc: line longer than the limit";

// The UTF-8 bytes of `line` followed by one line feed.
[[nodiscard]] QByteArray lineToBytes(const QString& line);

// Splits a byte stream that arrives in chunks into lines. A terminator split
// across two chunks ("\r" then "\n") counts once. After a failure the reader is
// spent: every later call throws again.
class LineReader final
{
public:
    explicit LineReader(qsizetype maxLineBytes = kMaxLineBytes) : _maxLineBytes(maxLineBytes) {}

    // Appends the lines completed by `chunk` to `lines`, in order. Throws
    // LineFramingError on invalid UTF-8 in a completed line, or as soon as the
    // unfinished line grows past the cap (nothing more of it is kept); the lines
    // before the failure are in `lines` by then.
    void feed(QByteArrayView chunk, QStringList& lines);
    // The end of the stream: the final fragment without a terminator, if any.
    [[nodiscard]] std::optional<QString> finish();

    // Changes the cap from the next chunk on; the unfinished line held so far
    // counts against the new cap.
    void setMaxLineBytes(qsizetype maxLineBytes) noexcept { _maxLineBytes = maxLineBytes; }

    // Bytes of the unfinished line held so far.
    [[nodiscard]] qsizetype pendingBytes() const noexcept { return _pending.size(); }

private:
    [[nodiscard]] QString decode(QByteArrayView bytes);
    [[noreturn]] void fail(const char* message);
    void checkUsable() const;

    qsizetype _maxLineBytes;
    QByteArray _pending;
    bool _afterCarriageReturn = false;
    bool _failed = false;
};

// The lines of a whole stream given as its chunks, the final fragment included.
[[nodiscard]] QStringList linesFromBytes(const QList<QByteArray>& chunks, qsizetype maxLineBytes = kMaxLineBytes);

} // namespace qv_ipc
