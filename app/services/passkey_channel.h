#pragma once

#include "base/errors.h"
#include "channels/channel_names.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The application's side of the channel to the program's passkey provider. Both
// engines of the process call it: the passkey window for its pending request, the
// main window to publish the index of passkeys and to ask about the provider.
namespace app {

inline constexpr QLatin1StringView kPasskeyChannelName = channels::kPasskey;

inline constexpr QStringView kPasskeyModeCreate = u"create";
inline constexpr QStringView kPasskeyModeUnlock = u"unlock";

// The program's answer when no passkey operation waits.
inline constexpr QStringView kPasskeyNoRequestCode = u"no_request";

inline constexpr QStringView kPasskeyIndexCacheFailedLine = u"[Passkey] index cache failed: hr=0x";

// A call on the passkey channel that the program answered with an error, did not
// implement, or had no handler for. The code is the program's error code, or
// "not_implemented" / "no_handler".
class PasskeyChannelError final : public base::Error
{
public:
    PasskeyChannelError(QString code, QString message);
    ~PasskeyChannelError() override;

    [[nodiscard]] const QString& code() const noexcept { return _code; }
    [[nodiscard]] QString toString() const override;

    void raise() const override { throw *this; }
    [[nodiscard]] PasskeyChannelError* clone() const override { return new PasskeyChannelError(*this); }

private:
    QString _code;
};

// The request the program hands the passkey window.
struct PasskeyPlatformRequest
{
    QString mode; // "" when absent
    std::optional<QString> recordId;
    bool fresh = false;
    std::optional<QString> requestJson;
    std::optional<QByteArray> clientDataHash;
    std::optional<QString> origin;

    // From the map "getRequest" answers; null counts as an empty map. A member of
    // the wrong type (or anything but a map) throws base::FormatError naming the key.
    [[nodiscard]] static PasskeyPlatformRequest fromMap(const engine::EncodableValue& map);

    [[nodiscard]] bool isCreate() const { return mode == kPasskeyModeCreate; }
    [[nodiscard]] bool isUnlock() const { return mode == kPasskeyModeUnlock; }
    // The origin's host when the origin parses as a URI with one.
    [[nodiscard]] std::optional<QString> fallbackRpId() const;

    friend bool operator==(const PasskeyPlatformRequest&, const PasskeyPlatformRequest&) = default;
};

// One published passkey; texts are "" when the record lacks them.
struct PasskeyIndexEntry
{
    QString recordId;
    QString rpId;
    QString userName;
    QString displayName;
    QString credentialId; // base64url
    QString rpName;
    QString userHandle; // base64url

    friend bool operator==(const PasskeyIndexEntry&, const PasskeyIndexEntry&) = default;
};

enum class PasskeyProviderRequest
{
    prompt,
    settings,
    rejected,
};

// What "setIndex" publishes. Durations are truncated to whole milliseconds on the wire.
struct PasskeyIndexUpdate
{
    QString slot;
    std::chrono::microseconds ttl{0};
    std::chrono::microseconds fresh{0};
    bool biometrics = false;
    std::chrono::microseconds freshWindow{0};
    QList<PasskeyIndexEntry> records;
};

// The "setIndex" argument, keys in the order the program reads them.
[[nodiscard]] engine::EncodableValue passkeyIndexMap(const PasskeyIndexUpdate& update);

// The request's origin when present and not empty, else "https://" + rpId.
[[nodiscard]] QString passkeyOriginFor(const PasskeyPlatformRequest& request, const QString& rpId);

// Every method of the channel the application uses. Failures reach the caller as
// PasskeyChannelError (or base::FormatError for a request of the wrong shape),
// except where a method says it absorbs a missing handler.
class PasskeyChannel final
{
public:
    using DebugLog = std::function<void(const QString& line)>;

    // `debugLog` defaults to the captured debug lines.
    PasskeyChannel(engine::Messenger& messenger, DebugLog debugLog);
    ~PasskeyChannel();
    PasskeyChannel(const PasskeyChannel&) = delete;
    PasskeyChannel& operator=(const PasskeyChannel&) = delete;

    [[nodiscard]] QFuture<PasskeyPlatformRequest> getRequest();
    QFuture<void> complete(const QString& responseJson);
    QFuture<void> fail(const QString& domErrorName, const QString& message);
    // The slot name of the valid session, or nothing.
    [[nodiscard]] QFuture<std::optional<QString>> session();
    // The program's status; a status other than 0 and 1 is logged.
    QFuture<std::int64_t> setIndex(const PasskeyIndexUpdate& update);
    QFuture<void> clearIndex();
    QFuture<void> vaultChanged();
    // False for null and for a missing handler.
    [[nodiscard]] QFuture<bool> takeVaultChanged();
    [[nodiscard]] QFuture<bool> isProviderSupported();
    [[nodiscard]] QFuture<bool> isDefaultProvider();
    [[nodiscard]] QFuture<PasskeyProviderRequest> openProviderSettings(bool deferPane);
    // False for null.
    [[nodiscard]] QFuture<bool> openProviderPane();

private:
    [[nodiscard]] QFuture<engine::MethodResponse> call(const QString& method, engine::EncodableValue arguments = {});
    [[nodiscard]] QFuture<engine::EncodableValue> value(const QString& method, engine::EncodableValue arguments = {});
    [[nodiscard]] QFuture<bool> lenientBool(const QString& method);

    std::unique_ptr<engine::MethodChannel> _channel;
    DebugLog _debugLog;
};

} // namespace app
