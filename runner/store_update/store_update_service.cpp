/*
 * Answers version, check and install requests from the engine, each through the reply object that
 * came with it. A check and a start share one path: the store query's completion, on whatever
 * thread it runs, is posted to the platform thread, and there the outcome becomes an error, the
 * highest version or an install request. The service is reached again only through a weak pointer
 * in that posted step, so a query may outlast it and still be answered. Errors thrown by the
 * platform during a request are turned into coded error replies.
 */
#include "runner/store_update/store_update_service.h"

#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWidget>

namespace runner::store_update {

namespace {

// Cut as the system's formatted debug line would be: the tag, the text and the
// line's end within kLogLineBytes, its terminating zero included.
QString formattedLine(const QString& text)
{
    // The limit counts UTF-8 bytes, not characters: 512 leaves room for 510, and the 15-byte tag
    // leaves 495 for the text.
    QByteArray line = QByteArray(kLogTag) + text.toUtf8();
    const qsizetype room = kLogLineBytes - 2; // the line's end and the terminating zero
    if (line.size() > room) {
        line.truncate(room);
    }
    return QString::fromUtf8(line);
}

void writeDebug(const DebugLine& sink, const QString& text)
{
    const QString line = formattedLine(text);
    if (sink) {
        sink(line);
    } else {
        qDebug().noquote() << line;
    }
}

// Lives as long as the application, so that a completion posted while the
// service goes still has somewhere to land.
QObject* dispatcher()
{
    // The object is a child of the application and belongs to the thread that first calls this, so
    // queued tasks run on that thread. The QPointer turns null when the application deletes it,
    // and the next call makes a new one.
    static QPointer<QObject> object;
    if (!object) {
        object = new QObject(QCoreApplication::instance());
        object->setObjectName(QStringLiteral("MosswickStoreUpdateDispatcher"));
    }
    return object;
}

} // namespace

QString formatPackageVersion(const PackageVersion& version)
{
    return QString::number(version.major) + QLatin1Char('.') + QString::number(version.minor) + QLatin1Char('.') +
           QString::number(version.build) + QLatin1Char('.') + QString::number(version.revision);
}

StoreUpdateList::~StoreUpdateList() = default;
StorePlatform::~StorePlatform() = default;

StoreUpdateService::StoreUpdateService(engine::Messenger& messenger, QWidget* owner, StorePlatform& platform,
                                       PlatformThreadPoster post, DebugLine debug)
    : _platform(platform)
    , _channel(std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kStoreUpdateChannel)))
    , _post(std::move(post))
    , _debug(std::move(debug))
{
    if (!_post) {
        QObject* target = dispatcher();
        _post = [target](std::function<void()> task) {
            return QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
        };
    }
    _platform.setOwnerWindow(owner);
    _channel->setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handle(call, std::move(result)); });
}

// Defined here because the header only forward-declares MethodChannel, and destroying the
// unique_ptr needs the complete type.
StoreUpdateService::~StoreUpdateService() = default;

void StoreUpdateService::debug(const QString& line) const
{
    writeDebug(_debug, line);
}

void StoreUpdateService::handle(const engine::MethodCall& call, engine::MethodResult result)
{
    if (call.method == QLatin1String("packageVersion")) {
        try {
            result.success(formatPackageVersion(_platform.packageVersion()));
        } catch (const base::Error& e) {
            result.error(QString::fromLatin1(kCodeNoPackage), e.message());
        }
    } else if (call.method == QLatin1String("check")) {
        checkStoreUpdates(std::move(result), false);
    } else if (call.method == QLatin1String("start")) {
        checkStoreUpdates(std::move(result), true);
    } else {
        result.notImplemented();
    }
}

void StoreUpdateService::checkStoreUpdates(engine::MethodResult result, bool start)
{
    QPointer<StoreUpdateService> self(this);
    try {
        // The poster is copied into the completion, since `_post` may be gone with the service by
        // the time the query ends.
        _platform.queryUpdates([self, result, start, post = _post](StoreQueryOutcome outcome) {
            // Any thread: nothing but handing the outcome to the platform thread.
            const bool posted = post([self, result, start, outcome]() {
                if (self) {
                    self->onCheckCompleted(result, start, outcome);
                } else {
                    // Captures are const in this lambda, so the reply goes through a copy.
                    engine::MethodResult(result).error(QString::fromLatin1(kCodeCheckFailed),
                                                       QStringLiteral("the store service has closed"));
                }
            });
            // A refused task won't run, so this is the only reply the caller gets.
            if (!posted) {
                engine::MethodResult(result).error(QString::fromLatin1(kCodeCheckFailed),
                                                   QStringLiteral("the store's answer could not be handed over"));
            }
        });
    } catch (const base::Error& e) {
        // The completion took a copy of `result`, which is why it can still be used here.
        result.error(QString::fromLatin1(kCodeCheckFailed), e.message());
    }
}

void StoreUpdateService::onCheckCompleted(engine::MethodResult result, bool start, const StoreQueryOutcome& outcome)
{
    QString error;
    if (outcome.status != kStatusCompleted) {
        error = QString::fromLatin1(kQueryStatusPrefix) + QString::number(outcome.status);
    } else if (!outcome.updates) {
        error = outcome.readError.isEmpty() ? QStringLiteral("the list of updates is missing") : outcome.readError;
    }
    // An empty text stands for success. Both failing branches set a non-empty one, so the list is
    // not null below this point.
    if (!error.isEmpty()) {
        debug(error);
        result.error(QString::fromLatin1(kCodeCheckFailed), error);
        return;
    }
    if (start) {
        startStoreInstall(std::move(result), outcome.updates);
        return;
    }
    try {
        PackageVersion highest = _platform.packageVersion();
        const std::size_t count = outcome.updates->count();
        for (std::size_t i = 0; i < count; ++i) {
            const PackageVersion offered = outcome.updates->versionAt(i);
            if (offered.packed() > highest.packed()) {
                highest = offered;
            }
        }
        result.success(engine::EncodableMap{{QStringLiteral("version"), formatPackageVersion(highest)}});
    } catch (const base::Error& e) {
        debug(e.message());
        result.error(QString::fromLatin1(kCodeCheckFailed), e.message());
    }
}

void StoreUpdateService::startStoreInstall(engine::MethodResult result,
                                           const std::shared_ptr<StoreUpdateList>& updates)
{
    try {
        if (updates->count() == 0) {
            result.error(QString::fromLatin1(kCodeNoUpdates), QString::fromLatin1(kNoUpdatesMessage));
            return;
        }
        // The callback holds a copy of the sink, not `this`, because it may run after the service
        // is gone.
        _platform.requestDownloadAndInstall(updates,
                                            [sink = _debug](const QString& line) { writeDebug(sink, line); });
        // Success means the request was made, not that the install has finished.
        result.success();
    } catch (const base::Error& e) {
        result.error(QString::fromLatin1(kCodeStartFailed), e.message());
    }
}

void registerStoreUpdate(std::unique_ptr<StoreUpdateService>& slot, engine::Messenger& messenger, QWidget* owner,
                         StorePlatform& platform)
{
    // Once the slot is filled, the other arguments of later calls are ignored.
    if (!slot) {
        slot = std::make_unique<StoreUpdateService>(messenger, owner, platform);
    }
}

} // namespace runner::store_update
