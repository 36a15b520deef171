/*
 * Converts between Korean syllables and the jamo of single key strokes by arithmetic on the
 * positions of three ordered tables. Decomposing divides a syllable's offset into lead, vowel and
 * tail positions, then splits compounds through the pair tables. Composing hands each jamo to a
 * small state machine that holds the open syllable and writes it out once the next jamo can't join
 * it. The end of the text closes nothing by itself, so composing has to finish with a flush.
 */
#include "garnock/src/hangul.h"

#include <array>
#include <cstddef>
#include <optional>

namespace garnock {

namespace {

// The orders of the Unicode syllable algorithm, in compatibility jamo.
constexpr std::u16string_view kLeads = u"ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ";
constexpr std::u16string_view kVowels = u"ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ";
// Index 0, the empty tail, is not listed: a tail's index is its position here plus one.
constexpr std::u16string_view kTails = u"ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ";

struct JamoPair
{
    char16_t first;
    char16_t second;
    char16_t compound;
};

constexpr std::array<JamoPair, 7> kVowelPairs{{
    {u'ㅗ', u'ㅏ', u'ㅘ'},
    {u'ㅗ', u'ㅐ', u'ㅙ'},
    {u'ㅗ', u'ㅣ', u'ㅚ'},
    {u'ㅜ', u'ㅓ', u'ㅝ'},
    {u'ㅜ', u'ㅔ', u'ㅞ'},
    {u'ㅜ', u'ㅣ', u'ㅟ'},
    {u'ㅡ', u'ㅣ', u'ㅢ'},
}};

// Doubled tails such as ㄲ and ㅆ are not listed: they count as one key, so decomposing leaves them
// whole and two ㅅ in a row don't join.
constexpr std::array<JamoPair, 11> kTailPairs{{
    {u'ㄱ', u'ㅅ', u'ㄳ'},
    {u'ㄴ', u'ㅈ', u'ㄵ'},
    {u'ㄴ', u'ㅎ', u'ㄶ'},
    {u'ㄹ', u'ㄱ', u'ㄺ'},
    {u'ㄹ', u'ㅁ', u'ㄻ'},
    {u'ㄹ', u'ㅂ', u'ㄼ'},
    {u'ㄹ', u'ㅅ', u'ㄽ'},
    {u'ㄹ', u'ㅌ', u'ㄾ'},
    {u'ㄹ', u'ㅍ', u'ㄿ'},
    {u'ㄹ', u'ㅎ', u'ㅀ'},
    {u'ㅂ', u'ㅅ', u'ㅄ'},
}};

constexpr char16_t kSyllableBase = 0xAC00;
constexpr char16_t kSyllableLast = 0xD7A3;
constexpr int kLeadStride = 588; // 21 vowels x 28 tails
constexpr int kVowelStride = 28;

// -1 when absent. Every jamo is a single UTF-16 unit; 0 (an empty slot) is in no table.
[[nodiscard]] int indexIn(std::u16string_view table, char16_t jamo)
{
    if (jamo == 0) {
        return -1;
    }
    const auto pos = table.find(jamo);
    return pos == std::u16string_view::npos ? -1 : static_cast<int>(pos);
}

template <std::size_t N>
[[nodiscard]] std::optional<char16_t> joined(const std::array<JamoPair, N>& pairs, char16_t first, char16_t second)
{
    for (const JamoPair& pair : pairs) {
        if (pair.first == first && pair.second == second) {
            return pair.compound;
        }
    }
    return std::nullopt;
}

template <std::size_t N> [[nodiscard]] const JamoPair* splitOf(const std::array<JamoPair, N>& pairs, char16_t compound)
{
    for (const JamoPair& pair : pairs) {
        if (pair.compound == compound) {
            return &pair;
        }
    }
    return nullptr;
}

template <std::size_t N> void appendSplit(QString& out, const std::array<JamoPair, N>& pairs, char16_t jamo)
{
    if (const JamoPair* pair = splitOf(pairs, jamo)) {
        out += QChar(pair->first);
        out += QChar(pair->second);
    } else {
        out += QChar(jamo);
    }
}

[[nodiscard]] bool isLead(char16_t q)
{
    return indexIn(kLeads, q) >= 0;
}
[[nodiscard]] bool isVowel(char16_t q)
{
    return indexIn(kVowels, q) >= 0;
}
[[nodiscard]] bool isTail(char16_t q)
{
    return indexIn(kTails, q) >= 0;
}

// The three slots of the syllable being typed; 0 = empty.
class Composer final
{
public:
    explicit Composer(QString& out) : _out(out) {}

