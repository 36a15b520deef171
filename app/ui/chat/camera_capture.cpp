/*
 * Takes a photo or a video through a capture device and hands back a file path. pickFromCamera()
 * wraps captureFromCamera(), which makes the device, puts a CameraCaptureView into a bottom sheet
 * and turns the sheet's result into a future. The view starts the device, enables its shutter on
 * the ready signal and reports the first captured or failed signal, which closes the sheet. A
 * failure travels beside the sheet in a shared slot and becomes a CameraCaptureError in the
 * continuation; pickFromCamera() then logs it, shows a sheet for it and returns nothing.
 */
#include "app/ui/chat/camera_capture.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/block_list.h"
#include "app/ui/chat/media_player.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"

#include <QCamera>
#include <QDebug>
#include <QFile>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaRecorder>
#include <QUrl>
#include <QUuid>

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

// The preview in a sheet: 4:3 at the card's width.
constexpr int kPreviewWidth = 360;
constexpr int kPreviewHeight = 270;
constexpr int kGap = 12;

// The default camera through one capture session: photos with QImageCapture,
// videos with QMediaRecorder.
class QtCaptureDevice final : public CaptureDevice
{
public:
    explicit QtCaptureDevice(const QCameraDevice& camera)
        : _camera(new QCamera(camera, this)), _photos(new QImageCapture(this)), _recorder(new QMediaRecorder(this))
    {
        // The session is a member and the three parts are children, so the session is destroyed
        // first; the destructor has stopped the camera before either.
        _session.setCamera(_camera);
        _session.setImageCapture(_photos);
        _session.setRecorder(_recorder);
        connect(_camera, &QCamera::activeChanged, this, [this](bool active) {
            if (active) {
                emit ready();
            }
        });
        connect(_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
            emit failed(kCameraFailed.toString(), text);
        });
        connect(_photos, &QImageCapture::imageSaved, this,
                [this](int, const QString& file) { emit captured(file); });
        connect(_photos, &QImageCapture::errorOccurred, this,
                [this](int, QImageCapture::Error, const QString& text) { emit failed(kCameraFailed.toString(), text); });
        connect(_recorder, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
            // Only a stop asked for by stopRecording() counts as a capture. The file is read from
            // actualLocation(), since the recorder decides where it really writes.
            if (state == QMediaRecorder::StoppedState && _stopping) {
                _stopping = false;
                emit captured(_recorder->actualLocation().toLocalFile());
            }
        });
        connect(_recorder, &QMediaRecorder::errorOccurred, this, [this](QMediaRecorder::Error, const QString& text) {
            // Cleared first, so that a stopped state following the error does not also report a
            // captured file.
            _stopping = false;
            emit failed(kCameraFailed.toString(), text);
        });
    }
    ~QtCaptureDevice() override { _camera->stop(); }

    void start(VideoFrameView* preview) override
    {
        _session.setVideoSink(preview ? preview->sink() : nullptr);
        _camera->start();
    }
    void takePhoto(const QString& file) override { _photos->captureToFile(file); }
    void startRecording(const QString& file) override
    {
        _recorder->setOutputLocation(QUrl::fromLocalFile(file));
        _recorder->record();
    }
    void stopRecording() override
    {
        // Set before stop(), which may change the recorder's state within the call.
        _stopping = true;
        _recorder->stop();
    }

private:
    QMediaCaptureSession _session;
    QCamera* _camera;
    QImageCapture* _photos;
    QMediaRecorder* _recorder;
    bool _stopping = false;
};

bool isPermissionCode(const QString& code)
{
    return code == kCameraPermissionDenied || code == kCameraAccessDenied || code == kCameraPermission;
}

QString kindText(CaptureKind kind)
{
    return kind == CaptureKind::video ? u"video"_s : u"photo"_s;
}

} // namespace

CaptureDevice::~CaptureDevice() = default;

std::unique_ptr<CaptureDevice> systemCaptureDevice()
{
    const QCameraDevice camera = QMediaDevices::defaultVideoInput();
    // A null device is how captureFromCamera() learns that there is no camera; it fails with
    // kNoCamera then.
    if (camera.isNull()) {
        return nullptr;
    }
    return std::make_unique<QtCaptureDevice>(camera);
}

