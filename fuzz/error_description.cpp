// Error descriptions on arbitrary server answers and failure texts: shortening
// keeps its line and character caps and never leaves a stack frame, and an HTTP
// answer's two texts keep their shapes and bounds.
#include "mosswick/src/error_description.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkShortened(const QString& text, int maxChars, int maxLines)
{
    const QString out = mosswick::sanitizeErrorDetail(text, maxChars, maxLines);
    // The cap plus the one ellipsis character.
    require(out.size() <= maxChars + 1);
    require(out.count(u'\n') + 1 <= maxLines || out.isEmpty());
    require(!out.contains(QStringLiteral("\n\n")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int status = 100 + (data[0] % 5) * 100 + data[1] % 100;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    checkShortened(text, mosswick::kDetailMaxChars, mosswick::kDetailMaxLines);
    checkShortened(text, 40, 2);

    const auto d = mosswick::describeHttpResponse(status, text, QStringLiteral("text/plain"));
    const QString head = QStringLiteral("HTTP ") + QString::number(status);
    require(d.text.startsWith(head));
    require(d.raw.startsWith(head + QStringLiteral("\ntext/plain")) || d.raw == head + QStringLiteral("\ntext/plain"));
    require(d.raw.size() <= head.size() + 12 + mosswick::kHttpRawBodyMaxChars + 1);
    if (!mosswick::looksLikeHtml(text.trimmed())) {
        require(d.text.size() <= mosswick::kHttpTextMaxChars + 1);
    }
    if (const auto title = mosswick::htmlTitle(text)) {
        require(!title->isEmpty());
    }
    return 0;
}
