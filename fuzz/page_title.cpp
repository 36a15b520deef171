// The page-title reader on arbitrary page text: no crash, and a title that is
// found is not empty, has no blank at either end and no white space other than
// single blanks.
#include "app/services/page_title.h"
#include "app/models/text_rules.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QString> title = app::PageTitle::extractHtmlTitle(html);
    if (!title) {
        return 0;
    }
    if (title->isEmpty() || title->startsWith(u' ') || title->endsWith(u' ') || title->contains(u"  ")) {
        std::abort();
    }
    for (const QChar c : *title) {
        if (c != u' ' && app::isEcmaSpace(c)) {
            std::abort();
        }
    }
    return 0;
}
