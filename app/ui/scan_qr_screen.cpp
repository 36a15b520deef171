/*
 * Runs a live camera scan for QR codes, with an image file as a second source, and delivers at
 * most one result. ScanQrScreenState holds the scanner and its flags and announces updates with
 * changed; ScanQrScreen then rebuilds its children, lays them out and passes the view size back
 * through syncRoi. A code from either source goes through finish, then through the signals
 * finished and closed to showScanQrScreen, which closes the sheet with it. Asynchronous answers
 * hold QPointers and test them first, because the screen may be deleted while a camera call is
 * still running.
 */
#include "app/ui/scan_qr_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/system_share.h"
#include "app/ui/win_camera_label.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "base/preference_store.h"
#include "engine/texture_registry.h"
#include "mosswick/src/adaptive_page.h"
#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"
#include "quenby/src/qr_image_picker.h"
#include "quenby/src/qr_scan_actions.h"
#include "quenby/src/qr_scan_overlay.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kSpinnerDiameter = 40;
constexpr double kSpinnerStroke = 4;

const QString kImageScanFailedLog = u"[scanQr] reading the image failed: "_s;

QString orNone(const std::optional<QString>& value)
{
    return value ? *value : u"<none>"_s;
}

} // namespace

// Converts the fixed on-screen window into fractions of the camera frame. A 1280x720 frame in a
// 480x600 view is scaled by max(0.375, 0.833) = 0.833, so the 240 window spans 288 frame pixels,
// and the result is 288/1280 = 0.225 by 288/720 = 0.4.
std::optional<std::pair<double, double>> scanRegionOfInterest(double textureWidth, double textureHeight,
                                                              double viewWidth, double viewHeight)
{
    if (textureWidth <= 0 || textureHeight <= 0 || viewWidth <= 0 || viewHeight <= 0) {
        return std::nullopt;
    }
    // The larger ratio makes the frame cover the view, as CameraPreview::paintEvent does; the two
    // must use the same rule, or the region read would differ from the window the user sees.
    const double scale = std::max(viewWidth / textureWidth, viewHeight / textureHeight);
    const double side = kQrWindowSide / scale;
    // A view smaller than the window would give more than the whole frame: a 1000x1000 frame in a
    // 200x200 view yields 1200/1000 = 1.2, cut to 1.0. The lower bound keeps a very large view
    // from shrinking the region below 0.05.
    return std::pair{std::clamp(side / textureWidth, kRoiMinFraction, 1.0),
                     std::clamp(side / textureHeight, kRoiMinFraction, 1.0)};
}

QString cameraLogText(const std::optional<QString>& saved, const std::optional<QString>& effective,
                      std::int64_t textureId, bool startFailed, const QString& nativeLog)
{
    QString text = kCameraLogHeader.toString() + u'\n';
    text += u"saved deviceId: "_s + orNone(saved) + u'\n';
    text += u"effective deviceId: "_s + orNone(effective) + u'\n';
    text += u"textureId: "_s + QString::number(textureId) + u", failed: "_s + (startFailed ? u"true"_s : u"false"_s) +
            u'\n';
    text += kCameraLogNative.toString() + u'\n';
    // The native log is appended as it comes, with no line break added; only the placeholder
    // brings its own.
    text += nativeLog.isEmpty() ? u"<empty>\n"_s : nativeLog;
    return text;
}

// --- state ---

ScanQrScreenState::ScanQrScreenState(ScanQrScreenServices services, QObject* parent)
    : QObject(parent), _services(std::move(services))
{}

ScanQrScreenState::~ScanQrScreenState()
{
    dropScanner();
}

void ScanQrScreenState::dropScanner()
{
    // The connections go first, so nothing the scanner emits while stopping can reach a state that
    // is being destroyed. QObject's own destructor would cut them only after this class's members
    // are gone.
    QObject::disconnect(_codes);
    QObject::disconnect(_noStreams);
    if (WindowsQrScanner* scanner = _scanner) {
        // The stop still reaches the program after the screen is gone.
        (void)scanner->stop();
        scanner->dispose();
        scanner->deleteLater();
    }
    _scanner = nullptr;
}

// Derives the phase from the flags, and the order of the tests is the priority: a failed start
// hides everything else, and a missing stream wins even if frames were seen earlier.
ScanQrScreenState::Phase ScanQrScreenState::phase() const
{
    if (_startFailed) {
        return Phase::failed;
    }
    if (_noStream) {
        return Phase::noStream;
    }
    if (_textureId < 0) {
        return Phase::starting;
    }
    return _frameSeen ? Phase::scanning : Phase::waitingForFrames;
}

