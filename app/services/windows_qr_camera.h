#pragma once

#include "channels/channel_names.h"
#include "engine/encodable_value.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace base {
class PreferenceStore;
} // namespace base

namespace engine {
class EventChannel;
class Messenger;
class MethodChannel;
} // namespace engine

// The application's side of the program's QR camera: "quillvane/qr_camera" and
// its detections stream "quillvane/qr_camera/detections".
namespace app {

// The chosen camera, one for the machine user: both profiles share it.
inline constexpr QLatin1StringView kWinCameraDeviceIdKey{"winCameraDeviceId"};

inline constexpr QStringView kScannerStreamErrorLog = u"[WindowsQrScanner] scan stream error: ";
inline constexpr QStringView kScannerStartErrorLog = u"[WindowsQrScanner] start error: ";
inline constexpr QStringView kScannerStopErrorLog = u"[WindowsQrScanner] stop error: ";
inline constexpr QStringView kScannerSetRoiErrorLog = u"[WindowsQrScanner] setRoi error: ";
inline constexpr QStringView kCameraSaveErrorLog = u"[WindowsCamera] saveDeviceId error: ";
inline constexpr QStringView kCameraListErrorLog = u"[WindowsCamera] listDevices error: ";
inline constexpr QStringView kCameraGetLogErrorLog = u"[WindowsCamera] getLog error: ";

struct WindowsCameraDevice
{
    QString id;
    // The id itself when the program gives no name.
    QString name;

    friend bool operator==(const WindowsCameraDevice&, const WindowsCameraDevice&) = default;
};

// The program's cameras and the chosen one.
class WindowsCamera final
{
public:
    WindowsCamera() = delete;

    // Never fails: a failure is logged and gives an empty list.
    [[nodiscard]] static QFuture<QList<WindowsCameraDevice>> listDevices(engine::Messenger& messenger);
    // The devices of a "listDevices" answer: maps with a non-empty "id".
    [[nodiscard]] static QList<WindowsCameraDevice> devicesFrom(const engine::EncodableValue& answer);
    [[nodiscard]] static std::optional<QString> savedDeviceId(const base::PreferenceStore& preferences);
    // None or an empty id removes the choice.
    static void saveDeviceId(base::PreferenceStore& preferences, const std::optional<QString>& id);
    // The program's camera log; the empty text on a failure.
    [[nodiscard]] static QFuture<QString> getLog(engine::Messenger& messenger);
};

// One start of the camera: the session's preview texture and size, and the texts
// and stream-health flags that the program detects while it runs. Lives on the UI thread.
class WindowsQrScanner final : public QObject
{
    Q_OBJECT

public:
    explicit WindowsQrScanner(engine::Messenger& messenger, QObject* parent = nullptr);
    ~WindowsQrScanner() override;

    // True when the program gave a usable preview (a texture id and a size).
    [[nodiscard]] QFuture<bool> start(const std::optional<QString>& deviceId);
    [[nodiscard]] QFuture<void> stop();
    [[nodiscard]] QFuture<void> setRoi(double widthFraction, double heightFraction);
    // Ends the subscription; no signal comes after it.
    void dispose();

    [[nodiscard]] std::int64_t textureId() const noexcept { return _textureId; }
    [[nodiscard]] int width() const noexcept { return _width; }
    [[nodiscard]] int height() const noexcept { return _height; }
    [[nodiscard]] const std::optional<QString>& deviceId() const noexcept { return _deviceId; }

    // One event of the detections stream.
    void onEvent(const engine::EncodableValue& event);

signals:
    // Each non-blank text of a detection, as received.
    void code(const QString& text);
    void noStream(bool noStream);

private:
    void listen();

    engine::Messenger& _messenger;
    std::shared_ptr<engine::MethodChannel> _channel;
    std::unique_ptr<engine::EventChannel> _events;
    bool _subscribed = false;
    bool _disposed = false;
    std::int64_t _textureId = -1;
    int _width = 0;
    int _height = 0;
    std::optional<QString> _deviceId;
};

} // namespace app
