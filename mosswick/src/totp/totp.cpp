#include "mosswick/src/totp/totp.h"

#include "base/crypto.h"

#include <QUrl>

#include <array>

namespace mosswick {

namespace {

// A character's index is its 5-bit value: "A" is 0, "Z" is 25, "2" is 26 and "7" is 31. Reordering
// it would change every decoded key.
constexpr char16_t kBase32Alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char16_t kOtpauthPrefix[] = u"otpauth://";

// Failure texts. The offending value is left out: these texts reach logs, and
// the secret's characters must never appear there.
constexpr char16_t kEmptySecret[] = u"totp: empty secret";
constexpr char16_t kUnknownAlgorithm[] = u"totp: unknown algorithm";
constexpr char16_t kBadDigits[] = u"totp: bad digits";
constexpr char16_t kBadPeriod[] = u"totp: bad period";
constexpr char16_t kBase32Empty[] = u"base32: empty";
constexpr char16_t kBase32BadChar[] = u"base32: bad char";

// White space as the links' and records' producers define it: ASCII spaces and
// line breaks, the Unicode space separators, U+2028/U+2029 and U+FEFF.
bool isWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// Trimming also drops U+0085, which QChar::isSpace counts and the white-space class does not.
QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isTrimmed = [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; };
    // The first loop stops at `end`, so a text of blanks only leaves both indexes equal and gives
    // an empty string.
    while (begin < end && isTrimmed(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isTrimmed(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Because this never returns, callers can dereference an optional straight after the branch that
// calls it.
[[noreturn]] void fail(const char16_t* message)
{
    throw TotpFormatError(QString::fromUtf16(message));
}

// The pointer refers into `fields` and lasts only while that list is unchanged. The first field of
// a repeated name wins, whereas queryParameter takes the last.
const QString* findField(const TotpFields& fields, const QString& key)
{
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// A whole number with an optional sign, or nothing.
std::optional<int> parseWholeNumber(const QString& text, int min, int max)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // The range is tested on the 64-bit value before narrowing. "4294967302" would become 6 if it
    // were cast to a 32-bit int first, and so pass as a digit count.
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    // toLongLong accepts surrounding blanks; the text was trimmed by the caller,
    // so any left inside means it is no number.
    for (QChar c : text) {
        if (c.isSpace()) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

// Digits and period: an empty text gives the default; otherwise a whole number in range.
int parseBounded(const std::optional<QString>& text, int fallback, int min, int max, const char16_t* failure)
{
    // A missing field and a blank one both end up as the empty text, so both give the default
    // instead of a failure.
    const QString t = trimmed(text.value_or(QString()));
    if (t.isEmpty()) {
        return fallback;
    }
    const std::optional<int> value = parseWholeNumber(t, min, max);
    if (!value) {
        fail(failure);
    }
    return *value;
}

int parseDigits(const std::optional<QString>& text)
{
    return parseBounded(text, TotpParams::kDefaultDigits, TotpParams::kMinDigits, TotpParams::kMaxDigits, kBadDigits);
}

int parsePeriod(const std::optional<QString>& text)
{
    return parseBounded(text, TotpParams::kDefaultPeriod, TotpParams::kMinPeriod, TotpParams::kMaxPeriod, kBadPeriod);
}

std::optional<QString> optField(const TotpFields& fields, const QString& key)
{
    const QString* value = findField(fields, key);
    return value ? std::optional<QString>(*value) : std::nullopt;
}

// Whole seconds since the epoch, rounded towards the past.
std::int64_t epochSeconds(const QDateTime& time)
{
    const std::int64_t ms = time.toMSecsSinceEpoch();
    // Plain division would round negative times towards zero and make the second before the epoch
    // part of second 0. Here -1 ms gives -1, -1000 ms gives -1 and -1001 ms gives -2.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    // In C++ the remainder takes the sign of `a`: -1 % 30 is -1, which the next line turns into
    // 29. Needs a positive `b`.
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Query members split at "&" and "=", "+" read as a blank; the last of a repeated name wins.
std::optional<QString> queryParameter(const QByteArray& encodedQuery, const QString& name)
{
    std::optional<QString> found;
    for (const QByteArray& element : encodedQuery.split('&')) {
        const qsizetype eq = element.indexOf('=');
        // Empty members, as in "a=1&&b=2", and members without a name are skipped. A name without
        // "=" counts as present with an empty value, which the number and algorithm parsers treat
        // as the default.
        if (eq == 0 || element.isEmpty()) {
            continue;
        }
        const auto decode = [](QByteArray part) -> QString {
            // The plus signs must go before percent-decoding, or an escaped plus would be turned
            // into a blank too: "a+b%2Bc" reads as "a b+c".
            part.replace('+', ' ');
            return QUrl::fromPercentEncoding(part);
        };
        const QString key = decode(eq < 0 ? element : element.left(eq));
        if (key == name) {
            found = eq < 0 ? QString() : decode(element.mid(eq + 1));
        }
    }
    return found;
}

QString uriComponent(const QString& text)
{
    // The listed marks stay unescaped, as do letters, digits and "-._~". Everything else is
    // escaped, including ":", "&" and "=", so a value cannot split the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

} // namespace

QString totpAlgorithmText(TotpAlgorithm algorithm)
{
    switch (algorithm) {
    case TotpAlgorithm::sha1:
        return QStringLiteral("SHA1");
    case TotpAlgorithm::sha256:
        return QStringLiteral("SHA256");
    case TotpAlgorithm::sha512:
        return QStringLiteral("SHA512");
    }
    return QStringLiteral("SHA1");
}

std::optional<TotpAlgorithm> parseTotpAlgorithm(const std::optional<QString>& text)
{
    // Hyphens are removed to match the spelling of totpAlgorithmText, which the loop below uses as
    // its table. A new algorithm needs its text there and an entry in the loop.
    const QString key = trimmed(text.value_or(QString())).toUpper().remove(QLatin1Char('-'));
    if (key.isEmpty()) {
        return TotpAlgorithm::sha1;
    }
    for (TotpAlgorithm a : {TotpAlgorithm::sha1, TotpAlgorithm::sha256, TotpAlgorithm::sha512}) {
        if (totpAlgorithmText(a) == key) {
            return a;
        }
    }
    return std::nullopt;
}

TotpParams::TotpParams(QString secret, QString issuer, QString account, TotpAlgorithm algorithm, int digits, int period)
    : _secret(std::move(secret)), _issuer(std::move(issuer)), _account(std::move(account)), _algorithm(algorithm),
      _digits(digits), _period(period)
{
    // fromFields and parseOtpauthUri have already checked these ranges and report them as
    // TotpFormatError, so this throw concerns direct callers. The secret is stored as given,
    // without normalising or checking it.
    if (digits < kMinDigits || digits > kMaxDigits || period < kMinPeriod || period > kMaxPeriod) {
        throw base::InvalidArgumentError(QStringLiteral("TOTP digits or period out of range"));
    }
}

TotpParams TotpParams::fromFields(const TotpFields& fields)
{
    // Normalising comes before the emptiness test, so a secret made only of blanks, "-" or "="
    // counts as empty.
    const QString secret = normalizeBase32(optField(fields, QStringLiteral("secret")).value_or(QString()));
    if (secret.isEmpty()) {
        fail(kEmptySecret);
    }
    const std::optional<TotpAlgorithm> algorithm = parseTotpAlgorithm(optField(fields, QStringLiteral("algorithm")));
    if (!algorithm) {
        fail(kUnknownAlgorithm);
    }
    return TotpParams(secret, optField(fields, QStringLiteral("issuer")).value_or(QString()),
                      optField(fields, QStringLiteral("account")).value_or(QString()), *algorithm,
                      parseDigits(optField(fields, QStringLiteral("digits"))),
                      parsePeriod(optField(fields, QStringLiteral("period"))));
}

TotpFields TotpParams::toFields() const
{
    // The left-out values are the ones fromFields fills in for absent fields, so the two must keep
    // the same defaults. A record with default settings and no names yields just the secret.
    TotpFields out{{QStringLiteral("secret"), _secret}};
    if (!_issuer.isEmpty()) {
        out.append({QStringLiteral("issuer"), _issuer});
    }
    if (!_account.isEmpty()) {
        out.append({QStringLiteral("account"), _account});
    }
    if (_algorithm != TotpAlgorithm::sha1) {
        out.append({QStringLiteral("algorithm"), totpAlgorithmText(_algorithm)});
    }
    if (_digits != kDefaultDigits) {
        out.append({QStringLiteral("digits"), QString::number(_digits)});
    }
    if (_period != kDefaultPeriod) {
        out.append({QStringLiteral("period"), QString::number(_period)});
    }
    return out;
}

QString TotpParams::codeAt(const QDateTime& time) const
{
    const base::SecretBytes key = base32Decode(_secret);
    const std::int64_t s = epochSeconds(time);
    // Rounds down on both sides of the epoch so that every step lasts a full period. With period
    // 30, second 59 gives 1, -1 and -30 give -1, and -31 gives -2. The cast then wraps a negative
    // counter to its two's complement form.
    const std::int64_t counter = s >= 0 ? s / _period : -((-s + _period - 1) / _period);
    return hotpCode(_algorithm, static_cast<std::uint64_t>(counter), _digits, key.view());
}

int TotpParams::secondsLeftAt(const QDateTime& time) const
{
    // Second 59 of a 30-second period leaves 1; second 60 starts a new step and leaves 30. The
    // result is never 0, matching the moment at which codeAt changes.
    return static_cast<int>(_period - floorMod(epochSeconds(time), _period));
}

QString TotpParams::toUri() const
{
    // The label is escaped as a whole, its colon included. parseOtpauthUri decodes the path before
    // looking for the colon, so it still finds it.
    const QString label = _issuer.isEmpty() ? _account : _issuer + QLatin1Char(':') + _account;
    QStringList params{QStringLiteral("secret=") + _secret};
    if (!_issuer.isEmpty()) {
        params.append(QStringLiteral("issuer=") + uriComponent(_issuer));
    }
    if (_algorithm != TotpAlgorithm::sha1) {
        params.append(QStringLiteral("algorithm=") + totpAlgorithmText(_algorithm));
    }
    if (_digits != kDefaultDigits) {
        params.append(QStringLiteral("digits=") + QString::number(_digits));
    }
    if (_period != kDefaultPeriod) {
        params.append(QStringLiteral("period=") + QString::number(_period));
    }
    return QStringLiteral("otpauth://totp/") + uriComponent(label) + QLatin1Char('?') + params.join(QLatin1Char('&'));
}

// Runs the same decoding as codeAt and drops the bytes, so both accept exactly the same secrets.
void TotpParams::validate() const
{
    (void)base32Decode(_secret);
}

QString hotpCode(TotpAlgorithm algorithm, std::uint64_t counter, int digits, QByteArrayView key)
{
    // Wider than the 6 to 8 of TotpParams, since this function can be called on its own.
    if (digits < 1 || digits > 10) {
        throw base::InvalidArgumentError(QStringLiteral("HOTP digits out of range"));
    }
    std::array<char, 8> message{};
    // Fills the message from its last byte, giving the big-endian order HOTP requires: counter 1
    // becomes seven zero bytes and then 01.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xFF);
        counter >>= 8;
    }
    const QByteArrayView m(message.data(), message.size());
    QByteArray h;
    switch (algorithm) {
    case TotpAlgorithm::sha1:
        h = base::crypto::hmacSha1(key, m);
        break;
    case TotpAlgorithm::sha256:
        h = base::crypto::hmacSha256(key, m);
        break;
    case TotpAlgorithm::sha512:
        h = base::crypto::hmacSha512(key, m);
        break;
    }
    const auto byte = [&h](qsizetype i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(h.at(i))); };
    // The low four bits of the last byte choose an offset from 0 to 15. The furthest byte read is
    // then 18, which fits even the 20-byte SHA-1 result.
    const qsizetype o = static_cast<qsizetype>(byte(h.size() - 1) & 0x0F);
    // Clearing the top bit keeps the value within 31 bits, so the code does not depend on signed
    // or unsigned arithmetic.
    const std::uint32_t v = ((byte(o) & 0x7F) << 24) | (byte(o + 1) << 16) | (byte(o + 2) << 8) | byte(o + 3);
    // Ten digits need a modulus of 10,000,000,000, which does not fit in 32 bits.
    std::uint64_t modulus = 1;
    for (int i = 0; i < digits; ++i) {
        modulus *= 10;
    }
    // `v` already holds the four bytes needed. `byte` refers to `h`, so it must not be called
    // after this.
    base::wipe(h);
    // The remainder loses its leading zeros, and the padding restores them: 1234 with six digits
    // becomes "001234".
    return QString::number(v % modulus).rightJustified(digits, QLatin1Char('0'));
}

QString normalizeBase32(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Only separators and padding are dropped: "ab c-d==" becomes "ABCD". Other foreign
        // characters stay in, so base32Decode can reject them instead of silently decoding a
        // different key.
        if (!isWhiteSpace(c) && c != QLatin1Char('=') && c != QLatin1Char('-')) {
            out.append(c);
        }
    }
    return out.toUpper();
}

base::SecretBytes base32Decode(const QString& text)
{
    const QString normalized = normalizeBase32(text);
    if (normalized.isEmpty()) {
        fail(kBase32Empty);
    }
    const QStringView alphabet(kBase32Alphabet);
    // Each character carries 5 bits and only whole bytes are kept: 8 characters give 5 bytes, 7
    // give 4. The loop writes exactly this many, so `written` stays in bounds.
    base::SecretBytes out(normalized.size() * 5 / 8);
    qsizetype written = 0;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (QChar c : normalized) {
        const qsizetype value = alphabet.indexOf(c);
        if (value < 0) {
            fail(kBase32BadChar);
        }
        // At most 7 bits are pending before the shift and 12 after it, so the 16-bit mask drops
        // only bits already written.
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0xFFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            // Takes the oldest 8 pending bits. For "ME" the values 12 and 4 make 388 with 10 bits;
            // shifting by 2 gives 97, and the last two bits are left over.
            out[written++] = static_cast<unsigned char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

bool looksLikeOtpauth(const QString& text)
{
    return trimmed(text).toLower().startsWith(QStringView(kOtpauthPrefix));
}

std::optional<TotpParams> parseOtpauthUri(const QString& text)
{
    const QString t = trimmed(text);
    if (!looksLikeOtpauth(t)) {
        return std::nullopt;
    }
    const QUrl url(t, QUrl::TolerantMode);
    if (!url.isValid()) {
        fail(kOtpauthMalformed);
    }
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    // Counter-based links get their own code, so the caller can tell them apart from broken ones.
    if (host == u"hotp") {
        fail(kOtpauthHotp);
    }
    if (host != u"totp") {
        fail(kOtpauthMalformed);
    }
    // The query stays encoded until queryParameter has split it, so an escaped "&" or "=" inside a
    // value does not act as a separator. Encoded text is ASCII, so the Latin-1 conversion loses
    // nothing.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    const QString secret = normalizeBase32(queryParameter(query, QStringLiteral("secret")).value_or(QString()));
    if (secret.isEmpty()) {
        fail(kOtpauthNoSecret);
    }
    // Decodes only to test the characters, and replaces the decoder's message with the short code
    // callers look for.
    try {
        (void)base32Decode(secret);
    } catch (const TotpFormatError&) {
        fail(kOtpauthBadSecret);
    }

    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    QString label = trimmed(path);
    QString issuer = trimmed(queryParameter(query, QStringLiteral("issuer")).value_or(QString()));
    // Only the first colon splits the label. "Site: me" without an issuer parameter gives issuer
    // "Site" and account "me"; with one, the parameter wins and the prefix is still removed from
    // the account.
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString labelIssuer = trimmed(label.left(colon));
        label = trimmed(label.mid(colon + 1));
        if (issuer.isEmpty()) {
            issuer = labelIssuer;
        }
    }

    const std::optional<TotpAlgorithm> algorithm =
        parseTotpAlgorithm(queryParameter(query, QStringLiteral("algorithm")));
    if (!algorithm) {
        fail(kOtpauthBadParams);
    }
    int digits = 0;
    int period = 0;
    // The helpers throw their own texts, which are swapped here for one short code. Absent or
    // blank values do not fail; they give the defaults.
    try {
        digits = parseDigits(queryParameter(query, QStringLiteral("digits")));
        period = parsePeriod(queryParameter(query, QStringLiteral("period")));
    } catch (const TotpFormatError&) {
        fail(kOtpauthBadParams);
    }
    return TotpParams(secret, issuer, label, *algorithm, digits, period);
}

QString formatTotpCode(const QString& code)
{
    if (code.size() <= 4) {
        return code;
    }
    // With an odd length the second group is the longer one: 7 digits split as 3 and 4, 8 as 4 and
    // 4.
    const qsizetype half = code.size() / 2;
    return code.left(half) + QLatin1Char(' ') + code.mid(half);
}

} // namespace mosswick
