#pragma once

#include "mosswick/src/markdown/message_format_actions.h"

#include <QDate>
#include <QString>

#include <memory>
#include <optional>

// How record fields are written in the editor and stored: card numbers grouped in
// fours, expiries as "MM/YY", dates as ISO text read in three written forms, and
// the one-time-code secret and algorithm normalised.
namespace app {

inline constexpr QStringView kVaultPanKey = u"pan";
inline constexpr QStringView kVaultExpKey = u"exp";
inline constexpr QStringView kVaultTotpSecretKey = u"secret";
inline constexpr QStringView kVaultTotpAlgorithmKey = u"algorithm";

// At most 19 ASCII digits, a space before every fourth.
[[nodiscard]] QString formatVaultPan(const QString& text);
// At most 4 ASCII digits; from 3 on, the first two, "/", the rest.
[[nodiscard]] QString formatVaultExp(const QString& text);
// The text the editor starts with: the card number and expiry formatted, anything else as stored.
[[nodiscard]] QString vaultFieldDisplayValue(const QString& key, const QString& stored);
// The text stored: trimmed; the code secret as base32 without spaces, "=" and "-";
// the algorithm in upper case without "-".
[[nodiscard]] QString vaultFieldStoreValue(const QString& key, const QString& typed);

// The calendar date, or none when the month or the day does not exist.
[[nodiscard]] std::optional<QDate> vaultValidDate(int year, int month, int day);
// "yyyy-mm-dd" as a whole (surrounding white space ignored), a real date.
[[nodiscard]] std::optional<QDate> parseVaultIsoDate(const QString& text);
// The year padded to 4 digits, the month and day to 2.
[[nodiscard]] QString formatVaultIsoDate(const QDate& date);

// The compact date of a locale (ICU's "yMd" skeleton: a four-digit year), to read
// and to write dates the way the locale's date fields show them.
class VaultDateFormat final
{
public:
    // "en", "de_DE", …; an unknown locale falls back to ICU's root form.
    explicit VaultDateFormat(const QString& localeName);
    ~VaultDateFormat();
    VaultDateFormat(VaultDateFormat&&) noexcept;
    VaultDateFormat& operator=(VaultDateFormat&&) noexcept;

    // The whole text in the locale's form, or none.
    [[nodiscard]] std::optional<QDate> parse(const QString& text) const;
    [[nodiscard]] QString format(const QDate& date) const;
    // The form spelled for people: "mm/dd/yyyy" in English.
    [[nodiscard]] const QString& helpText() const { return _help; }
    [[nodiscard]] const QString& pattern() const { return _pattern; }

private:
    struct Icu;
    std::unique_ptr<Icu> _icu;
    QString _pattern;
    QString _help;
};

// ISO, then day.month.year with dots, then the locale's compact form when given.
[[nodiscard]] std::optional<QDate> parseVaultDate(const QString& text, const VaultDateFormat* locale);

// The number of ASCII digits before `position` (held within the text).
[[nodiscard]] qsizetype vaultDigitsBefore(const QString& text, qsizetype position);

// Reformat the card number and the expiry on every edit and keep the caret after
// the same digit, whatever spaces or slashes came or went around it.
class VaultPanInputFormatter final
{
public:
    [[nodiscard]] static mosswick::TextEditValue formatEditUpdate(const mosswick::TextEditValue& oldValue,
                                                                  const mosswick::TextEditValue& newValue);
};

class VaultExpInputFormatter final
{
public:
    [[nodiscard]] static mosswick::TextEditValue formatEditUpdate(const mosswick::TextEditValue& oldValue,
                                                                  const mosswick::TextEditValue& newValue);
};

// The typing formatter of a field ("pan", "exp"), or none.
using VaultInputFormatter = mosswick::TextEditValue (*)(const mosswick::TextEditValue& oldValue,
                                                        const mosswick::TextEditValue& newValue);
[[nodiscard]] VaultInputFormatter vaultFieldInputFormatter(const QString& key);

} // namespace app
