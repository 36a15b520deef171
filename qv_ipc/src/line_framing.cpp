/*
 * Converts between text lines and the UTF-8 byte stream of a link. LineReader keeps the unfinished
 * line in `_pending` between calls to feed, which cuts each chunk at its terminators and decodes
 * whole lines; finish then hands out what is left. Failures pass through fail, which drops the
 * held bytes and marks the reader, so that checkUsable rejects later calls to either.
 */
#include "qv_ipc/src/line_framing.h"

#include <QStringDecoder>

namespace qv_ipc {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

} // namespace

QByteArray lineToBytes(const QString& line)
{
    // The line is not searched for breaks: a line feed inside it would reach the other end as two
    // lines.
    QByteArray bytes = line.toUtf8();
    bytes.append(kLineFeed);
    return bytes;
}

void LineReader::checkUsable() const
{
    if (_failed) {
        throw LineFramingError(QStringLiteral("qv_ipc: the line stream already failed"));
    }
}

void LineReader::fail(const char* message)
{
    _failed = true;
    _pending.clear();
    _pending.squeeze();
    throw LineFramingError(QString::fromLatin1(message));
}

QString LineReader::decode(QByteArrayView bytes)
{
    // A fresh decoder per line: strict, and a byte order mark is kept as text
    // rather than silently dropped.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The conversion happens while the QString is built, so hasError means something only after
    // this statement.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        fail(kMalformedUtf8Message);
    }
    return text;
}

void LineReader::feed(QByteArrayView chunk, QStringList& lines)
{
    checkUsable();
    qsizetype start = 0;
    // "\r" may have ended the previous chunk, its line already delivered. A line feed at the front
    // then belongs to that terminator and is skipped. An empty chunk leaves the flag set for the
    // next one.
    if (_afterCarriageReturn && !chunk.isEmpty()) {
        _afterCarriageReturn = false;
        if (chunk.front() == kLineFeed) {
            start = 1;
        }
    }
    // Terminator bytes never occur inside a multi-byte UTF-8 sequence, so the
    // bytes are split first and each whole line decoded on its own.
    for (qsizetype i = start; i < chunk.size(); ++i) {
        const char byte = chunk[i];
        if (byte != kLineFeed && byte != kCarriageReturn) {
            continue;
        }
        const QByteArrayView piece = chunk.sliced(start, i - start);
        // Checked before anything is joined. With a cap of 10 and 6 bytes held, a piece of 4
        // passes and one of 5 fails; the terminator is not counted.
        if (_pending.size() + piece.size() > _maxLineBytes) {
            fail(kLineTooLongMessage);
        }
        // A line that lies wholly within the chunk is decoded in place, without a copy.
        if (_pending.isEmpty()) {
            lines.append(decode(piece));
        } else {
            _pending.append(piece);
            lines.append(decode(_pending));
            _pending.clear();
        }
        if (byte == kCarriageReturn) {
            // The next byte is not here yet, so the flag carries the question over to the next
            // call.
            if (i + 1 == chunk.size()) {
                _afterCarriageReturn = true;
            } else if (chunk[i + 1] == kLineFeed) {
                ++i;
            }
        }
        start = i + 1;
    }
    const QByteArrayView rest = chunk.sliced(start);
    // The unfinished tail is held to the cap too, otherwise a peer that sends no terminator could
    // grow `_pending` without end.
    if (_pending.size() + rest.size() > _maxLineBytes) {
        fail(kLineTooLongMessage);
    }
    _pending.append(rest);
}

std::optional<QString> LineReader::finish()
{
    checkUsable();
    _afterCarriageReturn = false;
    // A stream that ends with a terminator has nothing left over and yields no extra empty line.
    if (_pending.isEmpty()) {
        return std::nullopt;
    }
    QString last = decode(_pending);
    _pending.clear();
    return last;
}

QStringList linesFromBytes(const QList<QByteArray>& chunks, qsizetype maxLineBytes)
{
    LineReader reader(maxLineBytes);
    QStringList lines;
    // The chunks "a\r" and "\nb" give "a" and "b": the line feed is skipped at the start of the
    // second, and finish supplies the "b".
    for (const QByteArray& chunk : chunks) {
        reader.feed(chunk, lines);
    }
    if (std::optional<QString> last = reader.finish()) {
        lines.append(*last);
    }
    return lines;
}

} // namespace qv_ipc
