#pragma once

#include "base/errors.h"
#include "base/secret_bytes.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// Time-based one-time passwords: the parameters of a TOTP vault record, their
// field form, the codes (HOTP with a time counter) and "otpauth://" links.
// Everything is a pure function of its inputs and the given time.
namespace mosswick {

// Every failure of this module. Callers treat a record whose parameters or code
// fail this way as having no code.
QV_DECLARE_ERROR(TotpFormatError, base::FormatError)

enum class TotpAlgorithm
{
    sha1,
    sha256,
    sha512,
};

// "SHA1", "SHA256", "SHA512".
[[nodiscard]] QString totpAlgorithmText(TotpAlgorithm algorithm);
// Trimmed, upper-cased and stripped of every "-": empty gives sha1, a known text
// its value ("SHA-256", " sha256 " and "sha256" all give sha256), anything else nothing.
[[nodiscard]] std::optional<TotpAlgorithm> parseTotpAlgorithm(const std::optional<QString>& text);

// The text fields of a record, in their order.
using TotpFields = QList<std::pair<QString, QString>>;

class TotpParams final
{
public:
    static constexpr int kDefaultDigits = 6;
    static constexpr int kMinDigits = 6;
    static constexpr int kMaxDigits = 8;
    static constexpr int kDefaultPeriod = 30;
    static constexpr int kMinPeriod = 1;
    static constexpr int kMaxPeriod = 3600;

    // Throws base::InvalidArgumentError when digits or period lie outside their ranges.
    explicit TotpParams(QString secret, QString issuer = {}, QString account = {},
                        TotpAlgorithm algorithm = TotpAlgorithm::sha1, int digits = kDefaultDigits,
                        int period = kDefaultPeriod);

    // Reads the field form. The secret's characters are not checked here.
    // Throws TotpFormatError.
    [[nodiscard]] static TotpParams fromFields(const TotpFields& fields);
    // "secret" always; "issuer", "account", "algorithm", "digits", "period" only
    // when they differ from their defaults.
    [[nodiscard]] TotpFields toFields() const;

    [[nodiscard]] const QString& secret() const { return _secret; }
    [[nodiscard]] const QString& issuer() const { return _issuer; }
    [[nodiscard]] const QString& account() const { return _account; }
    [[nodiscard]] TotpAlgorithm algorithm() const { return _algorithm; }
    [[nodiscard]] int digits() const { return _digits; }
    [[nodiscard]] int period() const { return _period; }

    // Throws TotpFormatError when the secret is not valid Base32.
    [[nodiscard]] QString codeAt(const QDateTime& time) const;
    // 1 to period.
    [[nodiscard]] int secondsLeftAt(const QDateTime& time) const;
    [[nodiscard]] QString toUri() const;
    // Throws TotpFormatError when the secret is not valid Base32.
    void validate() const;

    [[nodiscard]] bool operator==(const TotpParams& other) const = default;

private:
    QString _secret;
    QString _issuer;
    QString _account;
    TotpAlgorithm _algorithm;
    int _digits;
    int _period;
};

// RFC 4226: the code of `counter` under `key`, left-padded with "0" to `digits`
// characters. Throws base::InvalidArgumentError for digits outside 1..10.
[[nodiscard]] QString hotpCode(TotpAlgorithm algorithm, std::uint64_t counter, int digits, QByteArrayView key);

// Upper case, with every white-space character, "=" and "-" removed.
[[nodiscard]] QString normalizeBase32(const QString& text);
// RFC 4648 alphabet over the normalised text; left-over bits are dropped.
// Throws TotpFormatError "base32: empty" or "base32: bad char".
[[nodiscard]] base::SecretBytes base32Decode(const QString& text);

// Whether the trimmed, lower-cased text starts with "otpauth://".
[[nodiscard]] bool looksLikeOtpauth(const QString& text);
// Nothing when the text is no otpauth link at all; otherwise the parameters, or a
// TotpFormatError whose message is one of the short codes below.
[[nodiscard]] std::optional<TotpParams> parseOtpauthUri(const QString& text);

// Short codes of parseOtpauthUri's failures; the vault picks its error text by them.
inline constexpr char16_t kOtpauthHotp[] = u"hotp";
inline constexpr char16_t kOtpauthNoSecret[] = u"no-secret";
inline constexpr char16_t kOtpauthBadSecret[] = u"bad-secret";
inline constexpr char16_t kOtpauthBadParams[] = u"bad-params";
inline constexpr char16_t kOtpauthMalformed[] = u"malformed";

// "123456" → "123 456"; a code of at most 4 characters is left alone.
[[nodiscard]] QString formatTotpCode(const QString& code);

} // namespace mosswick
