/*
 * Detects the layout a text was typed in and retypes it in another by finding each character's key
 * position and reading the same position of the target. Every layout is first scored by the
 * characters it could have given. A text that mixes Latin with one other script is cut into runs,
 * and each run is turned the opposite way. Otherwise the text goes from the best-scoring layout to
 * the first layout of another script that changes it. Hangul is taken apart into jamo before the
 * mapping and put together again after it.
 */
#include "garnock/src/keyboard_layout_converter.h"

#include "garnock/src/hangul.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace garnock {

namespace {

struct ScriptRange
{
    char32_t first;
    char32_t last;
    QLatin1String script;
};

// Tested in this order; both ends included.
constexpr std::array<ScriptRange, 16> kScriptRanges{{
    {0x0041, 0x005A, kScriptLatin},
    {0x0061, 0x007A, kScriptLatin},
    {0x0400, 0x04FF, kScriptCyrillic},
    {0x0500, 0x052F, kScriptCyrillic},
    {0x05D0, 0x05F2, kScriptHebrew},
    {0x0370, 0x03FF, kScriptGreek},
    {0x1F00, 0x1FFF, kScriptGreek},
    {0x0E01, 0x0E5B, kScriptThai},
    {0x0530, 0x058F, kScriptArmenian},
    {0x10A0, 0x10FF, kScriptGeorgian},
    {0x1C90, 0x1CBF, kScriptGeorgian},
    {0x0620, 0x065F, kScriptArabic},
    {0x066E, 0x06D3, kScriptArabic},
    {0xAC00, 0xD7A3, kScriptHangul},
    {0x3131, 0x3163, kScriptHangul},
    {0x1100, 0x11FF, kScriptHangul},
}};

// Calls f(codePoint, units) for each code point; a lone surrogate is a code point of
// its own, so that copying the units keeps the text as it was.
template <typename F> void forEachCodePoint(QStringView text, F&& f)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            f(QChar::surrogateToUcs4(ch, text[i + 1]), text.sliced(i, 2));
            ++i;
        } else {
            f(char32_t{ch.unicode()}, text.sliced(i, 1));
        }
    }
}

void appendCodePoint(QString& out, char32_t codePoint)
{
    if (QChar::requiresSurrogates(codePoint)) {
        out += QChar(QChar::highSurrogate(codePoint));
        out += QChar(QChar::lowSurrogate(codePoint));
    } else {
        out += QChar(static_cast<char16_t>(codePoint));
    }
}

// ECMAScript's white space and line terminators together with Unicode's White_Space.
bool isWhiteSpace(char32_t codePoint)
{
    return QChar::isSpace(codePoint) || codePoint == 0xFEFF;
}

// UTF-16 length of the longest prefix made only of white space and characters on the
// layout's keys.
qsizetype pendingCut(QStringView text, const KeyboardLayout& layout)
{
    qsizetype cut = 0;
    bool stopped = false;
    // The walk can't be ended early, so the flag makes the calls after the first misfit do
    // nothing. Without it, fitting characters beyond the gap would lengthen the cut.
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        if (stopped) {
            return;
        }
        if (!isWhiteSpace(c) && !layout.hasKey(c)) {
            stopped = true;
            return;
        }
        cut += units.size();
    });
    return cut;
}

} // namespace

KeyboardLayoutConverter::KeyboardLayoutConverter(QList<KeyboardLayout> layouts) : _layouts(std::move(layouts))
{}

// Digits, punctuation and white space have no script, and neither do accented Latin letters such
// as é, which lie outside A to Z.
std::optional<QLatin1String> KeyboardLayoutConverter::scriptOfRune(char32_t codePoint)
{
    for (const ScriptRange& range : kScriptRanges) {
        if (codePoint >= range.first && codePoint <= range.last) {
            return range.script;
        }
    }
    return std::nullopt;
}

