#pragma once

#include "app/services/windows_qr_camera.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class PreferenceStore;
} // namespace base

namespace engine {
class Messenger;
class TextureRegistry;
} // namespace engine

namespace mosswick {
class CircularSpinner;
} // namespace mosswick

namespace quenby {
class QrScanActions;
class QrScanOverlay;
} // namespace quenby

// The QR scan screen: the camera's live picture behind a square aiming window,
// read continuously by the program, or a code read from an image file.
namespace app {

class AppLocalizations;
class WinCameraLabel;
class WinCameraNoStreamNotice;

inline constexpr double kQrWindowSide = 240;
inline constexpr QRgb kQrAccent = 0xFF326AFB;
inline constexpr int kScanDialogWidth = 480;
inline constexpr int kScanDialogHeight = 600;
inline constexpr double kRoiMinFraction = 0.05;
inline constexpr double kRoiMinChange = 0.01;
inline constexpr int kScanSideMargin = 24;
inline constexpr int kChipBandTopBelowMiddle = 120;
inline constexpr int kChipBandBottomAboveInset = 48;
inline constexpr int kChipGapAboveActions = 8;

inline constexpr QStringView kCameraLogHeader = u"--- QR screen camera log ---";
inline constexpr QStringView kCameraLogNative = u"--- native capture log ---";

// What the scan screen uses: the program's camera channels, the preference of the
// chosen camera, the engine's textures for the preview, and the image picker.
struct ScanQrScreenServices
{
    engine::Messenger& messenger;
    base::PreferenceStore& preferences;
    // The preview's frames; none: no picture is drawn.
    engine::TextureRegistry* textures = nullptr;
    // The picked image file's path, or none when the user cancelled.
    std::function<QFuture<std::optional<QString>>(QWidget* context)> pickImage;
};

// The fractions of the frame under the aiming window when the frame covers a view;
// none while a size is not known.
[[nodiscard]] std::optional<std::pair<double, double>> scanRegionOfInterest(double textureWidth,
                                                                              double textureHeight,
                                                                              double viewWidth, double viewHeight);

// The text "Copy camera log" puts on the clipboard.
[[nodiscard]] QString cameraLogText(const std::optional<QString>& saved, const std::optional<QString>& effective,
                                    std::int64_t textureId, bool startFailed, const QString& nativeLog);

// The screen's logic, without widgets.
class ScanQrScreenState final : public QObject
{
    Q_OBJECT

public:
    enum class Phase
    {
        starting,
        waitingForFrames,
        scanning,
        noStream,
        failed,
    };

    // The camera choice: the chosen id, or none.
    using CameraChooser = std::function<QFuture<std::optional<QString>>(const QList<WindowsCameraDevice>& devices,
                                                                        const std::optional<QString>& current)>;

    explicit ScanQrScreenState(ScanQrScreenServices services, QObject* parent = nullptr);
    // The screen's removal: the scanner is stopped (not awaited) and disposed.
    ~ScanQrScreenState() override;

    // Starts the camera; the screen runs it when it is made.
    void begin();
    void syncRoi(double viewWidth, double viewHeight);
    QFuture<void> switchCamera(CameraChooser choose);
    // The text of the camera log to copy; none when the screen went meanwhile.
    QFuture<QString> cameraLog();
    // Reads a code from a picked image; `context` hosts the picker.
    QFuture<void> pickImage(QWidget* context);
    void finish(const QString& text);
    void cancel();

    [[nodiscard]] Phase phase() const;
    [[nodiscard]] bool isFinished() const { return _finished; }
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] std::int64_t textureId() const { return _textureId; }
    [[nodiscard]] double textureWidth() const { return _textureWidth; }
    [[nodiscard]] double textureHeight() const { return _textureHeight; }
    [[nodiscard]] bool startFailed() const { return _startFailed; }
    [[nodiscard]] bool noStream() const { return _noStream; }
    [[nodiscard]] bool frameSeen() const { return _frameSeen; }
    [[nodiscard]] const std::optional<QString>& cameraName() const { return _cameraName; }
    [[nodiscard]] int cameraCount() const { return _cameraCount; }
    [[nodiscard]] WindowsQrScanner* scanner() const { return _scanner; }
    [[nodiscard]] std::pair<double, double> lastRegion() const { return {_lastRoiWidth, _lastRoiHeight}; }
    [[nodiscard]] const ScanQrScreenServices& services() const { return _services; }

signals:
    void changed();
    // Once: the scanned text trimmed, or none when the user left.
    void finished(const std::optional<QString>& text);
    void imageWithoutCode();

private:
    void startScanner();
    void loadCameraName(const std::optional<QString>& id);
    void dropScanner();

    ScanQrScreenServices _services;
    bool _finished = false;
    bool _busy = false;
    QPointer<WindowsQrScanner> _scanner;
    QMetaObject::Connection _codes;
    QMetaObject::Connection _noStreams;
    std::int64_t _textureId = -1;
    double _textureWidth = 0;
    double _textureHeight = 0;
    bool _startFailed = false;
    bool _noStream = false;
    bool _frameSeen = false;
    std::optional<QString> _cameraName;
    int _cameraCount = 0;
    double _lastRoiWidth = 1.0;
    double _lastRoiHeight = 1.0;
};

// The camera's preview: the texture's latest frame covering the widget, mirrored.
class CameraPreview final : public QWidget
{
    Q_OBJECT

public:
    CameraPreview(engine::TextureRegistry* textures, QWidget* parent = nullptr);
    void setTexture(std::int64_t id, QSizeF frameSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<engine::TextureRegistry> _textures;
    std::int64_t _id = -1;
    QSizeF _frameSize;
};

class ScanQrScreen final : public QWidget
{
    Q_OBJECT

public:
    // The screen is made before it joins the window: it takes the window's texts.
    ScanQrScreen(ScanQrScreenServices services, const QString& hint, std::shared_ptr<const AppLocalizations> texts,
                 QWidget* parent = nullptr);

    [[nodiscard]] ScanQrScreenState& state() const { return *_state; }
    // The box of the dialog; a page fills its route.
    [[nodiscard]] QSize sizeHint() const override { return {kScanDialogWidth, kScanDialogHeight}; }
    // Replaces the camera choice sheet (tests).
    void setCameraChooser(ScanQrScreenState::CameraChooser chooser) { _chooser = std::move(chooser); }

signals:
    void closed(const std::optional<QString>& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void relayout();
    void copyCameraLog();

    std::shared_ptr<const AppLocalizations> _texts;
    ScanQrScreenState* _state;
    ScanQrScreenState::CameraChooser _chooser;
    CameraPreview* _preview;
    quenby::QrScanOverlay* _overlay;
    mosswick::CircularSpinner* _spinner;
    WinCameraNoStreamNotice* _notice;
    WinCameraLabel* _chip;
    quenby::QrScanActions* _actions;
};

// Opens the scan screen: a centred dialog on a wide window, a page otherwise.
[[nodiscard]] QFuture<std::optional<QString>> showScanQrScreen(QWidget* context, const QString& hint,
                                                               ScanQrScreenServices services);

} // namespace app