void ScanQrScreenState::begin()
{
    startScanner();
}

// Creates a scanner and starts it on the saved camera. It clears the stream flags but not
// _startFailed or _textureId, so a restart has to reset those two first, as switchCamera does.
void ScanQrScreenState::startScanner()
{
    auto* scanner = new WindowsQrScanner(_services.messenger);
    // Set before the start is answered, so the continuation can tell whether this scanner is still
    // the current one.
    _scanner = scanner;
    _noStream = false;
    _frameSeen = false;
    const std::optional<QString> id = WindowsCamera::savedDeviceId(_services.preferences);
    QPointer<ScanQrScreenState> self(this);
    QPointer<WindowsQrScanner> guard(scanner);
    scanner->start(id).then(base::continuationContext(), [self, guard](bool ok) {
        if (!guard) {
            return;
        }
        // The screen has gone or has dropped this scanner in the meantime, so its answer must not
        // touch the state; the scanner is only disposed of.
        if (!self || self->_scanner != guard) {
            guard->dispose();
            guard->deleteLater();
            return;
        }
        ScanQrScreenState& s = *self;
        if (!ok) {
            // With no id no name can match, but the cameras are still counted, so the chip can
            // appear and offer another camera after a failure.
            s.loadCameraName(std::nullopt);
            s._startFailed = true;
            emit s.changed();
            return;
        }
        // Stores the id the scanner reports after starting, not the one requested, so the next
        // start asks for the camera that really ran.
        WindowsCamera::saveDeviceId(s._services.preferences, guard->deviceId());
        s.loadCameraName(guard->deviceId());
        s._codes = connect(guard, &WindowsQrScanner::code, &s, [&s](const QString& text) { s.finish(text); });
        // The flag works both ways: true brings up the notice, and false means that pictures
        // arrive, which also sets _frameSeen. That flag then stays set until the next scanner, so
        // a later interruption shows the notice and not the spinner.
        s._noStreams = connect(guard, &WindowsQrScanner::noStream, &s, [&s](bool flag) {
            s._noStream = flag;
            if (!flag) {
                s._frameSeen = true;
            }
            emit s.changed();
        });
        // Id and sizes are set together before changed is emitted, because the rebuild it triggers
        // passes them to the preview and works out the scan region from them.
        s._textureId = guard->textureId();
        s._textureWidth = guard->width();
        s._textureHeight = guard->height();
        emit s.changed();
    });
}

// Fetches the device list for both the chip's label and the number of cameras. When no device has
// the given id, the previous name stays.
void ScanQrScreenState::loadCameraName(const std::optional<QString>& id)
{
    QPointer<ScanQrScreenState> self(this);
    WindowsCamera::listDevices(_services.messenger)
        .then(base::continuationContext(), [self, id](const QList<WindowsCameraDevice>& devices) {
            if (!self) {
                return;
            }
            self->_cameraCount = int(devices.size());
            for (const WindowsCameraDevice& device : devices) {
                if (id && device.id == *id) {
                    self->_cameraName = device.name;
                    break;
                }
            }
            emit self->changed();
        });
}

void ScanQrScreenState::syncRoi(double viewWidth, double viewHeight)
{
    const auto region = scanRegionOfInterest(_textureWidth, _textureHeight, viewWidth, viewHeight);
    if (!region) {
        return;
    }
    const auto [w, h] = *region;
    // Skips the call only when both sides moved by less than 0.01: from 0.225 x 0.4 to 0.23 x
    // 0.405 nothing is sent. The comparison is with the last region accepted, not the last one
    // computed, so many small resize steps still add up to an update.
    if (std::abs(w - _lastRoiWidth) < kRoiMinChange && std::abs(h - _lastRoiHeight) < kRoiMinChange) {
        return;
    }
    _lastRoiWidth = w;
    _lastRoiHeight = h;
    if (_scanner) {
        (void)_scanner->setRoi(w, h);
    }
}

