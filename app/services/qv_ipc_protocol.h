#pragma once

#include "base/errors.h"
#include "base/json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// The local API's wire protocol: one compact JSON object per line. The companion
// sends requests; each gets one response; the application pushes events.
namespace app {

// Error codes of a failed response.
inline constexpr QStringView kIpcBadRequest = u"bad_request";
inline constexpr QStringView kIpcBadAddress = u"bad_address";
inline constexpr QStringView kIpcNotPaired = u"not_paired";
inline constexpr QStringView kIpcLocked = u"locked";
inline constexpr QStringView kIpcDenied = u"denied";
inline constexpr QStringView kIpcInternal = u"internal";
// The message of bad_request for a method the table does not have.
inline constexpr QStringView kIpcUnknownMethodPrefix = u"unknown method ";

// Method names.
inline constexpr QStringView kIpcHello = u"hello";
inline constexpr QStringView kIpcGetProfile = u"getProfile";
inline constexpr QStringView kIpcEncrypt = u"encrypt";
inline constexpr QStringView kIpcDecrypt = u"decrypt";
inline constexpr QStringView kIpcEncryptFile = u"encryptFile";
inline constexpr QStringView kIpcDecryptFile = u"decryptFile";
inline constexpr QStringView kIpcShow = u"show";
inline constexpr QStringView kIpcUnlink = u"unlink";
inline constexpr QStringView kIpcSetPeerInfo = u"setPeerInfo";
inline constexpr QStringView kIpcStatus = u"status";
inline constexpr QStringView kIpcOutgoingResult = u"outgoingResult";

// Event names.
inline constexpr QStringView kIpcOutgoingMessageEvent = u"outgoing_message";
inline constexpr QStringView kIpcOutgoingFileEvent = u"outgoing_file";
inline constexpr QStringView kIpcWhoEvent = u"who";
inline constexpr QStringView kIpcUnlinkedEvent = u"unlinked";
inline constexpr QStringView kIpcShuttingDownEvent = u"shutting_down";

// What a handler throws to answer with a specific code. Its text form is
// "QvIpcError(<code>): <message>".
class QvIpcError : public base::Error
{
public:
    QvIpcError(QString code, QString message);
    [[nodiscard]] const QString& code() const noexcept { return _code; }
    [[nodiscard]] QString toString() const override;
    void raise() const override { throw *this; }
    [[nodiscard]] QvIpcError* clone() const override { return new QvIpcError(*this); }

private:
    QString _code;
};

struct QvIpcRequest
{
    std::int64_t id = 0;
    QString method;
    base::Json params = base::Json::object();

    // A request when the line is a JSON object with an integer `id` (no fraction,
    // no exponent, within 64 bits) and a non-empty string `method`; nothing
    // otherwise. `params` that is missing or no object reads as an empty object.
    [[nodiscard]] static std::optional<QvIpcRequest> tryParse(const QString& line);
};

struct QvIpcResponse
{
    std::int64_t id = 0;
    // A result object, or else the error's code and message.
    base::Json result;
    QString errorCode;
    QString errorMessage;

    [[nodiscard]] static QvIpcResponse success(std::int64_t id, base::Json result);
    [[nodiscard]] static QvIpcResponse failure(std::int64_t id, QString code, QString message);
    [[nodiscard]] bool isError() const noexcept { return !errorCode.isEmpty(); }

    // {"id":…,"result":{…}} or {"id":…,"error":{"code":…,"message":…}}.
    [[nodiscard]] QString encode() const;
};

struct QvIpcEvent
{
    QString name;
    base::Json params = base::Json::object();

    // {"event":…,"params":{…}}; `params` left out when empty.
    [[nodiscard]] QString encode() const;
};

} // namespace app
