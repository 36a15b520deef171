#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

// The link that carries a passkey record to another installation holding the
// same phrase. It carries no key material: the receiving side derives the
// credential id again from its own seed and accepts the link only when it matches.
namespace app {

inline constexpr QStringView kPasskeyTransferPrefix = u"qv://passkey?";
// The error text of a passkey link that is malformed.
inline constexpr QStringView kPasskeyTransferBadParams = u"bad-params";
// Far above any real link; a longer passkey link is refused before its query is read.
inline constexpr qsizetype kMaxPasskeyTransferChars = 16 * 1024;

// The payload that moves a passkey from one device to another.
struct PasskeyTransfer
{
    QString rpId; // normalised
    std::int64_t keyIndex = 0;
    QString credentialId; // base64url without padding
    QString userHandle;
    QString rpName;
    QString userName;
    QString userDisplayName;
    QString title;

    // Nothing when the text is no passkey link; base::FormatError "bad-params"
    // when it is one but malformed.
    [[nodiscard]] static std::optional<PasskeyTransfer> parse(const QString& text);
    // "qv://passkey?" and the non-empty pairs rp, n, cid, uh, rpn, un, udn, title.
    [[nodiscard]] QString toUri() const;

    friend bool operator==(const PasskeyTransfer&, const PasskeyTransfer&) = default;
};

// Scheme "qv" in any case, and host "passkey" with an empty or "/" path, or no
// host and the path "passkey".
[[nodiscard]] bool isPasskeyTransferUri(const QUrl& uri);
// Whether the trimmed text parses as a URI that is a passkey link.
[[nodiscard]] bool looksLikePasskeyTransfer(const QString& text);

} // namespace app