// Works in three steps: list the cameras, let the chooser pick one, then stop the old scanner and
// start a new one. Each step returns a future of its own, which unwrap flattens so that the next
// step waits for it. No devices, no chooser, no choice or the camera already in use all end it
// without touching the scanner.
QFuture<void> ScanQrScreenState::switchCamera(CameraChooser choose)
{
    QPointer<ScanQrScreenState> self(this);
    return WindowsCamera::listDevices(_services.messenger)
        .then(base::continuationContext(),
              [self, choose](const QList<WindowsCameraDevice>& devices) -> QFuture<std::optional<QString>> {
                  if (!self || devices.isEmpty() || !choose) {
                      return QtFuture::makeReadyFuture(std::optional<QString>());
                  }
                  const std::optional<QString> current =
                      self->_scanner ? self->_scanner->deviceId() : std::optional<QString>();
                  return choose(devices, current).then(
                      base::continuationContext(), [self, current](const std::optional<QString>& chosen) {
                          // Choosing the current camera counts as no choice, so the running
                          // picture is not interrupted.
                          return chosen && chosen != current && self ? chosen : std::optional<QString>();
                      });
              })
        .unwrap()
        .then(base::continuationContext(), [self](const std::optional<QString>& chosen) -> QFuture<void> {
            if (!self || !chosen) {
                return QtFuture::makeReadyFuture();
            }
            ScanQrScreenState& s = *self;
            // This is how the choice reaches the new scanner: startScanner reads the saved id
            // again, so it must be stored before that call.
            WindowsCamera::saveDeviceId(s._services.preferences, chosen);
            // From here on a late code or stream signal from the old scanner is ignored, even
            // though its stop is still under way.
            QObject::disconnect(s._codes);
            QObject::disconnect(s._noStreams);
            // The pointer moves into the continuation, which now has to dispose of the scanner;
            // dropScanner no longer sees it. That is why the disposal below comes before the check
            // of self.
            QPointer<WindowsQrScanner> old = s._scanner;
            s._scanner = nullptr;
            QFuture<void> stopped = old ? old->stop() : QtFuture::makeReadyFuture();
            // The next camera starts only after the old one has answered its stop, so the two
            // captures do not overlap.
            return stopped.then(base::continuationContext(), [self, old]() {
                if (old) {
                    old->dispose();
                    old->deleteLater();
                }
                if (!self) {
                    return;
                }
                // Back to the starting phase. Announcing it before the restart makes the preview
                // let go of the old texture and brings the spinner back.
                self->_textureId = -1;
                self->_startFailed = false;
                self->_noStream = false;
                self->_frameSeen = false;
                emit self->changed();
                self->startScanner();
            });
        })
        .unwrap();
}

// The two ids are read at the time of the call, but the texture id and the failure flag only when
// the native log arrives.
QFuture<QString> ScanQrScreenState::cameraLog()
{
    const std::optional<QString> effective = _scanner ? _scanner->deviceId() : std::optional<QString>();
    const std::optional<QString> saved = WindowsCamera::savedDeviceId(_services.preferences);
    QPointer<ScanQrScreenState> self(this);
    return WindowsCamera::getLog(_services.messenger)
        .then(base::continuationContext(), [self, effective, saved](const QString& log) {
            if (!self) {
                return QString();
            }
            return cameraLogText(saved, effective, self->_textureId, self->_startFailed, log);
        });
}

// One pick at a time: _busy is set before the picker opens, and both the result and the failure
// handler clear it. The camera keeps scanning meanwhile, so a live code may finish the screen
// first; finish then ignores the image's text.
QFuture<void> ScanQrScreenState::pickImage(QWidget* context)
{
    if (_busy) {
        return QtFuture::makeReadyFuture();
    }
    _busy = true;
    emit changed();
    QPointer<ScanQrScreenState> self(this);
    QPointer<QWidget> host(context);
    // A copy, so the picker can be called without reaching through the state. With no picker set,
    // the step yields no path.
    const auto pick = _services.pickImage;
    return quenby::scanQrFromImage([pick, host]() {
               return pick ? pick(host) : QtFuture::makeReadyFuture(std::optional<QString>());
           })
        .then(base::continuationContext(),
              [self](const quenby::QrImageScanResult& result) {
                  if (!self) {
                      return;
                  }
                  self->_busy = false;
                  emit self->changed();
                  // Only notFound leads to a message here; a status other than these two just ends
                  // the busy state.
                  if (result.status == quenby::QrImageScanStatus::found && result.text) {
                      self->finish(*result.text);
                  } else if (result.status == quenby::QrImageScanStatus::notFound) {
                      emit self->imageWithoutCode();
                  }
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            qDebug().noquote() << kImageScanFailedLog + errorText(std::make_exception_ptr(e));
            if (!self) {
                return;
            }
            self->_busy = false;
            emit self->changed();
            emit self->imageWithoutCode();
        });
}

// The scanner reads continuously and may report again before the screen is gone, so only the first
// call gets through. cancel shares the flag: whichever comes first decides the result.
void ScanQrScreenState::finish(const QString& text)
{
    if (_finished) {
        return;
    }
    _finished = true;
    emit finished(text.trimmed());
}

void ScanQrScreenState::cancel()
{
    if (_finished) {
        return;
    }
    _finished = true;
    emit finished(std::nullopt);
}

