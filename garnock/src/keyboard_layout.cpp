/*
 * Holds each layout as rows of code points in which a position stands for a physical key, and
 * looks up characters by position and positions by character. The rows are decoded once, at
 * construction, and a miss is reported as -1 or U+0000 instead of failing. The built-in layouts
 * are made on first use and then shared by reference; only their list hands out copies.
 */
#include "garnock/src/keyboard_layout.h"

#include <utility>

namespace garnock {

namespace {

// Lone surrogates stay as they are, so that a row's positions follow its text.
std::u32string codePoints(const QString& text)
{
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // A pair takes one position, so a character after a leading pair sits at 1, not 2.
            out.push_back(QChar::surrogateToUcs4(ch, text.at(i + 1)));
            ++i;
        } else {
            out.push_back(ch.unicode());
        }
    }
    return out;
}

qsizetype indexIn(const std::u32string& row, char32_t codePoint)
{
    if (codePoint == 0) {
        return -1;
    }
    const auto pos = row.find(codePoint);
    return pos == std::u32string::npos ? -1 : static_cast<qsizetype>(pos);
}

char32_t keyAt(const std::u32string& row, qsizetype position)
{
    // A missed search may be passed on as it is: -1 gives U+0000.
    return position >= 0 && static_cast<std::size_t>(position) < row.size() ? row[static_cast<std::size_t>(position)]
                                                                            : U'\0';
}

// Both Russian layouts type the same letters; they differ in the shifted number row.
const char16_t kRussianBaseKeys[] = u"ё1234567890-=йцукенгшщзхъ\\фывапролджэячсмитьбю.";

} // namespace

// The last two rows are decoded from the members, since the parameters have been moved from by
// then. This works because _baseKeys and _shiftKeys are declared before _base and _shift.
KeyboardLayout::KeyboardLayout(QString id, QString language, QString displayName, QString script, QString baseKeys,
                               QString shiftKeys)
    : _id(std::move(id)), _language(std::move(language)), _displayName(std::move(displayName)),
      _script(std::move(script)), _baseKeys(std::move(baseKeys)), _shiftKeys(std::move(shiftKeys)),
      _base(codePoints(_baseKeys)), _shift(codePoints(_shiftKeys))
{}

qsizetype KeyboardLayout::baseIndexOf(char32_t codePoint) const noexcept
{
    return indexIn(_base, codePoint);
}

qsizetype KeyboardLayout::shiftIndexOf(char32_t codePoint) const noexcept
{
    return indexIn(_shift, codePoint);
}

char32_t KeyboardLayout::baseKeyAt(qsizetype position) const noexcept
{
    return keyAt(_base, position);
}

char32_t KeyboardLayout::shiftKeyAt(qsizetype position) const noexcept
{
    return keyAt(_shift, position);
}

// Rows must stay aligned with those of the other layouts: position 16 is r here and к in the
// Russian ones. A key added or dropped in one row shifts each key after it.
const KeyboardLayout& KeyboardLayout::en()
{
    static const KeyboardLayout layout(QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("English (US)"),
                                       kScriptLatin, QStringLiteral("`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./"),
                                       QStringLiteral("~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?"));
    return layout;
}

const KeyboardLayout& KeyboardLayout::ruMac()
{
    static const KeyboardLayout layout(
        QStringLiteral("ru-mac"), QStringLiteral("ru"), QStringLiteral("Russian (ЙЦУКЕН, Apple)"), kScriptCyrillic,
        QString::fromUtf16(kRussianBaseKeys), QStringLiteral("Ё!\"№%:,.;()_+ЙЦУКЕНГШЩЗХЪ/ФЫВАПРОЛДЖЭЯЧСМИТЬБЮ,"));
    return layout;
}

// Shift with 4 to 8 gives ; % : ? * here, but % : , . ; in ru-mac.
const KeyboardLayout& KeyboardLayout::ru()
{
    static const KeyboardLayout layout(
        QStringLiteral("ru"), QStringLiteral("ru"), QStringLiteral("Russian (ЙЦУКЕН, Windows-PC)"), kScriptCyrillic,
        QString::fromUtf16(kRussianBaseKeys), QStringLiteral("Ё!\"№;%:?*()_+ЙЦУКЕНГШЩЗХЪ/ФЫВАПРОЛДЖЭЯЧСМИТЬБЮ,"));
    return layout;
}

QList<KeyboardLayout> KeyboardLayout::applicationLayouts()
{
    return {en(), ruMac(), ru()};
}

} // namespace garnock
