#include "app/crypto/address_text.h"

#include "base/errors.h"
#include "jessamor/src/bech32.h"

#include <QRegularExpression>
#include <QStringList>

namespace app {

namespace {

const QString kLinkScheme = QStringLiteral("qv:");
const QString kNameParameter = QStringLiteral("name");
const QString kNameQuery = QStringLiteral("?name=");
constexpr QChar kQueryStart = u'?';

// Qt's notion of white space plus the byte order mark, which pasted text often starts with.
[[nodiscard]] bool isBlank(QChar c)
{
    return c.isSpace() || c == u'\uFEFF';
}

[[nodiscard]] QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin).toString();
}

[[nodiscard]] std::optional<QString> nameOrNone(QStringView raw)
{
    QString name = trimmed(raw);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

// "Name <address>"; a dot also matches line breaks.
const QRegularExpression& namedForm()
{
    static const QRegularExpression re(QStringLiteral("\\A(.*)<([^<>]+)>\\z"),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// Case is spelled out rather than asked of the engine, whose Unicode case folding
// would also match look-alikes such as the Kelvin sign.
const QRegularExpression& addressToken()
{
    static const QRegularExpression re(
        QStringLiteral("[qQ][vV]1[qpzry9x8gf2tvdw0s3jn54khce6mua7lQPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]+"));
    return re;
}

[[nodiscard]] bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Form encoding: "+" is a blank, %XX a UTF-8 byte. A malformed escape stays as written.
[[nodiscard]] QString decodeQueryComponent(QStringView text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && isHexDigit(in[i + 1]) && isHexDigit(in[i + 2])) {
            out.append(QByteArray::fromHex(in.sliced(i + 1, 2)));
            i += 2;
        } else {
            out.append(in[i] == '+' ? ' ' : in[i]);
        }
    }
    return QString::fromUtf8(out);
}

[[nodiscard]] QString encodeQueryComponent(const QString& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.append(QLatin1Char(c));
        } else if (byte == ' ') {
            out.append(u'+');
        } else {
            out.append(u'%');
            out.append(QLatin1Char(kHex[byte >> 4]));
            out.append(QLatin1Char(kHex[byte & 0x0F]));
        }
    }
    return out;
}

// The value of "name" among the query's pairs (a later pair wins). Other
// parameters, such as the version "v", carry nothing the reader needs.
[[nodiscard]] std::optional<QString> nameInQuery(QStringView query)
{
    std::optional<QString> name;
    for (const QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const QString key = decodeQueryComponent(eq < 0 ? pair : pair.first(eq));
        if (key == kNameParameter) {
            name = nameOrNone(eq < 0 ? QString() : decodeQueryComponent(pair.sliced(eq + 1)));
        }
    }
    return name;
}

[[nodiscard]] ParsedAddress parseAddressForm(QStringView text)
{
    QString form = trimmed(text);
    if (form.startsWith(kLinkScheme, Qt::CaseInsensitive)) {
        form = trimmed(QStringView(form).sliced(kLinkScheme.size()));
    }

    const qsizetype query = form.indexOf(kQueryStart);
    if (query >= 0) {
        const QString address = trimmed(QStringView(form).first(query));
        (void)jessamor::decodeBech32(address);
        return {nameInQuery(QStringView(form).sliced(query + 1)), address.toLower()};
    }

    const QRegularExpressionMatch named = namedForm().match(form);
    const QString address = named.hasMatch() ? trimmed(named.capturedView(2)) : form;
    (void)jessamor::decodeBech32(address);
    return {named.hasMatch() ? nameOrNone(named.capturedView(1)) : std::nullopt, address.toLower()};
}

// The first address-like run in the text; one followed by "?" takes its query up to
// the next blank.
[[nodiscard]] std::optional<QString> addressTokenIn(const QString& text)
{
    const QRegularExpressionMatch match = addressToken().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const qsizetype start = match.capturedStart();
    qsizetype end = match.capturedEnd();
    if (end < text.size() && text[end] == kQueryStart) {
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
    }
    return text.mid(start, end - start);
}

} // namespace

ParsedAddress parseAddressText(const QString& text)
{
    const QString input = trimmed(text);
    try {
        return parseAddressForm(input);
    } catch (const base::FormatError&) {
        const std::optional<QString> token = addressTokenIn(input);
        if (!token) {
            throw;
        }
        return parseAddressForm(*token);
    }
}

QString formatAddressQr(const QString& address, const std::optional<QString>& name)
{
    QString text = kLinkScheme + address;
    const QString shown = name ? trimmed(*name) : QString();
    if (!shown.isEmpty()) {
        text += kNameQuery + encodeQueryComponent(shown);
    }
    return text;
}

} // namespace app
