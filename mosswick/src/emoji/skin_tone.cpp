#include "mosswick/src/emoji/skin_tone.h"

#include "mosswick/src/emoji/emoji_catalogue.h"

#include <QStringView>

namespace mosswick {
namespace {

constexpr char32_t kFirstModifier = 0x1F3FB;
constexpr char32_t kLastModifier = 0x1F3FF;

bool containsModifier(const QString& emoji)
{
    for (const char32_t point : QStringView(emoji).toUcs4()) {
        if (point >= kFirstModifier && point <= kLastModifier) {
            return true;
        }
    }
    return false;
}

} // namespace

QString skinToneModifier(SkinTone tone)
{
    if (tone == SkinTone::none) {
        return {};
    }
    const char32_t point = kFirstModifier + static_cast<char32_t>(static_cast<int>(tone) - 1);
    return QString::fromUcs4(&point, 1);
}

QString applySkinTone(const QString& emoji, SkinTone tone)
{
    if (tone == SkinTone::none || containsModifier(emoji)) {
        return emoji;
    }
    // Inserting one modifier after the first two code units misses emoji of a single
    // unit (U+270B), puts it behind the selector of keyed ones (U+261D U+FE0F) and tones
    // only the first person of a pair; the catalogue's own toned forms get all of these right.
    if (const auto listed = catalogueToneForm(emoji, static_cast<int>(tone) - 1)) {
        return *listed;
    }
    if (emoji.size() < 2) {
        return emoji;
    }
    return emoji.left(2) + skinToneModifier(tone) + emoji.mid(2);
}

} // namespace mosswick
