/*
 * Keeps the recently picked emoji and the chosen skin tone in the preference store, and repairs
 * stored text whose UTF-8 bytes were taken for Windows-1252. Loading the recents runs each entry
 * through the repair, drops duplicates and writes the list back when something changed. A push
 * starts from the stored list, not from the copy in memory, so it needs no earlier load. The skin
 * tone passes through one name table in both directions and, once loaded or set, is answered from
 * memory.
 */
#include "app/services/emoji_preferences.h"

#include "base/preference_store.h"

#include <QByteArray>
#include <QStringDecoder>

#include <array>

namespace app {

namespace {

using namespace Qt::StringLiterals;
using mosswick::SkinTone;

const QString kRecentKey = u"emoji.recent.v1"_s;
const QString kSkinToneKey = u"emoji.skinTone.v1"_s;

// The characters Windows-1252 puts at bytes 0x80..0x9F (0 where it has none).
constexpr std::array<char16_t, 32> kHighControls{0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<char> windows1252Byte(char16_t unit)
{
    // Units up to 0xFF map to themselves, C1 controls included, so a byte the table has no
    // character for, such as 0x81, still comes back from U+0081. Unit 0 also leaves here and
    // cannot match the table's zeros.
    if (unit <= 0xFF) {
        return char(unit);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit) {
            // The index is the offset from 0x80: U+2122 stands at index 25 and gives 0x99.
            return char(0x80 + i);
        }
    }
    return std::nullopt;
}

// These texts are what the store holds, so renaming one makes a tone saved under the old name load
// as none.
constexpr std::array<std::pair<SkinTone, const char16_t*>, 6> kToneNames{{
    {SkinTone::none, u"none"},
    {SkinTone::light, u"light"},
    {SkinTone::mediumLight, u"mediumLight"},
    {SkinTone::medium, u"medium"},
    {SkinTone::mediumDark, u"mediumDark"},
    {SkinTone::dark, u"dark"},
}};

} // namespace

// Turns the characters back into bytes and reads those as UTF-8. For example U+00F0 U+0178 U+02DC
// U+20AC give F0 9F 98 80, which decode to U+1F600. One call undoes one misreading.
std::optional<QString> repairMojibake(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(text.size());
    bool high = false;
    for (const QChar unit : text) {
        const std::optional<char> byte = windows1252Byte(unit.unicode());
        // A correctly stored emoji usually ends here, since its surrogate units are in no code
        // page.
        if (!byte) {
            return std::nullopt;
        }
        high = high || static_cast<unsigned char>(*byte) > 0x7F;
        bytes.append(*byte);
    }
    if (!high) {
        return std::nullopt;
    }
    // Stateless makes an incomplete sequence at the end an error instead of waiting for more
    // input, so a text ending in a genuine U+00E9 is left alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError() || decoded == text) {
        return std::nullopt;
    }
    return decoded;
}

QString skinToneName(SkinTone tone)
{
    for (const auto& [value, name] : kToneNames) {
        if (value == tone) {
            return QString::fromUtf16(name);
        }
    }
    return u"none"_s;
}

SkinTone skinToneFromName(const QString& name)
{
    for (const auto& [value, text] : kToneNames) {
        if (name == QStringView(text)) {
            return value;
        }
    }
    return SkinTone::none;
}

RecentEmojisService::RecentEmojisService(base::PreferenceStore& preferences) : _preferences(preferences)
{}

QStringList RecentEmojisService::load()
{
    // One read and at most one write in the same turn of the UI thread, so no other
    // change of this window lands between them.
    const QStringList stored = _preferences.getStringList(kRecentKey).value_or(QStringList());
    QStringList cleaned;
    bool changed = false;
    for (const QString& entry : stored) {
        const std::optional<QString> repaired = repairMojibake(entry);
        const QString value = repaired.value_or(entry);
        changed = changed || repaired.has_value();
        // Compared after the repair, so a misread entry and its correct twin become one, at the
        // place of the earlier.
        if (cleaned.contains(value)) {
            changed = true;
            continue;
        }
        cleaned.append(value);
    }
    if (changed) {
        _preferences.setStringList(kRecentKey, cleaned);
    }
    _recents = cleaned;
    return _recents;
}

void RecentEmojisService::push(const QString& emoji)
{
    if (emoji.isEmpty()) {
        return;
    }
    // The new emoji counts towards the limit, so at most 27 older entries follow; one that was
    // already in a full list pushes nothing out.
    QStringList next{emoji};
    for (const QString& entry : _preferences.getStringList(kRecentKey).value_or(QStringList())) {
        if (next.size() >= kMaxRecents) {
            break;
        }
        if (entry != emoji) {
            next.append(entry);
        }
    }
    _preferences.setStringList(kRecentKey, next);
    _recents = next;
}

SkinToneService::SkinToneService(base::PreferenceStore& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences)
{}

SkinTone SkinToneService::load()
{
    if (!_loaded) {
        _tone = skinToneFromName(_preferences.getString(kSkinToneKey).value_or(QString()));
        _loaded = true;
    }
    return _tone;
}

void SkinToneService::set(SkinTone tone)
{
    if (tone == _tone) {
        return;
    }
    _tone = tone;
    // Without this a later load would read the store again.
    _loaded = true;
    _preferences.setString(kSkinToneKey, skinToneName(tone));
    // Emitted last, so a slot that asks for the tone already gets the new one.
    emit toneChanged(tone);
}

} // namespace app