    void consonant(char16_t q)
    {
        // A tail needs both a lead and a vowel before it. Without them the slots are written out
        // and the consonant starts anew, so ㄱ ㄱ stays two loose jamo.
        if (_lead == 0 || _vowel == 0) {
            flush();
            _lead = q;
        } else if (_tail == 0) {
            if (isTail(q)) {
                _tail = q;
            } else {
                // ㄸ, ㅃ and ㅉ are not among the tails, so they open the next syllable.
                flush();
                _lead = q;
            }
        } else if (const auto compound = joined(kTailPairs, _tail, q)) {
            _tail = *compound;
        } else {
            flush();
            _lead = q;
        }
    }

    void vowel(char16_t q)
    {
        if (_lead != 0 && _vowel == 0) {
            _vowel = q;
        } else if (_lead != 0 && _tail != 0) {
            // The tail moves on to start the next syllable; a compound tail gives up its
            // second part only.
            char16_t next = _tail;
            // ㄱㅏㅂㅅ has the tail ㅄ; a following ㅣ leaves ㅂ behind and takes ㅅ along, giving 갑시. The
            // shortened tail has to be stored before the flush, which writes and empties all three
            // slots.
            if (const JamoPair* pair = splitOf(kTailPairs, _tail)) {
                _tail = pair->first;
                next = pair->second;
            } else {
                _tail = 0;
            }
            flush();
            _lead = next;
            _vowel = q;
        } else if (const auto compound = joined(kVowelPairs, _vowel, q)) {
            // No lead is needed here: loose ㅗ and ㅏ join to ㅘ as well.
            _vowel = *compound;
        } else {
            flush();
            _vowel = q;
        }
    }

    void flush()
    {
        const int lead = indexIn(kLeads, _lead);
        const int vowel = indexIn(kVowels, _vowel);
        if (lead >= 0 && vowel >= 0) {
            const int tail = _tail == 0 ? 0 : indexIn(kTails, _tail) + 1;
            // 한 has lead 18, vowel 0 and tail 4: 0xAC00 + 18 * 588 + 4 = 0xD55C.
            _out += QChar(static_cast<char16_t>(kSyllableBase + lead * kLeadStride + vowel * kVowelStride + tail));
        } else {
            // Jamo that form no syllable are written one by one. This also covers a compound tail
            // such as ㄳ in the lead slot, which is missing from the leads and gives -1.
            for (const char16_t slot : {_lead, _vowel, _tail}) {
                if (slot != 0) {
                    _out += QChar(slot);
                }
            }
        }
        _lead = _vowel = _tail = 0;
    }

private:
    QString& _out;
    char16_t _lead = 0;
    char16_t _vowel = 0;
    char16_t _tail = 0;
};

} // namespace

QString Hangul::decompose(QStringView text)
{
    QString out;
    // A syllable can give up to five jamo, so this is an estimate and not a limit.
    out.reserve(text.size() * 3);
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit < kSyllableBase || unit > kSyllableLast) {
            out += ch;
            continue;
        }
        // 값 is 18 places after the first syllable: lead 0, vowel 0 and tail 18, which is ㅄ, so the
        // keys are ㄱㅏㅂㅅ.
        const int s = unit - kSyllableBase;
        const int tail = s % kVowelStride;
        out += QChar(kLeads[static_cast<std::size_t>(s / kLeadStride)]);
        appendSplit(out, kVowelPairs, kVowels[static_cast<std::size_t>(s % kLeadStride / kVowelStride)]);
        if (tail > 0) {
            appendSplit(out, kTailPairs, kTails[static_cast<std::size_t>(tail - 1)]);
        }
    }
    return out;
}

QString Hangul::compose(QStringView text)
{
    QString out;
    out.reserve(text.size());
    Composer composer(out);
    for (const QChar ch : text) {
        const char16_t q = ch.unicode();
        if (isLead(q) || isTail(q)) {
            composer.consonant(q);
        } else if (isVowel(q)) {
            composer.vowel(q);
        } else {
            composer.flush();
            out += ch;
        }
    }
    composer.flush();
    return out;
}

} // namespace garnock
