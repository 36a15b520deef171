/*
 * Turns method-channel answers and stream events of the QR camera into typed Qt values, futures
 * and signals. The static camera helpers are independent of a scanner: they list devices, fetch
 * the log and keep the chosen id in the preferences. A scanner asks for a start, copies the
 * preview's data out of the answer, and then subscribes to the detections stream, whose events
 * reach onEvent() and leave as signals. Failed calls are logged and become plain results such as
 * an empty list or false. stop() ends the subscription so that a later start can renew it, while
 * dispose() ends it for good.
 */
#include "app/services/windows_qr_camera.h"

#include "base/guarded_continuation.h"
#include "base/preference_store.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

#include <QDebug>
#include <QPointer>

#include <cmath>

namespace app {

using namespace Qt::Literals::StringLiterals;
namespace qc = channels::qr_camera;

namespace {

QString key(QLatin1StringView name)
{
    return QString(name);
}

// A number of the answer truncated to an integer; none when it is no number.
std::optional<std::int64_t> truncated(const engine::EncodableValue& value)
{
    if (const auto whole = value.integer()) {
        return whole;
    }
    if (const double* d = value.getIf<double>(); d && std::isfinite(*d)) {
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

// An error gives its code and message joined by a colon; a success gives the empty text. The
// switch has no default, so each kind is spelled out.
QString failureText(const engine::MethodResponse& response)
{
    switch (response.kind()) {
    case engine::MethodResponse::Kind::Error:
        return response.errorCode() + u": "_s + response.errorMessage();
    case engine::MethodResponse::Kind::NotImplemented:
        return u"not implemented"_s;
    case engine::MethodResponse::Kind::NoHandler:
        return u"no handler"_s;
    case engine::MethodResponse::Kind::Success:
        break;
    }
    return {};
}

void logLine(QStringView prefix, const QString& failure)
{
    // noquote() keeps qDebug from putting the text in quotes and escaping characters in it.
    qDebug().noquote() << prefix.toString() + failure;
}

} // namespace

QList<WindowsCameraDevice> WindowsCamera::devicesFrom(const engine::EncodableValue& answer)
{
    QList<WindowsCameraDevice> devices;
    const auto* list = answer.getIf<engine::EncodableList>();
    if (!list) {
        return devices;
    }
    // One malformed element does not spoil the list: it is skipped and the rest keep their order.
    // An element with the id "cam0" and no name becomes {"cam0", "cam0"}, so the name is never
    // empty.
    for (const engine::EncodableValue& element : *list) {
        if (!element.isMap()) {
            continue;
        }
        const QString id = element.member(key(qc::kId)).stringOr();
        if (id.isEmpty()) {
            continue;
        }
        const QString name = element.member(key(qc::kName)).stringOr();
        devices.append({id, name.isEmpty() ? id : name});
    }
    return devices;
}

QFuture<QList<WindowsCameraDevice>> WindowsCamera::listDevices(engine::Messenger& messenger)
{
    auto channel = std::make_shared<engine::MethodChannel>(messenger, key(channels::kQrCamera));
    // The continuation holds a shared pointer to the local channel, which keeps it alive after
    // this function has returned.
    return channel->invoke(key(qc::kListDevices))
        .then(base::continuationContext(), [channel](const engine::MethodResponse& response) {
            if (!response.isSuccess()) {
                logLine(kCameraListErrorLog, failureText(response));
                return QList<WindowsCameraDevice>();
            }
            return devicesFrom(response.value());
        });
}

std::optional<QString> WindowsCamera::savedDeviceId(const base::PreferenceStore& preferences)
{
    std::optional<QString> id = preferences.getString(key(kWinCameraDeviceIdKey));
    // A stored empty id counts as no choice, the same as a missing entry, so callers have a single
    // case to test.
    if (id && id->isEmpty()) {
        return std::nullopt;
    }
    return id;
}

void WindowsCamera::saveDeviceId(base::PreferenceStore& preferences, const std::optional<QString>& id)
{
    // Both branches report success the same way, so a failed removal is logged just like a failed
    // write.
    const bool ok = id && !id->isEmpty() ? preferences.setString(key(kWinCameraDeviceIdKey), *id)
                                         : preferences.remove(key(kWinCameraDeviceIdKey));
    if (!ok) {
        logLine(kCameraSaveErrorLog, preferences.lastWriteError());
    }
}

QFuture<QString> WindowsCamera::getLog(engine::Messenger& messenger)
{
    auto channel = std::make_shared<engine::MethodChannel>(messenger, key(channels::kQrCamera));
    return channel->invoke(key(qc::kGetLog))
        .then(base::continuationContext(), [channel](const engine::MethodResponse& response) {
            if (!response.isSuccess()) {
                logLine(kCameraGetLogErrorLog, failureText(response));
                return QString();
            }
            return response.value().stringOr();
        });
}

WindowsQrScanner::WindowsQrScanner(engine::Messenger& messenger, QObject* parent)
    : QObject(parent), _messenger(messenger),
      _channel(std::make_shared<engine::MethodChannel>(messenger, key(channels::kQrCamera)))
{}

WindowsQrScanner::~WindowsQrScanner()
{
    dispose();
}

QFuture<bool> WindowsQrScanner::start(const std::optional<QString>& deviceId)
{
    engine::EncodableMap arguments;
    if (deviceId && !deviceId->isEmpty()) {
        arguments.insert(key(qc::kDeviceId), *deviceId);
    }
    // The scanner may be destroyed before the answer comes. The guarded pointer is then null and
    // the start gives false without touching any member.
    QPointer<WindowsQrScanner> self(this);
    return _channel->invoke(key(qc::kStart), arguments)
        .then(base::continuationContext(), [self](const engine::MethodResponse& response) {
            if (!response.isSuccess()) {
                logLine(kScannerStartErrorLog, failureText(response));
                return false;
            }
            const engine::EncodableValue& answer = response.value();
            if (!self || !answer.isMap()) {
                return false;
            }
            // Missing or non-numeric values fall back to -1 and 0, which the final check rejects.
            // Texture id 0 is valid: id 0 with 640 by 480 gives true, while a width of 0.5 is cut
            // to 0 and gives false.
            self->_textureId = truncated(answer.member(key(qc::kTextureId))).value_or(-1);
            self->_width = int(truncated(answer.member(key(qc::kWidth))).value_or(0));
            self->_height = int(truncated(answer.member(key(qc::kHeight))).value_or(0));
            const engine::EncodableValue device = answer.member(key(qc::kDeviceId));
            self->_deviceId = device.isString() ? std::optional<QString>(device.stringOr()) : std::nullopt;
            // Subscribes once per session: a second start without a stop() between keeps the
            // existing stream. This comes before the verdict on the preview, so a start that gives
            // false here can still leave a subscription, which stop() or dispose() ends.
            if (!self->_subscribed) {
                self->listen();
            }
            return self->_textureId >= 0 && self->_width >= 1 && self->_height >= 1;
        });
}

void WindowsQrScanner::listen()
{
    // The answer to a start can arrive after dispose() while the object still exists; without this
    // check it would open the stream again.
    if (_disposed) {
        return;
    }
    _subscribed = true;
    _events = std::make_unique<engine::EventChannel>(_messenger, key(channels::kQrCameraDetections));
    QPointer<WindowsQrScanner> self(this);
    _events->listen({}, engine::StreamListener{[self](const engine::EncodableValue& event) {
                                                   if (self) {
                                                       self->onEvent(event);
                                                   }
                                               },
                                               [](const engine::MethodResponse& error) {
                                                   logLine(kScannerStreamErrorLog, failureText(error));
                                               },
                                               nullptr});
}

void WindowsQrScanner::onEvent(const engine::EncodableValue& event)
{
    if (_disposed || !event.isMap()) {
        return;
    }
    // An event with a boolean flag is only a stream-health report: it is signalled and any texts
    // in the same event are ignored.
    const engine::EncodableValue flag = event.member(key(qc::kNoStream));
    if (const bool* value = flag.getIf<bool>()) {
        emit noStream(*value);
        return;
    }
    const engine::EncodableValue member = event.member(key(qc::kQr));
    const auto* texts = member.getIf<engine::EncodableList>();
    if (!texts) {
        return;
    }
    for (const engine::EncodableValue& text : *texts) {
        const QString* value = text.getIf<QString>();
        // Trimming serves only the blank test; the text is emitted with its spaces intact.
        if (value && !value->trimmed().isEmpty()) {
            emit code(*value);
            // A directly connected slot may call dispose() on the first text. The check keeps the
            // remaining texts of that event from being emitted afterwards.
            if (_disposed) {
                return;
            }
        }
    }
}

QFuture<void> WindowsQrScanner::stop()
{
    // The subscription ends before the stop request is sent, and the cleared flag lets the next
    // start() listen again. The continuation uses no member, so it may run after the scanner is
    // gone.
    if (_events) {
        _events->cancel();
        _events.reset();
    }
    _subscribed = false;
    return _channel->invoke(key(qc::kStop)).then(base::continuationContext(), [](const engine::MethodResponse& r) {
        if (!r.isSuccess()) {
            logLine(kScannerStopErrorLog, failureText(r));
        }
    });
}

// The fractions are sent as given. A failure is only logged, so the finished future does not tell
// the caller whether the region was accepted.
QFuture<void> WindowsQrScanner::setRoi(double widthFraction, double heightFraction)
{
    const engine::EncodableMap arguments{{key(qc::kRoiWidth), widthFraction}, {key(qc::kRoiHeight), heightFraction}};
    return _channel->invoke(key(qc::kSetQrRoi), arguments)
        .then(base::continuationContext(), [](const engine::MethodResponse& r) {
            if (!r.isSuccess()) {
                logLine(kScannerSetRoiErrorLog, failureText(r));
            }
        });
}

void WindowsQrScanner::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the cancel so that onEvent() drops anything delivered from here on. It is never
    // cleared, which makes a second call, such as the destructor's, do nothing. No stop request is
    // sent from here; that is left to stop().
    _disposed = true;
    if (_events) {
        _events->cancel();
        _events.reset();
    }
}

} // namespace app