QString KeyboardLayoutConverter::convert(QStringView text, const KeyboardLayout& from, const KeyboardLayout& to)
{
    if (from == to || text.isEmpty()) {
        return text.toString();
    }
    const QString keys = from.script() == kScriptHangul ? Hangul::decompose(text) : text.toString();
    QString out;
    out.reserve(keys.size());
    forEachCodePoint(keys, [&](char32_t c, QStringView units) {
        bool shifted = false;
        // The unshifted row is searched first, so a character on both rows counts as typed without
        // Shift.
        qsizetype i = from.baseIndexOf(c);
        if (i < 0) {
            i = from.shiftIndexOf(c);
            shifted = i >= 0;
        }
        if (i >= 0 && i < to.keyCount()) {
            // From en to ru, "," becomes "б" and the shifted "?" becomes ",", but "/" stays, since
            // its key gives only another symbol, ".".
            const char32_t d = shifted ? to.shiftKeyAt(i) : to.baseKeyAt(i);
            // Unshifted digits and symbols that map to symbols stay as typed.
            if (d != 0 && (shifted || scriptOfRune(c) || scriptOfRune(d))) {
                appendCodePoint(out, d);
                return;
            }
        }
        out += units;
    });
    return to.script() == kScriptHangul ? Hangul::compose(out) : out;
}

// Between ru-mac and ru, "?" and "*" point to ru, while ";" is shifted on both and so tells
// nothing. Layouts of another script are not compared, so one symbol can still count for en and ru
// at once.
bool KeyboardLayoutConverter::isDistinctiveShiftSymbol(char32_t codePoint, qsizetype layout) const
{
    const QString& script = _layouts[layout].script();
    for (qsizetype other = 0; other < _layouts.size(); ++other) {
        if (other != layout && _layouts[other].script() == script && _layouts[other].shiftIndexOf(codePoint) >= 0) {
            return false;
        }
    }
    return true;
}

QList<int> KeyboardLayoutConverter::hitCounts(QStringView text) const
{
    // With en, ru-mac and ru, "привет?" gives 1, 6 and 7: the letters count for both Russian
    // layouts, the "?" for en and ru.
    QList<int> hits(_layouts.size(), 0);
    forEachCodePoint(text, [&](char32_t c, QStringView) {
        const auto script = scriptOfRune(c);
        for (qsizetype li = 0; li < _layouts.size(); ++li) {
            const KeyboardLayout& layout = _layouts[li];
            if (!script) {
                if (layout.shiftIndexOf(c) >= 0 && isDistinctiveShiftSymbol(c, li)) {
                    ++hits[li];
                }
            } else if (layout.hasKey(c) || (*script == kScriptHangul && layout.script() == kScriptHangul)) {
                // Syllables are on no key, yet they are plainly typed in a Hangul layout.
                ++hits[li];
            }
        }
    });
    return hits;
}

std::optional<qsizetype> KeyboardLayoutConverter::bestOfScript(QLatin1String script, const QList<int>& hits) const
{
    std::optional<qsizetype> best;
    // Starting below zero lets a layout without hits be chosen, so none comes back only when no
    // layout has the script. On a tie the first stays.
    int bestHits = -1;
    for (qsizetype li = 0; li < _layouts.size(); ++li) {
        if (_layouts[li].script() == script && hits[li] > bestHits) {
            best = li;
            bestHits = hits[li];
        }
    }
    return best;
}

