// The companion link's line splitter on any bytes, cut into reads at places the
// input chooses: the lines never depend on where the reads end, hold no line
// terminator, never exceed the cap, and a stream fails the same way however it
// is cut.
#include "qv_ipc/src/line_framing.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

constexpr qsizetype kCap = 512;

struct Outcome
{
    QStringList lines;
    bool failed = false;
};

Outcome run(const QByteArray& stream, qsizetype step)
{
    qv_ipc::LineReader reader(kCap);
    Outcome outcome;
    try {
        for (qsizetype at = 0; at < stream.size(); at += step) {
            reader.feed(stream.mid(at, step), outcome.lines);
            if (reader.pendingBytes() > kCap) {
                std::abort();
            }
        }
        if (std::optional<QString> last = reader.finish()) {
            outcome.lines.append(*last);
        }
    } catch (const qv_ipc::LineFramingError&) {
        outcome.failed = true;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const qsizetype step = 1 + data[0] % 17;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const Outcome whole = run(stream, qMax<qsizetype>(stream.size(), 1));
    const Outcome cut = run(stream, step);
    if (whole.failed != cut.failed) {
        std::abort();
    }
    // A failing stream may deliver fewer lines when cut, never other ones.
    if (!whole.failed && whole.lines != cut.lines) {
        std::abort();
    }
    for (const QString& line : cut.lines) {
        if (line.contains(u'\n') || line.contains(u'\r') || line.toUtf8().size() > kCap) {
            std::abort();
        }
    }
    return 0;
}
