// The update manifest as the checker reads it from the product site: any bytes.
// Whatever entry comes out must keep the manifest's rules.
#include "fenwold/src/update_manifest.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const std::optional<fenwold::UpdateInfo>& info, std::int64_t currentBuild)
{
    if (!info) {
        return;
    }
    const bool digestOk = !info->sha256 || (info->sha256->size() == 64 && info->sha256->toLower() == *info->sha256);
    if (info->build <= currentBuild || (info->size && *info->size < 1) ||
        (info->url && info->url->scheme().isEmpty()) || !digestOk || info->page.scheme().isEmpty() || info->store) {
        std::abort();
    }
    for (const QStringList& notes : info->notesByLocale) {
        if (notes.isEmpty()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QUrl fallback(QStringLiteral("https://updates.test/download"));
    for (const bool includeBeta : {false, true}) {
        check(fenwold::parseUpdateManifest(bytes, 100, fallback, includeBeta), 100);
    }
    return 0;
}
