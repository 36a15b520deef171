// Passkey links on arbitrary input: nothing crashes, a malformed link fails only
// with the format error, and a link that parses writes a link that reads back as
// the same transfer.
#include "app/services/passkey_transfer.h"

#include "base/errors.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const std::optional<app::PasskeyTransfer> transfer = app::PasskeyTransfer::parse(text);
        if (transfer) {
            if (!app::looksLikePasskeyTransfer(text)) {
                std::abort();
            }
            const auto again = app::PasskeyTransfer::parse(transfer->toUri());
            if (!again || !(*again == *transfer)) {
                std::abort();
            }
        }
    } catch (const base::FormatError&) {
    }
    return 0;
}
