#pragma once

#include <QString>
#include <QStringView>

namespace garnock {

// Korean text as key strokes of the two-set keyboard, where every key gives one
// compatibility jamo (U+3131..U+3163).
class Hangul final
{
public:
    Hangul() = delete;

    // Precomposed syllables (U+AC00..U+D7A3) become the jamo of their keys, compound
    // vowels and tails split into their two keys; everything else is copied.
    [[nodiscard]] static QString decompose(QStringView text);

    // Runs of jamo become syllables the way a two-set input method assembles them;
    // what is no jamo ends the syllable and is copied.
    [[nodiscard]] static QString compose(QStringView text);
};

} // namespace garnock
