/*
 * Turns a passkey record's fields into a link and back, and decides which texts count as such a
 * link. Parsing sorts its input into three results: nothing for text that is no passkey link, an
 * exception for one that is malformed, and a filled struct otherwise. The query is cut out of the
 * raw text, split, and only then percent-decoded, so escaped separators stay inside their values.
 * Writing uses the same key names and escapes each value to match. The code keeps no changing
 * state, so calls need no order.
 */
#include "app/services/passkey_transfer.h"

#include "base/encoding.h"
#include "base/errors.h"
#include "hollin/src/webauthn.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringList>

#include <limits>
#include <utility>

namespace app {

namespace {

const QString kScheme = QStringLiteral("qv");
const QString kHost = QStringLiteral("passkey");

// Query keys shared by the reader and the writer; renaming one makes links written earlier lose
// that field or fail.
const QString kRp = QStringLiteral("rp");
const QString kIndex = QStringLiteral("n");
const QString kCredentialId = QStringLiteral("cid");
const QString kUserHandle = QStringLiteral("uh");
const QString kRpName = QStringLiteral("rpn");
const QString kUserName = QStringLiteral("un");
const QString kUserDisplayName = QStringLiteral("udn");
const QString kTitle = QStringLiteral("title");

[[noreturn]] void badParams()
{
    throw base::FormatError(kPasskeyTransferBadParams.toString());
}

// Percent escapes decoded as UTF-8; "+" stays "+". A broken escape or bytes that
// are no UTF-8 are "bad-params".
QString percentDecode(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%')) {
            // A run of plain characters, surrogate pairs kept together.
            qsizetype end = i + 1;
            while (end < text.size() && text[end] != QLatin1Char('%')) {
                ++end;
            }
            // Plain text goes in as UTF-8 so that it joins the escaped bytes in one buffer; a
            // character may span several escapes, as in "%C3%A9" for "é", so decoding waits until
            // the end.
            bytes += text.mid(i, end - i).toUtf8();
            // The loop's own increment then lands on the "%" or on the end of the text.
            i = end - 1;
            continue;
        }
        // Both hex digits must be there: "%4" has size 2 and fails at i = 0, while "%41" has size
        // 3 and passes.
        if (i + 2 >= text.size()) {
            badParams();
        }
        try {
            bytes += base::fromHex(text.mid(i + 1, 2));
        } catch (const base::FormatError&) {
            badParams();
        }
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        badParams();
    }
    return decoded;
}

// Optional sign and decimal digits, within 64 bits.
std::optional<std::int64_t> decimal(const QString& text)
{
    qsizetype start = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+'))) {
        start = 1;
    }
    if (start == text.size()) {
        return std::nullopt;
    }
    // Checked by hand because toLongLong alone would also accept surrounding whitespace. "-1"
    // passes here and is turned down by the caller; a number beyond 64 bits fails in the
    // conversion below.
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The query as written in the link: after the first "?", before any "#".
QStringView rawQuery(QStringView link)
{
    const qsizetype mark = link.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        return {};
    }
    QStringView query = link.mid(mark + 1);
    const qsizetype hash = query.indexOf(QLatin1Char('#'));
    return hash < 0 ? query : query.left(hash);
}

bool decodesAsBase64Url(const QString& text)
{
    try {
        (void)hollin::webauthn::base64UrlDecode(text);
        return true;
    } catch (const base::FormatError&) {
        return false;
    }
}

// Leaves letters, digits, "-._~" and the listed marks as they are. "&", "=", "#", "%" and "+" are
// escaped, so a value cannot end its pair or the query; a space becomes "%20".
QString component(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!*'()")));
}

} // namespace

bool isPasskeyTransferUri(const QUrl& uri)
{
    if (uri.scheme().toLower() != kScheme) {
        return false;
    }
    const QString host = uri.host();
    const QString path = uri.path();
    if (host == kHost) {
        return path.isEmpty() || path == QLatin1String("/");
    }
    // The form without slashes, "qv:passkey?...", has no host, and the name arrives as the path.
    return host.isEmpty() && path == kHost;
}

bool looksLikePasskeyTransfer(const QString& text)
{
    const QUrl uri(text.trimmed(), QUrl::TolerantMode);
    return uri.isValid() && isPasskeyTransferUri(uri);
}

std::optional<PasskeyTransfer> PasskeyTransfer::parse(const QString& text)
{
    const QString link = text.trimmed();
    if (!looksLikePasskeyTransfer(link)) {
        return std::nullopt;
    }
    if (link.size() > kMaxPasskeyTransferChars) {
        badParams();
    }
    QHash<QString, QString> values;
    for (QStringView pair : rawQuery(link).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = percentDecode(eq < 0 ? pair : pair.left(eq));
        // A repeated key keeps its last value, a key without "=" counts as empty, and unknown keys
        // are never looked up.
        values.insert(key, eq < 0 ? QString() : percentDecode(pair.mid(eq + 1)));
    }

    PasskeyTransfer transfer;
    transfer.rpId = hollin::webauthn::normalizeRpId(values.value(kRp));
    const std::optional<std::int64_t> index = decimal(values.value(kIndex));
    transfer.credentialId = values.value(kCredentialId);
    // A missing "n" gives no index and is refused, whereas "n=0" is valid.
    if (transfer.rpId.isEmpty() || !index || *index < 0 || transfer.credentialId.isEmpty()) {
        badParams();
    }
    transfer.keyIndex = *index;
    transfer.userHandle = values.value(kUserHandle);
    // Only tests that the text decodes; the struct keeps the encoded form. The user handle may be
    // absent.
    if (!decodesAsBase64Url(transfer.credentialId) ||
        (!transfer.userHandle.isEmpty() && !decodesAsBase64Url(transfer.userHandle))) {
        badParams();
    }
    transfer.rpName = values.value(kRpName).trimmed();
    transfer.userName = values.value(kUserName).trimmed();
    transfer.userDisplayName = values.value(kUserDisplayName).trimmed();
    transfer.title = values.value(kTitle).trimmed();
    return transfer;
}

QString PasskeyTransfer::toUri() const
{
    const std::pair<const QString&, QString> pairs[] = {
        {kRp, rpId},
        {kIndex, QString::number(keyIndex)},
        {kCredentialId, credentialId},
        {kUserHandle, userHandle},
        {kRpName, rpName},
        {kUserName, userName},
        {kUserDisplayName, userDisplayName},
        {kTitle, title},
    };
    QStringList written;
    for (const auto& [key, value] : pairs) {
        // Index 0 is still written, since its text "0" is not empty.
        if (!value.isEmpty()) {
            written << key + QLatin1Char('=') + component(value);
        }
    }
    return kPasskeyTransferPrefix.toString() + written.join(QLatin1Char('&'));
}

} // namespace app
