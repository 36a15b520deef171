#pragma once

#include <QList>
#include <QString>

#include <string>

namespace garnock {

// The scripts the converter tells apart, as layouts and `scriptOfRune` name them.
inline constexpr QLatin1String kScriptLatin{"latin"};
inline constexpr QLatin1String kScriptCyrillic{"cyrillic"};
inline constexpr QLatin1String kScriptHebrew{"hebrew"};
inline constexpr QLatin1String kScriptGreek{"greek"};
inline constexpr QLatin1String kScriptThai{"thai"};
inline constexpr QLatin1String kScriptArmenian{"armenian"};
inline constexpr QLatin1String kScriptGeorgian{"georgian"};
inline constexpr QLatin1String kScriptArabic{"arabic"};
inline constexpr QLatin1String kScriptHangul{"hangul"};

// One keyboard layout: what each key gives without and with Shift. All layouts that
// are converted between list their keys in the same physical order, so a position
// names the same key in each; a key that gives no character holds U+0000.
class KeyboardLayout final
{
public:
    KeyboardLayout(QString id, QString language, QString displayName, QString script, QString baseKeys,
                   QString shiftKeys);

    [[nodiscard]] const QString& id() const noexcept { return _id; }
    // A language code, used to pick the system's input language.
    [[nodiscard]] const QString& language() const noexcept { return _language; }
    [[nodiscard]] const QString& displayName() const noexcept { return _displayName; }
    [[nodiscard]] const QString& script() const noexcept { return _script; }
    [[nodiscard]] const QString& baseKeys() const noexcept { return _baseKeys; }
    [[nodiscard]] const QString& shiftKeys() const noexcept { return _shiftKeys; }

    // Number of keys: the characters of the unshifted row.
    [[nodiscard]] qsizetype keyCount() const noexcept { return static_cast<qsizetype>(_base.size()); }
    // First position of the character in the row, or -1. U+0000 marks a key without a
    // character, so it is found on no key.
    [[nodiscard]] qsizetype baseIndexOf(char32_t codePoint) const noexcept;
    [[nodiscard]] qsizetype shiftIndexOf(char32_t codePoint) const noexcept;
    [[nodiscard]] bool hasKey(char32_t codePoint) const noexcept
    {
        return baseIndexOf(codePoint) >= 0 || shiftIndexOf(codePoint) >= 0;
    }
    // The character at a position of the row; U+0000 past its end.
    [[nodiscard]] char32_t baseKeyAt(qsizetype position) const noexcept;
    [[nodiscard]] char32_t shiftKeyAt(qsizetype position) const noexcept;

    friend bool operator==(const KeyboardLayout&, const KeyboardLayout&) = default;

    // The layouts of the composer's repair, 47 keys each: the number row (0-12), the
    // upper (13-25), middle (26-36) and lower (37-46) letter rows.
    [[nodiscard]] static const KeyboardLayout& en();
    [[nodiscard]] static const KeyboardLayout& ruMac();
    [[nodiscard]] static const KeyboardLayout& ru();
    // en, ru-mac, ru: the order decides every tie of the detection.
    [[nodiscard]] static QList<KeyboardLayout> applicationLayouts();

private:
    QString _id;
    QString _language;
    QString _displayName;
    QString _script;
    QString _baseKeys;
    QString _shiftKeys;
    // The rows by character, so that a position is a key even beyond the BMP.
    std::u32string _base;
    std::u32string _shift;
};

} // namespace garnock
