// Texts the composer sends to the spell checker: any UTF-16 units, lone
// surrogates included (odd-sized input is read as UTF-8 instead). Every range
// found must lie inside the text, in ascending order without overlap, and a
// suggestion for it must be a non-empty text.
#include "plugins/dorrivel/win_spell_checker.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static dorrivel::WinSpellChecker checker(QString::fromLatin1(dorrivel::kDefaultDictionaryFolder));
    const QString text = size % 2 == 0
                             ? QString(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2))
                             : QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::int32_t previousEnd = 0;
    for (const dorrivel::SpellRange& range : checker.checkSpelling(text, QStringLiteral("en"))) {
        if (range.start < previousEnd || range.end <= range.start || range.end > text.size()) {
            std::abort();
        }
        previousEnd = range.end;
    }
    if (!text.isEmpty()) {
        for (const QString& suggestion :
             checker.suggestSpelling(text, 0, static_cast<std::int32_t>(qMin<qsizetype>(text.size(), 24)), QString())) {
            if (suggestion.isEmpty()) {
                std::abort();
            }
        }
    }
    return 0;
}
