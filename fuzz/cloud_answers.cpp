// The storage server's answers as the client reads them: a listing, an upload's
// answer and an error body, any bytes. A reader either fails with a format error
// or gives what its shape promises.
#include "base/errors.h"
#include "jessamor/src/cloud_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<jessamor::CloudObject> objects = jessamor::parseCloudListing(bytes);
        if (objects.size() > bytes.size()) {
            std::abort();
        }
    } catch (const base::FormatError&) {
    }
    try {
        (void)jessamor::parseCloudUploadAnswer(bytes);
    } catch (const base::FormatError&) {
    }
    const jessamor::CloudStoreException refusal = jessamor::cloudRefusal(503, "Service Unavailable", bytes);
    if (refusal.status() != 503 || !refusal.toString().startsWith(QStringLiteral("CloudStoreException(503 "))) {
        std::abort();
    }
    return 0;
}
