/*
 * Sorts links, text, pasted text and file paths into route values and acts on none of them. Each
 * router tries its recognisers in a fixed order and returns at the first match, so the order of
 * the tests is part of the result. An address that was read travels inside the route, so the
 * caller need not parse it again. Parsers that report bad input by throwing are wrapped, and a
 * failure becomes an empty result, false or a file kind.
 */
#include "app/ui/shell_input.h"

#include "app/crypto/envelope_parse.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "app/services/local_api_service.h"
#include "app/services/passkey_transfer.h"
#include "app/services/qv_login_link.h"

#include "hollin/src/bip39.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace app {

namespace {

// ECMAScript's white space, which PCRE2's \s lacks part of.
const QRegularExpression& whiteSpaceRuns()
{
    // Compiled on first use and kept for later calls.
    static const QRegularExpression runs(
        QStringLiteral("[\\t\\n\\v\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
                       "\\x{205F}\\x{3000}\\x{FEFF}]+"));
    return runs;
}

std::optional<ParsedAddress> readAddress(const QString& text)
{
    try {
        return parseAddressText(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool hasReadableSender(const QString& text)
{
    try {
        return !senderAddressFromArmor(text).isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

bool isOtpauth(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("otpauth"), Qt::CaseInsensitive) == 0;
}

} // namespace

LinkRoute routeLink(const QString& link)
{
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qvshare")) {
        return {LinkRouteKind::pollQueues};
    }
    if (LocalApiService::isMailboxPing(url)) {
        return {LinkRouteKind::awaitUnlock};
    }
    if (scheme == QLatin1String("file") || scheme == QLatin1String("content")) {
        return {LinkRouteKind::ignore};
    }
    if (parseQvLoginUri(url)) {
        return {LinkRouteKind::ignore}; // the root's interceptor takes those
    }
    if (isOtpauth(url) || isPasskeyTransferUri(url)) {
        return {LinkRouteKind::transferText};
    }
    // Reads the link as it came rather than the QUrl, so text that QUrl cannot parse can still be
    // taken for an address.
    if (std::optional<ParsedAddress> address = readAddress(link)) {
        return {LinkRouteKind::contact, *address};
    }
    return {LinkRouteKind::notAnAddress};
}

TextRoute routeText(const QString& text, bool fromLink, bool lockVisible)
{
    // Comes before the recognisers, so held text has no kind yet; it has to be routed again to get
    // one.
    if (lockVisible) {
        return {TextRouteKind::hold};
    }
    if (looksLikeVaultTransfer(text)) {
        return {TextRouteKind::vaultTransfer};
    }
    if (hasReadableSender(text)) {
        return {TextRouteKind::envelope, !fromLink};
    }
    if (std::optional<ParsedAddress> address = readAddress(text)) {
        return {TextRouteKind::contact, false, *address};
    }
    // "hello" from a link goes on to pendingShare; the same word from the clipboard ends here.
    if (!fromLink || isSeedPhrase(text)) {
        return {TextRouteKind::nothing};
    }
    return {TextRouteKind::pendingShare};
}

PasteRoute routePaste(const QString& trimmed)
{
    if (trimmed.isEmpty()) {
        return {PasteRouteKind::empty};
    }
    // Tested before the transfer links, the other way round from routeText.
    if (hasReadableSender(trimmed)) {
        return {PasteRouteKind::envelope};
    }
    if (looksLikeVaultTransfer(trimmed)) {
        return {PasteRouteKind::vaultTransfer};
    }
    // Armor with a readable sender has already returned, so this catches the rest, which would
    // otherwise be tried as an address and end as pendingPaste.
    if (looksLikeArmor(trimmed)) {
        return {PasteRouteKind::unreadableArmor};
    }
    if (std::optional<ParsedAddress> address = readAddress(trimmed)) {
        return {PasteRouteKind::contact, *address};
    }
    // Must stay ahead of the last return, or the phrase would become a pending paste.
    if (isSeedPhrase(trimmed)) {
        return {PasteRouteKind::nothing};
    }
    return {PasteRouteKind::pendingPaste};
}

bool isSeedPhrase(const QString& text)
{
    // Skipping empty parts drops the pieces that white space at either end would yield and that
    // would count as words.
    return hollin::bip39::validateMnemonic(text.toLower().split(whiteSpaceRuns(), Qt::SkipEmptyParts));
}

bool looksLikeVaultTransfer(const QString& text)
{
    const QString trimmed = text.trimmed();
    return isOtpauth(QUrl(trimmed)) || looksLikePasskeyTransfer(trimmed);
}

bool looksLikeBackupZip(const QString& path)
{
    QFile file(path);
    // A file shorter than four bytes gives a shorter array, which fails the comparison.
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayLiteral("PK\x03\x04");
}

OpenedFileKind classifyOpenedFile(const QString& path, const IdentityKeys* keys)
{
    // A directory counts as missing too.
    if (!QFileInfo(path).isFile()) {
        return OpenedFileKind::missing;
    }
    try {
        if (looksLikeQvc(path)) {
            return OpenedFileKind::backup;
        }
        if (looksLikeQvf(path)) {
            bool backup = false;
            // The inner try keeps a failed header read away from the outer catch, which would
            // report the file as missing instead of sealed.
            if (keys != nullptr) {
                try {
                    backup = readQvfInfo(path, *keys).name.toLower().endsWith(QLatin1String(".qvb"));
                } catch (const std::exception&) {
                    backup = false; // an unreadable header means no
                }
            }
            return backup ? OpenedFileKind::backup : OpenedFileKind::sealedFile;
        }
    } catch (const std::exception&) {
        return OpenedFileKind::missing; // it cannot be read
    }
    return looksLikeBackupZip(path) ? OpenedFileKind::backup : OpenedFileKind::other;
}

QString droppedFileName(const QString& path)
{
    // An absent separator gives -1, so a bare name is cut at 0 and returned whole. In "C:\a/b.txt"
    // the separators stand at 2 and 4; the larger wins and leaves "b.txt". A path that ends in a
    // separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace app
