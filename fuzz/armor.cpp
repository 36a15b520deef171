// The armor finder and the key-free envelope readers on arbitrary text: no crash,
// only format errors, and what is found is a whole armor block that decodes again
// to the same bytes.
#include "app/crypto/envelope_parse.h"
#include "base/encoding.h"
#include "base/errors.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool looks = app::looksLikeArmor(text);

    try {
        const QString block = app::extractArmor(text);
        require(looks);
        require(block.startsWith(app::kArmorBegin) && block.endsWith(app::kArmorEnd));
        require(block.size() >= app::kArmorBegin.size() + app::kArmorEnd.size());
        require(text.contains(block));
    } catch (const base::FormatError&) {
    }

    try {
        const QByteArray binary = app::decodeArmor(text);
        const QString again =
            app::kArmorBegin + QLatin1Char('\n') + base::toBase64(binary) + QLatin1Char('\n') + app::kArmorEnd;
        require(app::decodeArmor(again) == binary);
    } catch (const base::FormatError&) {
    }

    try {
        const QString sender = app::senderAddressFromArmor(text);
        require(sender.size() == 61 && sender.startsWith(QLatin1String("qv1")));
    } catch (const base::FormatError&) {
    }
    return 0;
}
