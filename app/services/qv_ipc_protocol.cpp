/*
 * Turns lines of text into requests, and responses and events back into lines of JSON. Parsing
 * gives nothing for a line it can't use instead of throwing, so the caller decides what to do with
 * it. A response is an error exactly when its error code is non-empty, and encoding chooses
 * between the two answer shapes by that test alone.
 */
#include "app/services/qv_ipc_protocol.h"

#include <limits>

namespace app {

namespace {

constexpr char kId[] = "id";
constexpr char kMethod[] = "method";
constexpr char kParams[] = "params";
constexpr char kResult[] = "result";
constexpr char kError[] = "error";
constexpr char kCode[] = "code";
constexpr char kMessage[] = "message";
constexpr char kEvent[] = "event";

// An object result; nothing (null) counts as an empty one.
base::Json resultObject(base::Json result)
{
    // Applied by success() and again by encode(), since a response filled in by hand can still
    // hold the null its field starts with.
    return result.is_null() ? base::Json::object() : std::move(result);
}

} // namespace

QvIpcError::QvIpcError(QString code, QString message) : base::Error(std::move(message)), _code(std::move(code))
{}

QString QvIpcError::toString() const
{
    return QStringLiteral("QvIpcError(") + _code + QStringLiteral("): ") + message();
}

std::optional<QvIpcRequest> QvIpcRequest::tryParse(const QString& line)
{
    base::Json value;
    try {
        value = base::parseJson(line.toUtf8(), QStringLiteral("a request"));
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto id = value.find(kId);
    const auto method = value.find(kMethod);
    if (id == value.end() || method == value.end() || !id->is_number_integer() || !method->is_string()) {
        return std::nullopt;
    }
    // is_number_integer() also holds for unsigned values above the signed range, and converting
    // those would wrap: 9223372036854775808 would become a negative id that the client never sent.
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    QvIpcRequest request;
    request.id = id->get<std::int64_t>();
    request.method = base::toQString(method->get_ref<const std::string&>());
    if (request.method.isEmpty()) {
        return std::nullopt;
    }
    const auto params = value.find(kParams);
    if (params != value.end() && params->is_object()) {
        // Moved out of the parsed value, which is not read again. Otherwise the default stands, so
        // handlers need no type check.
        request.params = std::move(*params);
    }
    return request;
}

QvIpcResponse QvIpcResponse::success(std::int64_t id, base::Json result)
{
    QvIpcResponse response;
    response.id = id;
    response.result = resultObject(std::move(result));
    return response;
}

// The code must not be empty, or the response would be encoded as a success.
QvIpcResponse QvIpcResponse::failure(std::int64_t id, QString code, QString message)
{
    QvIpcResponse response;
    response.id = id;
    response.errorCode = std::move(code);
    response.errorMessage = std::move(message);
    return response;
}

QString QvIpcResponse::encode() const
{
    base::Json line = base::Json::object();
    line[kId] = id;
    if (isError()) {
        base::Json error = base::Json::object();
        base::putString(error, kCode, errorCode);
        base::putString(error, kMessage, errorMessage);
        line[kError] = std::move(error);
    } else {
        line[kResult] = resultObject(result);
    }
    return base::dumpJsonString(line);
}

QString QvIpcEvent::encode() const
{
    base::Json line = base::Json::object();
    base::putString(line, kEvent, name);
    if (!params.is_null() && !params.empty()) {
        line[kParams] = params;
    }
    return base::dumpJsonString(line);
}

} // namespace app