std::optional<KeyboardLayoutConversion> KeyboardLayoutConverter::invertMixed(QStringView text,
                                                                             const QList<int>& hits) const
{
    bool sawLatin = false;
    std::optional<QLatin1String> otherScript;
    bool twoOthers = false;
    forEachCodePoint(text, [&](char32_t c, QStringView) {
        const auto script = scriptOfRune(c);
        if (!script) {
            return;
        }
        if (*script == kScriptLatin) {
            sawLatin = true;
        } else if (!otherScript) {
            otherScript = script;
        } else if (*otherScript != *script) {
            twoOthers = true;
        }
    });
    // Both sides must be present, and a third script leaves no clear opposite for a run. The
    // caller then converts the text as a whole.
    if (twoOthers || !sawLatin || !otherScript) {
        return std::nullopt;
    }
    const auto latin = bestOfScript(kScriptLatin, hits);
    const auto other = bestOfScript(*otherScript, hits);
    if (!latin || !other) {
        return std::nullopt;
    }

    struct Run
    {
        bool latin;
        QString text;
    };
    QList<Run> runs;
    QString prefix;
    // Characters of no script wait here until the next letter shows which run they belong to.
    QString pending;
    forEachCodePoint(text, [&](char32_t c, QStringView units) {
        const auto script = scriptOfRune(c);
        if (!script) {
            (runs.isEmpty() ? prefix : pending) += units;
            return;
        }
        const bool latinSide = *script == kScriptLatin;
        if (!runs.isEmpty() && runs.last().latin == latinSide) {
            runs.last().text += pending;
            pending.clear();
            runs.last().text += units;
            return;
        }
        Run next{latinSide, {}};
        if (!runs.isEmpty() && !pending.isEmpty()) {
            // Spaces and punctuation between the runs stay with the earlier run as far
            // as its layout has them on its keys.
            const qsizetype cut = pendingCut(pending, _layouts[runs.last().latin ? *latin : *other]);
            // After a Latin run in en, " №" is cut after the space: № is on no key of en, so it
            // opens the next run.
            runs.last().text += pending.first(cut);
            next.text = pending.sliced(cut);
            pending.clear();
        }
        if (runs.isEmpty()) {
            next.text = std::exchange(prefix, {});
        }
        next.text += units;
        runs.append(std::move(next));
    });
    // Both scripts were seen above, so there are at least two runs and last() is valid.
    runs.last().text += pending;

    QString joined;
    for (const Run& run : std::as_const(runs)) {
        joined += run.latin ? convert(run.text, _layouts[*latin], _layouts[*other])
                            : convert(run.text, _layouts[*other], _layouts[*latin]);
    }
    if (joined == text) {
        return std::nullopt;
    }
    // One text is turned both ways, but the result has room for one pair, so the last run names
    // it: "ghbdtn руддщ" becomes "привет hello", reported as ru-mac to en.
    const bool lastLatin = runs.last().latin;
    return KeyboardLayoutConversion{std::move(joined), _layouts[lastLatin ? *latin : *other],
                                    _layouts[lastLatin ? *other : *latin]};
}

std::optional<KeyboardLayoutConversion> KeyboardLayoutConverter::autoConvert(QStringView text) const
{
    // With fewer than two layouts there is nothing to convert to; the test also keeps the search
    // for the maximum off an empty list.
    if (text.isEmpty() || _layouts.size() < 2) {
        return std::nullopt;
    }
    const QList<int> hits = hitCounts(text);
    if (auto mixed = invertMixed(text, hits)) {
        return mixed;
    }

    // max_element keeps the first of equal counts.
    const qsizetype source = std::max_element(hits.cbegin(), hits.cend()) - hits.cbegin();
    if (hits[source] <= 0) {
        return std::nullopt;
    }
    // Layouts of the source's own script are left out, so ru-mac is never turned into ru.
    QList<qsizetype> candidates;
    for (qsizetype li = 0; li < _layouts.size(); ++li) {
        if (_layouts[li].script() != _layouts[source].script()) {
            candidates.append(li);
        }
    }
    // Equal counts keep the order of the list: "ghbdtn" scores 6, 0, 0, so ru-mac is tried before
    // ru.
    std::stable_sort(candidates.begin(), candidates.end(), [&](qsizetype a, qsizetype b) { return hits[a] > hits[b]; });
    for (const qsizetype candidate : std::as_const(candidates)) {
        QString result = convert(text, _layouts[source], _layouts[candidate]);
        if (result != text) {
            return KeyboardLayoutConversion{std::move(result), _layouts[source], _layouts[candidate]};
        }
    }
    return std::nullopt;
}

} // namespace garnock
