// The local API's request parser on any line: no crash, and a request that is
// accepted has a non-empty method and object params nested within the bound,
// and its id comes back in the response line unchanged.
#include "app/services/qv_ipc_protocol.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Levels of arrays and objects, the value itself included.
int depthOf(const base::Json& value)
{
    int deepest = 0;
    if (value.is_structured()) {
        for (const base::Json& inner : value) {
            deepest = std::max(deepest, depthOf(inner));
        }
        ++deepest;
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<app::QvIpcRequest> request = app::QvIpcRequest::tryParse(line);
    if (!request) {
        return 0;
    }
    // The params sit inside the request line, one level down.
    if (request->method.isEmpty() || !request->params.is_object() || depthOf(request->params) >= base::kMaxJsonDepth) {
        std::abort();
    }
    const QString answer = app::QvIpcResponse::success(request->id, request->params).encode();
    const base::Json back = base::parseJson(answer.toUtf8(), QStringLiteral("answer"));
    if (!back.is_object() || back.at("id").get<std::int64_t>() != request->id || !back.at("result").is_object()) {
        std::abort();
    }
    return 0;
}
