// The records meta of incoming envelopes on arbitrary input: nothing crashes,
// failures are the system's own typed errors, and a meta that parses encodes to
// a text that parses as the same meta.
#include "app/services/vault_records_meta.h"

#include "base/errors.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const bool recognised = app::VaultRecordsMeta::isRecordsMeta(text);
        const std::optional<app::VaultRecordsMeta> meta = app::VaultRecordsMeta::parse(text);
        if (meta.has_value() && !recognised) {
            std::abort();
        }
        if (meta) {
            const auto again = app::VaultRecordsMeta::parse(QString::fromUtf8(meta->encode()));
            if (!again || !(*again == *meta)) {
                std::abort();
            }
        }
    } catch (const base::Error&) {
    }
    return 0;
}
