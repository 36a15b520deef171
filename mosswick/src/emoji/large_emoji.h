#pragma once

#include <QString>

namespace mosswick {

// Whether a message is only one to three emoji (blanks between them allowed), which
// a bubble shows large instead of as markdown.
[[nodiscard]] bool isJumboEmojiText(const QString& text);

// The font size of such a message: 56 for one grapheme, 44 for two, 36 for three or
// more, counting the blanks between emoji as graphemes too.
[[nodiscard]] double jumboEmojiFontSize(const QString& text);

} // namespace mosswick
