#pragma once

#include "channels/channel_names.h"
#include "engine/method_channel.h"
#include "runner/native_services.h"
#include "runner/passkey/passkey_state.h"

#include <QList>
#include <QString>

#include <memory>

namespace runner::passkey {

inline constexpr QLatin1StringView kPasskeyChannelName = channels::kPasskey;

// What the channel asks of the provider beyond the shared state.
class ProviderServices
{
public:
    virtual ~ProviderServices();
    // Replaces the credentials the system lists for this authenticator: 0 on
    // success, 1 when nothing could be done, a failure result otherwise.
    [[nodiscard]] virtual HResult syncCredentials(const QList<IndexRecord>& records) = 0;
    [[nodiscard]] virtual bool isProviderSupported() = 0;
    [[nodiscard]] virtual bool isDefaultProvider() = 0;
    // "settings" or "rejected".
    [[nodiscard]] virtual QString openProviderSettings(bool deferPane) = 0;
    [[nodiscard]] virtual bool openProviderPane() = 0;
};

// The method handler of "quillvane/passkey".
void handlePasskeyCall(PasskeyState& state, ProviderServices& services, const engine::MethodCall& call,
                       engine::MethodResult result);

// "quillvane/passkey" on one engine's messenger, over the process's state.
class PasskeyMethodChannel final : public PasskeyChannel
{
public:
    PasskeyMethodChannel(engine::Messenger& messenger, PasskeyState& state, ProviderServices& services);
    ~PasskeyMethodChannel() override;

private:
    engine::MethodChannel _channel;
};

} // namespace runner::passkey
