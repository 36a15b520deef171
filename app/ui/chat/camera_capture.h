#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
} // namespace base

namespace mosswick {
class KitButton;
class TextView;
} // namespace mosswick

// Photos and videos taken with the camera, in a small dialog of the application's
// own over the system's camera, named by the time they were taken.
namespace app {

class AppLocalizations;
class VideoFrameView;

inline constexpr QStringView kCaptureFailedLine = u"[chat_files] capture ";
inline constexpr QStringView kCameraPrivacySettings = u"ms-settings:privacy-webcam";
// The codes of a refused camera, which lead to the camera access sheet.
inline constexpr QStringView kCameraPermissionDenied = u"permission_denied";
inline constexpr QStringView kCameraAccessDenied = u"camera_access_denied";
inline constexpr QStringView kCameraPermission = u"cameraPermission";
// The system has no camera; the camera failed while it was used.
inline constexpr QStringView kNoCamera = u"no_camera";
inline constexpr QStringView kCameraFailed = u"camera_error";

enum class CaptureKind
{
    photo,
    video,
};

// The camera failed: its code (above) and the system's text.
class CameraCaptureError : public base::Error
{
public:
    CameraCaptureError(QString code, QString message) : base::Error(std::move(message)), _code(std::move(code)) {}
    [[nodiscard]] const QString& code() const noexcept { return _code; }
    void raise() const override { throw *this; }
    [[nodiscard]] CameraCaptureError* clone() const override { return new CameraCaptureError(*this); }

private:
    QString _code;
};

// One camera as the capture dialog drives it. Qt Multimedia's in the application;
// tests use a fake one.
class CaptureDevice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~CaptureDevice() override;

    // Starts the camera, its picture going to `preview`; `ready` or `failed` follow.
    virtual void start(VideoFrameView* preview) = 0;
    // `captured` with the file once it is written, or `failed`.
    virtual void takePhoto(const QString& file) = 0;
    virtual void startRecording(const QString& file) = 0;
    // Ends the recording: `captured` with the file once it is complete.
    virtual void stopRecording() = 0;

signals:
    void ready();
    void captured(const QString& file);
    void failed(const QString& code, const QString& message);
};

// Makes the device of a capture; null when the system has no camera.
using CaptureDeviceFactory = std::function<std::unique_ptr<CaptureDevice>()>;

// The system's default camera on Qt Multimedia, or null when it has none.
[[nodiscard]] std::unique_ptr<CaptureDevice> systemCaptureDevice();

// The dialog's content: title with its close button, the camera's picture and the
// shutter (for a video: record, then stop). It finishes once, with the file or with nothing.
class CameraCaptureView final : public QWidget
{
    Q_OBJECT

public:
    CameraCaptureView(std::unique_ptr<CaptureDevice> device, CaptureKind kind, QString file,
                      const AppLocalizations& texts, QWidget* parent = nullptr);
    ~CameraCaptureView() override;

    [[nodiscard]] bool recording() const { return _recording; }
    [[nodiscard]] mosswick::KitButton* shutter() const { return _shutter; }

    // As tall as its column needs: the sheet sizes itself by these.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // The captured file; nothing when cancelled.
    void finished(const std::optional<QString>& file);
    void failed(const QString& code, const QString& message);

private:
    void press();
    void setShutter(bool enabled);

    std::unique_ptr<CaptureDevice> _device;
    CaptureKind _kind;
    QString _file;
    QString _stopLabel;
    QString _recordLabel;
    QWidget* _bar = nullptr;
    QWidget* _preview = nullptr;
    mosswick::KitButton* _shutter = nullptr;
    bool _recording = false;
    bool _done = false;
};

// Takes a photo or a video into the private temporary folder: the file (the caller
// deletes it), or nothing when the user cancelled. Fails with CameraCaptureError.
[[nodiscard]] QFuture<std::optional<QString>> captureFromCamera(QWidget* context, CaptureKind kind,
                                                                const CaptureDeviceFactory& devices);

// The capture with its failures told to the user: a refused camera shows the camera
// access sheet, any other failure "Failed to open the file"; nothing then.
[[nodiscard]] QFuture<std::optional<QString>> pickFromCamera(QWidget* context, bool video,
                                                             const CaptureDeviceFactory& devices);

// "<prefix>_<yyyyMMdd>_<HHmmss><ext>" at the clock's local time, `ext` the captured
// file's extension from its last "." (nothing without one).
[[nodiscard]] QString capturedFileName(const QString& capturedFile, const QString& prefix, const base::Clock& clock);

// Tells that the camera is needed and offers the system's privacy settings.
QFuture<void> showCameraPermissionSheet(QWidget* context);

} // namespace app
