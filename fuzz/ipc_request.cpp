// The local API's request parser on any line: no crash, and a request that is
// accepted has a non-empty method and object params, and its id comes back in
// the response line unchanged.
#include "app/services/qv_ipc_protocol.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<app::QvIpcRequest> request = app::QvIpcRequest::tryParse(line);
    if (!request) {
        return 0;
    }
    if (request->method.isEmpty() || !request->params.is_object()) {
        std::abort();
    }
    const QString answer = app::QvIpcResponse::success(request->id, request->params).encode();
    const base::Json back = base::parseJson(answer.toUtf8(), QStringLiteral("answer"));
    if (!back.is_object() || back.at("id").get<std::int64_t>() != request->id || !back.at("result").is_object()) {
        std::abort();
    }
    return 0;
}
