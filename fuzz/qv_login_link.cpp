// Site-login links on arbitrary input: nothing crashes, and a request that keeps a
// target answers only a ready party, over https, with an id of bounded length.
#include "app/services/qv_login_link.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<app::QvLoginRequest> request = app::parseQvLoginText(text);
    if (!request) {
        return 0;
    }
    if (request->kind && request->kind->isEmpty()) {
        std::abort();
    }
    if (!request->target) {
        if (request->masked) {
            std::abort();
        }
        return 0;
    }
    const app::QvLoginTarget& target = *request->target;
    const QString https = QStringLiteral("https://");
    if (!target.ready() || request->sid.isEmpty() || request->sid.size() > 2 * app::kMaxQvLoginSidChars ||
        !target.loginUrl.startsWith(https) || (!target.requestUrl.isEmpty() && !target.requestUrl.startsWith(https))) {
        std::abort();
    }
    if (target.stepAside && target.loginUrl != https + target.key + QStringLiteral("/qv/login")) {
        std::abort();
    }
    return 0;
}