CameraCaptureView::CameraCaptureView(std::unique_ptr<CaptureDevice> device, CaptureKind kind, QString file,
                                     const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _device(std::move(device)), _kind(kind), _file(std::move(file)),
      _stopLabel(texts.mediaStopAction()), _recordLabel(texts.vaultAddVideo())
{
    setObjectName(u"cameraCapture"_s);
    const QString title = kind == CaptureKind::video ? texts.vaultAddVideo() : texts.vaultAddPhoto();
    // Laid out by hand: the sheet asks this widget itself for its height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    mosswick::SheetTitleBar::Options bar;
    bar.title = title;
    _bar = new mosswick::SheetTitleBar(bar, this);

    auto* preview = new VideoFrameView(this);
    _preview = preview;
    preview->setObjectName(u"cameraPreview"_s);
    preview->setAutoFillBackground(true);
    QPalette black = preview->palette();
    black.setColor(QPalette::Window, Qt::black);
    preview->setPalette(black);

    _shutter = new mosswick::PrimaryButton(title, [this]() { press(); }, this);
    _shutter->setObjectName(u"cameraShutter"_s);
    _shutter->setIcon(kind == CaptureKind::video ? icons::videocamOutlined() : icons::photoCameraOutlined());

    // The shutter stays disabled until the device is ready, and the signals are connected before
    // start(), so a device that answers within start() is still heard.
    setShutter(false);
    connect(_device.get(), &CaptureDevice::ready, this, [this]() { setShutter(true); });
    connect(_device.get(), &CaptureDevice::captured, this, [this](const QString& captured) {
        // The first result wins. A failure after a captured file, or the reverse, is dropped, so
        // the sheet is closed by one signal only.
        if (!_done) {
            _done = true;
            emit finished(captured);
        }
    });
    connect(_device.get(), &CaptureDevice::failed, this, [this](const QString& code, const QString& message) {
        if (!_done) {
            _done = true;
            emit failed(code, message);
        }
    });
    _device->start(preview);
}

// Members go before the child widgets that QWidget deletes, so the device is destroyed while the
// preview it draws into still exists.
CameraCaptureView::~CameraCaptureView() = default;

// The width plays no part, as the preview keeps its fixed height. With a bar and a shutter of 48
// each the sum is 48 + 24 + 270 + 48 = 390.
int CameraCaptureView::heightForWidth(int /*width*/) const
{
    // Measured before the sheet shows its children, so from the parts themselves.
    return _bar->sizeHint().height() + 2 * kGap + kPreviewHeight + _shutter->sizeHint().height();
}

QSize CameraCaptureView::sizeHint() const
{
    return {kPreviewWidth, heightForWidth(kPreviewWidth)};
}

void CameraCaptureView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Follows the same column as heightForWidth(): with the bar at 48 the preview starts at 60 and
    // the shutter at 48 + 24 + 270 = 342, ending at 390. Change both together, or the shutter is
    // cut off or leaves a gap.
    const int barHeight = _bar->sizeHint().height();
    _bar->setGeometry(0, 0, width(), barHeight);
    _preview->setGeometry(0, barHeight + kGap, width(), kPreviewHeight);
    _shutter->setGeometry(0, barHeight + 2 * kGap + kPreviewHeight, width(), _shutter->sizeHint().height());
}

void CameraCaptureView::setShutter(bool enabled)
{
    _shutter->setEnabled(enabled);
}

// One button with two meanings. A photo takes a single press, which turns the shutter off; a video
// takes one press to record and a second to stop, and the shutter goes off only at the second.
void CameraCaptureView::press()
{
    if (_done) {
        return;
    }
    if (_kind == CaptureKind::photo) {
        setShutter(false);
        _device->takePhoto(_file);
        return;
    }
    if (!_recording) {
        _recording = true;
        _shutter->setLabel(_stopLabel);
        _shutter->setIcon(icons::stop());
        _device->startRecording(_file);
        return;
    }
    setShutter(false);
    _device->stopRecording();
}

