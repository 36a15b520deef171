#pragma once

#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace engine {
class Messenger;
class PluginRegistrar;
} // namespace engine

namespace runner {

// Thread messages of the passkey provider to the entry thread.
inline constexpr std::uint32_t kMsgPasskeyOpen = 0x8050;
inline constexpr std::uint32_t kMsgPasskeyClose = 0x8051;
// May be called from any thread.
using ThreadMessagePoster = std::function<void(std::uint32_t message)>;

inline constexpr std::chrono::milliseconds kComThreadStopWait{3000};

// The object that answers "quillvane/passkey" on one engine.
class PasskeyChannel
{
public:
    virtual ~PasskeyChannel();
};

// The passkey provider's side in the program: its thread, its pending request and
// the channel each engine window opens on it.
class PasskeyProvider
{
public:
    virtual ~PasskeyProvider();
    virtual void setMainThreadAndMode(ThreadMessagePoster poster, bool passkeyMode) = 0;
    virtual void startComThread() = 0;
    // Waits at most kComThreadStopWait.
    virtual void stopComThread() = 0;
    [[nodiscard]] virtual bool hasPendingOperation() const = 0;
    // The transaction of the pending operation that is not completed.
    [[nodiscard]] virtual std::optional<QUuid> pendingTransactionId() const = 0;
    virtual void cancelPendingOperation() = 0;
    // Cancels the pending operation only when it is the one of `transactionId`.
    virtual void cancelPendingOperation(const QUuid& transactionId) = 0;
    // Nothing when no provider stands behind the channel.
    [[nodiscard]] virtual std::unique_ptr<PasskeyChannel> createChannel(engine::Messenger& messenger) = 0;
};

// No provider: the thread does not exist, nothing is ever pending, and
// "quillvane/passkey" has no handler.
class NullPasskeyProvider final : public PasskeyProvider
{
public:
    void setMainThreadAndMode(ThreadMessagePoster, bool) override {}
    void startComThread() override {}
    void stopComThread() override {}
    [[nodiscard]] bool hasPendingOperation() const override { return false; }
    [[nodiscard]] std::optional<QUuid> pendingTransactionId() const override { return std::nullopt; }
    void cancelPendingOperation() override {}
    void cancelPendingOperation(const QUuid&) override {}
    [[nodiscard]] std::unique_ptr<PasskeyChannel> createChannel(engine::Messenger&) override { return nullptr; }
};

// The QR camera of one engine window.
class QrCamera
{
public:
    virtual ~QrCamera();
};

// The program's native services as each engine window meets them.
struct NativeServices
{
    PasskeyProvider& passkey;
    // The camera for an engine's "quillvane/qr_camera" registrar; nothing while there is none.
    std::function<std::unique_ptr<QrCamera>(engine::PluginRegistrar& registrar)> createQrCamera;
    // The Store update service on the main window's engine (once per process).
    std::function<void(engine::Messenger& messenger, QWidget* owner)> registerStoreUpdate;
};

} // namespace runner
