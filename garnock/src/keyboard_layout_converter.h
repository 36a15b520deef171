#pragma once

#include "garnock/src/keyboard_layout.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace garnock {

struct KeyboardLayoutConversion
{
    QString text;
    // The layout the text was typed in, and the one it was meant for.
    KeyboardLayout source;
    KeyboardLayout target;
};

// Repairs text typed with the wrong layout active: each character becomes the one of
// the same physical key in another layout. The order of the layouts decides every tie.
class KeyboardLayoutConverter final
{
public:
    explicit KeyboardLayoutConverter(QList<KeyboardLayout> layouts);

    [[nodiscard]] const QList<KeyboardLayout>& layouts() const noexcept { return _layouts; }

    // Finds from the text itself which layout it was typed in and which was meant.
    // None for empty text, fewer than two layouts, no evidence of any layout, or when
    // no conversion would change the text.
    [[nodiscard]] std::optional<KeyboardLayoutConversion> autoConvert(QStringView text) const;

    // Key by key; Hangul is split into key jamo before and assembled after.
    [[nodiscard]] static QString convert(QStringView text, const KeyboardLayout& from, const KeyboardLayout& to);

    // One of the nine script names, or none (digits, punctuation, white space,
    // symbols, letters of other scripts).
    [[nodiscard]] static std::optional<QLatin1String> scriptOfRune(char32_t codePoint);

private:
    [[nodiscard]] QList<int> hitCounts(QStringView text) const;
    [[nodiscard]] bool isDistinctiveShiftSymbol(char32_t codePoint, qsizetype layout) const;
    [[nodiscard]] std::optional<qsizetype> bestOfScript(QLatin1String script, const QList<int>& hits) const;
    [[nodiscard]] std::optional<KeyboardLayoutConversion> invertMixed(QStringView text, const QList<int>& hits) const;

    QList<KeyboardLayout> _layouts;
};

} // namespace garnock
