// Address texts and the bech32 decoder on arbitrary input: no crash, only format
// errors, and whatever is accepted re-encodes to itself and survives the link form.
#include "app/crypto/address_text.h"
#include "app/crypto/bech32.h"
#include "base/errors.h"
#include "jessamor/src/bech32.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    try {
        const QByteArray key = jessamor::decodeBech32(text);
        if (key.size() != 32 || app::encodeIdentityAddress(key) != text.toLower()) {
            std::abort();
        }
    } catch (const base::FormatError&) {
    }

    try {
        const app::ParsedAddress parsed = app::parseAddressText(text);
        if (jessamor::decodeBech32(parsed.address).size() != 32 || parsed.address != parsed.address.toLower() ||
            (parsed.name && parsed.name->isEmpty())) {
            std::abort();
        }
        const app::ParsedAddress again = app::parseAddressText(app::formatAddressQr(parsed.address, parsed.name));
        if (!(again == parsed)) {
            std::abort();
        }
    } catch (const base::FormatError&) {
    }
    return 0;
}
