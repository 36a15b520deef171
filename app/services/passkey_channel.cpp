/*
 * Turns typed passkey calls into method-channel messages and their answers back into typed
 * futures. Requests go out through call; value unwraps a success and turns the other kinds of
 * answer into a PasskeyChannelError, while lenientBool accepts a missing handler as false. The
 * public methods sit on these two helpers and convert the unwrapped answer. Errors thrown in a
 * continuation travel in the returned future, so callers meet them there and not at the call
 * itself.
 */
#include "app/services/passkey_channel.h"

#include "channels/passkey_members.h"

#include <QUrl>

namespace app {

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

using namespace channels::passkey;

// These two codes are set on this side, for the kinds of answer where no code is taken from the
// response.
const QString kNotImplementedCode = QStringLiteral("not_implemented");
const QString kNoHandlerCode = QStringLiteral("no_handler");

const QString kAnswerPrompt = QStringLiteral("prompt");
const QString kAnswerSettings = QStringLiteral("settings");

const QString kHttpsPrefix = QStringLiteral("https://");

// The request's members, in the order the program sends them.
const QString kMode(member::kMode);
const QString kRecordId(member::kRecordId);
const QString kFresh(member::kFresh);
const QString kRequestJson(member::kRequestJson);
const QString kClientDataHash(member::kClientDataHash);
const QString kOrigin(member::kOrigin);
const QString kCallingPackage(member::kCallingPackage);
const QString kCallerCertSha256(member::kCallerCertSha256);

// The message names the member but not its value, so request contents stay out of error texts.
[[noreturn]] void wrongType(const QString& key)
{
    throw base::FormatError(QStringLiteral("passkey request: \"") + key + QStringLiteral("\" has the wrong type"));
}

// The member under `key` as T; nothing when absent or null.
template <typename T> std::optional<T> optionalMember(const EncodableValue& map, const QString& key)
{
    // Absent and null are treated alike, but a member that is present with another type throws, so
    // a malformed request is not mistaken for one that left the member out.
    const EncodableValue value = map.member(key);
    if (value.isNull()) {
        return std::nullopt;
    }
    const T* typed = value.getIf<T>();
    if (!typed) {
        wrongType(key);
    }
    return *typed;
}

// The cast cuts off towards zero: 1999 microseconds become 1 millisecond.
std::int64_t wholeMilliseconds(std::chrono::microseconds duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Statuses are 32-bit results on the program's side; a negative one is shown as
// the same 32 bits.
QString statusHex(std::int64_t status)
{
    // Narrowing to 32 bits first keeps the sign extension out of the text: -2147467259 gives
    // 80004005, not ffffffff80004005. Values below the 32-bit range keep all 64 bits. The width of
    // 8 is a minimum, so 5 is shown as 00000005.
    const std::uint64_t bits = status < 0 && status >= std::numeric_limits<std::int32_t>::min()
                                   ? static_cast<std::uint32_t>(static_cast<std::int32_t>(status))
                                   : static_cast<std::uint64_t>(status);
    return QStringLiteral("%1").arg(bits, 8, 16, QLatin1Char('0'));
}

} // namespace

PasskeyChannelError::PasskeyChannelError(QString code, QString message)
    : base::Error(std::move(message)), _code(std::move(code))
{}

PasskeyChannelError::~PasskeyChannelError() = default;

// Joins code and message, so a call without a handler reads "no_handler: " followed by the
// method's name.
QString PasskeyChannelError::toString() const
{
    return _code + QStringLiteral(": ") + message();
}

PasskeyPlatformRequest PasskeyPlatformRequest::fromMap(const EncodableValue& map)
{
    // Null gets past this check, while any other value that is not a map is refused before a
    // member is read.
    if (!map.isNull() && !map.isMap()) {
        throw base::FormatError(QStringLiteral("passkey request: not a map"));
    }
    PasskeyPlatformRequest request;
    // A missing mode becomes an empty string and a missing fresh flag becomes false. The other
    // stored members stay optional, so that absent can be told from empty.
    request.mode = optionalMember<QString>(map, kMode).value_or(QString());
    request.recordId = optionalMember<QString>(map, kRecordId);
    request.fresh = optionalMember<bool>(map, kFresh).value_or(false);
    request.requestJson = optionalMember<QString>(map, kRequestJson);
    request.clientDataHash = optionalMember<QByteArray>(map, kClientDataHash);
    request.origin = optionalMember<QString>(map, kOrigin);
    (void)optionalMember<QString>(map, kCallingPackage);
    (void)optionalMember<QByteArray>(map, kCallerCertSha256);
    // The two reads just above keep no result, yet they still throw when their member has the
    // wrong type.
    return request;
}

std::optional<QString> PasskeyPlatformRequest::fallbackRpId() const
{
    if (!origin) {
        return std::nullopt;
    }
    const QUrl url(*origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url.host();
}

// Builds the argument of setIndex: one map per record in the order of the update, with the three
// durations sent as whole milliseconds.
EncodableValue passkeyIndexMap(const PasskeyIndexUpdate& update)
{
    EncodableList records;
    records.reserve(static_cast<std::size_t>(update.records.size()));
    for (const PasskeyIndexEntry& e : update.records) {
        records.emplace_back(EncodableMap{
            {QString(member::kRecordId), e.recordId},
            {QString(member::kRpId), e.rpId},
            {QString(member::kUserName), e.userName},
            {QString(member::kDisplayName), e.displayName},
            {QString(member::kCredentialId), e.credentialId},
            {QString(member::kRpName), e.rpName},
            {QString(member::kUserHandle), e.userHandle},
        });
    }
    return EncodableMap{
        {QString(member::kSlot), update.slot},
        {QString(member::kTtlMs), wholeMilliseconds(update.ttl)},
        {QString(member::kFreshMs), wholeMilliseconds(update.fresh)},
        {QString(member::kBiometrics), update.biometrics},
        {QString(member::kFreshWindowMs), wholeMilliseconds(update.freshWindow)},
        {QString(member::kRecords), std::move(records)},
    };
}

QString passkeyOriginFor(const PasskeyPlatformRequest& request, const QString& rpId)
{
    if (request.origin && !request.origin->isEmpty()) {
        return *request.origin;
    }
    return kHttpsPrefix + rpId;
}

PasskeyChannel::PasskeyChannel(engine::Messenger& messenger, DebugLog debugLog)
    : _channel(std::make_unique<engine::MethodChannel>(messenger, kPasskeyChannelName.toString())),
      _debugLog(std::move(debugLog))
{}

PasskeyChannel::~PasskeyChannel() = default;

// Hands back the raw response, leaving it to value and lenientBool to judge its kind.
QFuture<MethodResponse> PasskeyChannel::call(const QString& method, EncodableValue arguments)
{
    return _channel->invoke(method, std::move(arguments));
}

QFuture<EncodableValue> PasskeyChannel::value(const QString& method, EncodableValue arguments)
{
    // The method name is captured by value, because the continuation may run after the caller's
    // string is gone.
    return call(method, std::move(arguments)).then([method](const MethodResponse& response) {
        switch (response.kind()) {
        case MethodResponse::Kind::Success:
            return response.value();
        case MethodResponse::Kind::Error:
            throw PasskeyChannelError(response.errorCode(), response.errorMessage());
        case MethodResponse::Kind::NotImplemented:
            // The method name serves as the message here, so the error tells which call was not
            // implemented.
            throw PasskeyChannelError(kNotImplementedCode, method);
        case MethodResponse::Kind::NoHandler:
            // Leaves the switch for the throw below, which also ensures that no path ends without
            // a result.
            break;
        }
        throw PasskeyChannelError(kNoHandlerCode, method);
    });
}

QFuture<bool> PasskeyChannel::lenientBool(const QString& method)
{
    return call(method).then([method](const MethodResponse& response) {
        // Having no handler counts as a plain "no" here, whereas value would fail the future.
        // Errors and unimplemented methods still throw, with the same codes that value uses.
        if (response.kind() == MethodResponse::Kind::NoHandler) {
            return false;
        }
        if (!response.isSuccess()) {
            throw PasskeyChannelError(
                response.kind() == MethodResponse::Kind::Error ? response.errorCode() : kNotImplementedCode,
                response.kind() == MethodResponse::Kind::Error ? response.errorMessage() : method);
        }
        return response.value().isTrue();
    });
}

QFuture<PasskeyPlatformRequest> PasskeyChannel::getRequest()
{
    // A malformed answer fails this future with the FormatError from fromMap, a different type
    // from the channel's own errors.
    return value(kGetRequest).then([](const EncodableValue& map) { return PasskeyPlatformRequest::fromMap(map); });
}

QFuture<void> PasskeyChannel::complete(const QString& responseJson)
{
    // The continuation drops the answer's value only; a failed call skips it and still fails the
    // returned future.
    return value(kComplete, responseJson).then([](const EncodableValue&) {});
}

QFuture<void> PasskeyChannel::fail(const QString& domErrorName, const QString& message)
{
    return value(kFail, EncodableMap{{QString(member::kError), domErrorName}, {QString(member::kMessage), message}})
        .then([](const EncodableValue&) {});
}

QFuture<std::optional<QString>> PasskeyChannel::session()
{
    // An answer that is not a string, null included, means no session name and is not an error.
    return value(kSession).then([](const EncodableValue& slot) -> std::optional<QString> {
        if (const QString* name = slot.getIf<QString>()) {
            return *name;
        }
        return std::nullopt;
    });
}

QFuture<std::int64_t> PasskeyChannel::setIndex(const PasskeyIndexUpdate& update)
{
    const qsizetype count = update.records.size();
    // The log function and the record count are captured as copies, so the continuation needs
    // neither this object nor the update to be alive.
    return value(kSetIndex, passkeyIndexMap(update)).then([log = _debugLog, count](const EncodableValue& answer) {
        // An answer that holds no integer is taken as 0 and therefore is not logged.
        const std::int64_t status = answer.integer().value_or(0);
        // Other statuses are logged but not thrown: the caller receives the number either way and
        // has to check it.
        if (status != 0 && status != 1) {
            const QString line = kPasskeyIndexCacheFailedLine.toString() + statusHex(status) +
                                 QStringLiteral(" records=") + QString::number(count);
            log(line);
        }
        return status;
    });
}

QFuture<void> PasskeyChannel::clearIndex()
{
    return value(kClearIndex).then([](const EncodableValue&) {});
}

QFuture<void> PasskeyChannel::vaultChanged()
{
    return value(kVaultChanged).then([](const EncodableValue&) {});
}

QFuture<bool> PasskeyChannel::takeVaultChanged()
{
    return lenientBool(kTakeVaultChanged);
}

QFuture<bool> PasskeyChannel::isProviderSupported()
{
    return lenientBool(kIsProviderSupported);
}

QFuture<bool> PasskeyChannel::isDefaultProvider()
{
    return lenientBool(kIsDefaultProvider);
}

QFuture<PasskeyProviderRequest> PasskeyChannel::openProviderSettings(bool deferPane)
{
    return value(kOpenProviderSettings, EncodableMap{{QString(member::kDeferPane), deferPane}})
        .then([](const EncodableValue& answer) {
            // The result is rejected unless the answer is exactly one of the two known words, so
            // an unexpected text is never taken as an opened prompt or settings page.
            const QString text = answer.stringOr();
            if (text == kAnswerPrompt) {
                return PasskeyProviderRequest::prompt;
            }
            if (text == kAnswerSettings) {
                return PasskeyProviderRequest::settings;
            }
            return PasskeyProviderRequest::rejected;
        });
}

QFuture<bool> PasskeyChannel::openProviderPane()
{
    // This goes through value, so a missing handler is an error here, unlike in the three queries
    // that use lenientBool.
    return value(kOpenProviderPane).then([](const EncodableValue& answer) { return answer.isTrue(); });
}

} // namespace app