QFuture<std::optional<QString>> captureFromCamera(QWidget* context, CaptureKind kind,
                                                  const CaptureDeviceFactory& devices)
{
    // Wrapped in a shared pointer so that the sheet's builder can be copied although it carries a
    // device. The builder moves the device out, so it can make the view only once. A missing
    // factory and one that returns null both end as kNoCamera.
    auto device = std::make_shared<std::unique_ptr<CaptureDevice>>(devices ? devices() : nullptr);
    if (!*device) {
        return QtFuture::makeExceptionalFuture<std::optional<QString>>(
            CameraCaptureError(kNoCamera.toString(), u"No camera"_s));
    }
    const QString extension = kind == CaptureKind::video ? u".mp4"_s : u".jpg"_s;
    const QString file = mosswick::appTempFile(u"qv_capture_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                               extension);
    const auto texts = l10n(context);
    // Shared by the view's handler and the continuation below, since the sheet's own result has
    // room only for a path or nothing.
    auto failure = std::make_shared<std::optional<CameraCaptureError>>();
    return mosswick::showAppBottomSheet<QString>(
               context,
               [device, kind, file, texts, failure](QWidget*) -> QWidget* {
                   auto* view = new CameraCaptureView(std::move(*device), kind, file, *texts);
                   QObject::connect(view, &CameraCaptureView::finished, view,
                                    [view](const std::optional<QString>& captured) {
                                        mosswick::closeSheet(view, captured ? QVariant(*captured) : QVariant());
                                    });
                   QObject::connect(view, &CameraCaptureView::failed, view,
                                    [view, failure](const QString& code, const QString& message) {
                                        // Filled before the sheet closes, because the continuation
                                        // tells a failure from a cancel by this slot alone.
                                        failure->emplace(code, message);
                                        mosswick::closeSheet(view);
                                    });
                   return new mosswick::AppBottomSheetBody(view);
               })
        .then(base::continuationContext(), [failure, file](const std::optional<QString>& captured) {
            if (*failure) {
                // A failed capture may leave a partial file, which no caller would learn about.
                QFile::remove(file);
                failure->value().raise();
            }
            return captured;
        });
}

QFuture<std::optional<QString>> pickFromCamera(QWidget* context, bool video, const CaptureDeviceFactory& devices)
{
    const CaptureKind kind = video ? CaptureKind::video : CaptureKind::photo;
    QPointer<QWidget> screen(context);
    return captureFromCamera(context, kind, devices)
        .onFailed(base::continuationContext(), [screen, kind]() -> std::optional<QString> {
            // Called while the failure is being handled.
            const std::exception_ptr error = std::current_exception();
            const QString line = kCaptureFailedLine.toString() + kindText(kind) + u" failed: "_s;
            // The handler takes any failure, so the error is rethrown here to sort it by type.
            try {
                std::rethrow_exception(error);
            } catch (const CameraCaptureError& failed) {
                qDebug().noquote() << line + failed.message();
                // The screen may have closed during the capture; the failure is then only logged.
                if (screen) {
                    if (isPermissionCode(failed.code())) {
                        (void)showCameraPermissionSheet(screen);
                    } else {
                        (void)showErrorSheet(screen, l10n(screen)->fileOpenFailed());
                    }
                }
            } catch (...) {
                qDebug().noquote() << line + errorTextWithTrace(error);
                if (screen) {
                    (void)showErrorSheet(screen, l10n(screen)->fileOpenFailed());
                }
            }
            // Callers get the same empty result for a failure already shown as for a cancel.
            return std::nullopt;
        });
}

QString capturedFileName(const QString& capturedFile, const QString& prefix, const base::Clock& clock)
{
    const qsizetype slash = std::max(capturedFile.lastIndexOf(u'/'), capturedFile.lastIndexOf(u'\\'));
    // The folder is cut off first, so a dot in a folder name is not taken for the extension:
    // a.b/shot has none, while a.b/shot.jpg gives .jpg. Both slash kinds are looked for.
    const QString name = slash >= 0 ? capturedFile.mid(slash + 1) : capturedFile;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    const QDateTime now = clock.now();
    return prefix + u'_' + now.toString(u"yyyyMMdd"_s) + u'_' + now.toString(u"HHmmss"_s) + ext;
}

QFuture<void> showCameraPermissionSheet(QWidget* context)
{
    const auto texts = l10n(context);
    mosswick::ConfirmSheetOptions options;
    options.title = texts->cameraAccessTitle();
    options.message = texts->cameraAccessMessage();
    return mosswick::showAppConfirmBottomSheet(context, texts->closeLabel(), texts->openSystemSettings(), options)
        .then(base::continuationContext(), [](const std::optional<bool>& confirmed) {
            // Closing the sheet without an answer counts as no.
            if (confirmed.value_or(false)) {
                openSystemAppSettings(kCameraPrivacySettings.toString());
            }
        });
}

} // namespace app