// --- preview ---

CameraPreview::CameraPreview(engine::TextureRegistry* textures, QWidget* parent)
    : QWidget(parent), _textures(textures)
{
    setObjectName(u"cameraPreview"_s);
    // Qt no longer clears the background, so paintEvent has to fill the whole widget, even when
    // there is no frame to draw.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (textures) {
        connect(textures, &engine::TextureRegistry::frameAvailable, this, [this](std::int64_t id) {
            // The registry announces frames of all its textures; only the one shown here causes a
            // repaint.
            if (id == _id) {
                update();
            }
        });
    }
}

// An id of -1 shows plain black; rebuild uses it while there is nothing to show.
void CameraPreview::setTexture(std::int64_t id, QSizeF frameSize)
{
    _id = id;
    _frameSize = frameSize;
    update();
}

void CameraPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (_id < 0 || !_textures || _frameSize.isEmpty()) {
        return;
    }
    const QImage frame = _textures->frame(_id);
    if (frame.isNull()) {
        return;
    }
    // Laid out at the frame's size, scaled to cover, centred and mirrored left to right.
    const double scale = std::max(width() / _frameSize.width(), height() / _frameSize.height());
    // A 1280x720 frame in a 480x600 widget becomes about 1067x600 and starts at x = -293, so equal
    // strips are cut off left and right.
    const QSizeF shown = _frameSize * scale;
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(),
                        shown.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Together these map x to width - x. The target is centred, so it covers the same area after
    // mirroring and only its content is flipped.
    painter.translate(width(), 0);
    painter.scale(-1, 1);
    painter.drawImage(target, frame);
}

// --- screen ---

ScanQrScreen::ScanQrScreen(ScanQrScreenServices services, const QString& hint,
                           std::shared_ptr<const AppLocalizations> texts, QWidget* parent)
    : QWidget(parent), _texts(std::move(texts)), _state(new ScanQrScreenState(services, this)),
      _preview(new CameraPreview(services.textures, this)),
      _overlay(new quenby::QrScanOverlay(kQrWindowSide, hint, QColor::fromRgba(kQrAccent), this)),
      _spinner(new mosswick::CircularSpinner(kSpinnerDiameter, kSpinnerStroke, this))
{
    setObjectName(u"scanQrScreen"_s);
    _spinner->setColor(Qt::white);
    _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _spinner->setObjectName(u"scanQrProgress"_s);
    _notice = new WinCameraNoStreamNotice(_texts->cameraNoStreamSystem(), _texts->copyCameraLog(),
                                          [this]() { copyCameraLog(); }, this);
    // Reads _chooser at the moment of the click, so it finds the chooser assigned further down or
    // one set later through setCameraChooser.
    _chip = new WinCameraLabel(_texts->chooseCamera(), [this]() { (void)_state->switchCamera(_chooser); }, this);
    QPointer<ScanQrScreen> self(this);
    _actions = new quenby::QrScanActions(
        icons::image(), _texts->qrOpenImageFile(),
        [self]() {
            if (self) {
                (void)self->_state->pickImage(self);
            }
        },
        _texts->closeLabel(), [self]() {
            if (self) {
                self->_state->cancel();
            }
        },
        this);
    _chooser = [self](const QList<WindowsCameraDevice>& devices, const std::optional<QString>& current) {
        if (!self) {
            return QtFuture::makeReadyFuture(std::optional<QString>());
        }
        QList<mosswick::ChoiceOption<QString>> options;
        for (const WindowsCameraDevice& device : devices) {
            options.push_back({device.name, device.id});
        }
        return mosswick::showSingleChoiceSheet<QString>(self, options, self->_texts->chooseCamera(), current);
    };
    connect(_state, &ScanQrScreenState::changed, this, [this]() { rebuild(); });
    connect(_state, &ScanQrScreenState::finished, this, &ScanQrScreen::closed);
    connect(_state, &ScanQrScreenState::imageWithoutCode, this, [this]() {
        (void)showErrorSheet(this, _texts->qrNotFoundInImage());
    });
    // Shows the starting state before the camera is asked for. No frame size is known yet, so the
    // region step at the end of relayout does nothing.
    rebuild();
    // Comes after the connections, so no change reported by the start can be missed.
    _state->begin();
}

void ScanQrScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

void ScanQrScreen::resizeEvent(QResizeEvent*)
{
    relayout();
}

