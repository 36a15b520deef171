#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Text forms of bytes. Decoders are strict and throw base::FormatError with the
// given context (never the input) on anything malformed.
namespace base {

[[nodiscard]] QString toHex(QByteArrayView bytes); // lower case
[[nodiscard]] QByteArray fromHex(QStringView text, const QString& what = QStringLiteral("hex"));

[[nodiscard]] QString toBase64(QByteArrayView bytes); // standard alphabet, padded
[[nodiscard]] QByteArray fromBase64(QStringView text, const QString& what = QStringLiteral("base64"));

[[nodiscard]] QString toBase64Url(QByteArrayView bytes); // URL alphabet, no padding
// Accepts the URL alphabet with or without padding.
[[nodiscard]] QByteArray fromBase64Url(QStringView text, const QString& what = QStringLiteral("base64url"));

} // namespace base
