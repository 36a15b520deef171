#pragma once

#include <QString>

#include <optional>

// The text forms in which addresses travel: the bare address, the link and QR form
// "qv:<address>?name=<name>", and the named form "Name <address>".
namespace app {

struct ParsedAddress
{
    // Trimmed; none when the text carried no name or an empty one.
    std::optional<QString> name;
    // Trimmed, lower-cased and known to decode.
    QString address;

    [[nodiscard]] bool operator==(const ParsedAddress& other) const = default;
};

// Reads pasted or shared text: first as one address form as a whole, else the first
// "qv1" token found in it. Throws base::FormatError (the address decoder's text).
[[nodiscard]] ParsedAddress parseAddressText(const QString& text);

// "qv:" and the address as given, with "?name=" and the form-encoded trimmed name
// when that is not empty.
[[nodiscard]] QString formatAddressQr(const QString& address, const std::optional<QString>& name = std::nullopt);

} // namespace app
