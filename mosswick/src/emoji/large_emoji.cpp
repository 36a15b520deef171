/*
 * Splits a message into graphemes, the characters as a reader sees them, to decide whether it is
 * drawn large and at which size. A flag or family built from several code points therefore counts
 * once. The size function does not look at what the graphemes are, so its result only has meaning
 * for text that isJumboEmojiText accepted.
 */
#include "mosswick/src/emoji/large_emoji.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace mosswick {

namespace {

constexpr int kMaxJumboEmoji = 3;

bool inEmojiRange(char32_t c)
{
    struct Range
    {
        char32_t first;
        char32_t last;
    };
    // Symbols, pictographs, regional indicators (flags), dingbats, arrows, shapes, and
    // the game tiles and cards; skin-tone modifiers fall in the first range.
    static constexpr Range kRanges[] = {
        {0x1F300, 0x1FAFF}, {0x2600, 0x27BF}, {0x1F1E6, 0x1F1FF}, {0x2300, 0x23FF}, {0x2B00, 0x2BFF},
        {0x2900, 0x297F},   {0x25A0, 0x25FF}, {0x1F000, 0x1F02F}, {0x1F0A0, 0x1F0FF},
    };
    static constexpr char32_t kSingles[] = {0x2122, 0x2139, 0x231A, 0x231B, 0x2934, 0x2935, 0x3030, 0x303D, 0x3297,
                                            0x3299};
    for (const Range& range : kRanges) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    for (const char32_t single : kSingles) {
        if (c == single) {
            return true;
        }
    }
    return false;
}

// Variation selector 16, the zero-width joiner and tag characters join emoji
// without being emoji themselves.
bool isJoiner(char32_t c)
{
    return c == 0xFE0F || c == 0x200D || (c >= 0xE0020 && c <= 0xE007F);
}

// Every code point must be an emoji or a joiner, and at least one must be an emoji. U+2764 U+FE0F
// passes: the heart lies in 0x2600 to 0x27BF and the selector is skipped. A selector alone gives
// false.
bool isEmojiGrapheme(QStringView grapheme)
{
    bool emoji = false;
    for (const char32_t c : grapheme.toUcs4()) {
        if (isJoiner(c)) {
            continue;
        }
        if (!inEmojiRange(c)) {
            return false;
        }
        emoji = true;
    }
    return emoji;
}

// The views point into the text, so the string must outlive the list; both callers keep the
// trimmed copy in a local.
QList<QStringView> graphemesOf(const QString& text)
{
    QList<QStringView> graphemes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary returns -1 past the end, which stops the loop.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        graphemes.append(QStringView(text).mid(start, end - start));
        start = end;
    }
    return graphemes;
}

} // namespace

bool isJumboEmojiText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    int emoji = 0;
    for (const QStringView grapheme : graphemesOf(trimmed)) {
        if (grapheme.trimmed().isEmpty()) {
            continue;
        }
        // The count rises only for an emoji grapheme, and the fourth one ends the scan.
        if (!isEmojiGrapheme(grapheme) || ++emoji > kMaxJumboEmoji) {
            return false;
        }
    }
    return emoji > 0;
}

double jumboEmojiFontSize(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype count = trimmed.isEmpty() ? 0 : graphemesOf(trimmed).size();
    if (count <= 1) {
        return 56;
    }
    return count == 2 ? 44 : 36;
}

} // namespace mosswick