// Brings every child in line with the state, whatever changed, so callers need not say what did.
// It ends in relayout, since new labels and visibility can alter the sizes.
void ScanQrScreen::rebuild()
{
    const ScanQrScreenState& s = *_state;
    const bool showPicture = !s.startFailed() && s.textureId() >= 0;
    _preview->setTexture(showPicture ? s.textureId() : -1, QSizeF(s.textureWidth(), s.textureHeight()));
    // The spinner turns until there is a texture and the first frames are reported; a missing
    // stream or a failed start replaces it with the notice.
    const bool waiting = !s.startFailed() && (s.textureId() < 0 || (!s.frameSeen() && !s.noStream()));
    _spinner->setVisible(waiting);
    _notice->setVisible(s.noStream() || s.startFailed());
    _chip->setVisible(s.cameraCount() > 1);
    _chip->setLabel(s.cameraName().value_or(_texts->chooseCamera()));
    _actions->setBusy(s.isBusy());
    relayout();
}

void ScanQrScreen::relayout()
{
    const int w = width();
    const int h = height();
    _preview->setGeometry(rect());
    _overlay->setGeometry(rect());
    const QSize spinner = _spinner->sizeHint();
    _spinner->setGeometry((w - spinner.width()) / 2, (h - spinner.height()) / 2, spinner.width(), spinner.height());
    const int noticeWidth = std::max(0, w - 2 * kScanSideMargin);
    const int noticeHeight = _notice->heightForWidth(noticeWidth);
    _notice->setGeometry(kScanSideMargin, (h - noticeHeight) / 2, noticeWidth, noticeHeight);
    const int actionsHeight = _actions->sizeHint().height();
    _actions->setGeometry(0, h - actionsHeight, w, actionsHeight);
    const QSize chip = _chip->sizeHint();
    // A long camera name is limited to the width between the side margins, 480 - 48 = 432 in the
    // dialog.
    const int chipWidth = std::min(chip.width(), std::max(0, w - 2 * kScanSideMargin));
    // The chip is centred in a band below the aiming window, whose lower edge is also 120 below
    // the middle. In the 600 high dialog the band starts at 420; with no bottom inset and buttons
    // 100 high it ends at min(552, 492) = 492, so the chip's centre is at 456.
    const double bandTop = h / 2.0 + kChipBandTopBelowMiddle;
    // Never under the buttons: on a short view (the dialog) they reach above the band's foot.
    const double bandBottom = std::min(h - mosswick::effectiveBottomPadding(this) - kChipBandBottomAboveInset,
                                       double(h - actionsHeight - kChipGapAboveActions));
    const double chipTop = (bandTop + bandBottom) / 2 - chip.height() / 2.0;
    _chip->setGeometry((w - chipWidth) / 2, int(std::lround(chipTop)), chipWidth, chip.height());
    // Fixes the stacking with the preview at the bottom and the buttons on top, so the full-size
    // overlay does not cover the controls.
    _overlay->raise();
    _spinner->raise();
    _notice->raise();
    _chip->raise();
    _actions->raise();
    // Both a resize and a newly known frame size pass through here, so the region follows either
    // one; syncRoi filters out repeats.
    _state->syncRoi(w, h);
}

void ScanQrScreen::copyCameraLog()
{
    QPointer<ScanQrScreen> self(this);
    _state->cameraLog().then(base::continuationContext(), [self](const QString& text) {
        if (self && !text.isEmpty()) {
            (void)copyToClipboard(self, text, self->_texts->cameraLogCopied());
        }
    });
}

QFuture<std::optional<QString>> showScanQrScreen(QWidget* context, const QString& hint,
                                                 ScanQrScreenServices services)
{
    // Read once at opening and captured, so the screen keeps the form it was opened in.
    const bool dialog = mosswick::twoPaneLayout(context);
    const std::shared_ptr<const AppLocalizations> texts = l10n(context);
    // The services are copied into the builder, but the messenger and the preferences inside are
    // references and must outlive the screen.
    const auto build = [hint, services, dialog, texts](QWidget*) -> QWidget* {
        auto* screen = new ScanQrScreen(services, hint, texts);
        // A scanned text closes the sheet with a value, and leaving closes it without one; that is
        // how the caller's future tells them apart.
        QObject::connect(screen, &ScanQrScreen::closed, screen, [screen](const std::optional<QString>& text) {
            if (text) {
                mosswick::closeSheetWith(screen, *text);
            } else {
                mosswick::closeSheet(screen);
            }
        });
        if (dialog) {
            screen->setFixedSize(kScanDialogWidth, kScanDialogHeight);
            return screen;
        }
        return new mosswick::AppSystemBars(screen, Qt::black);
    };
    return mosswick::showPageOrCenteredDialog<QString>(context, build);
}

} // namespace app
