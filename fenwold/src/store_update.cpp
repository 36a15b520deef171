/*
 * Tells how the running program was installed and, for a store install, lets the store deliver the
 * updates. DesktopUpdatePlatform decides by the executable's folder and creates a
 * StoreUpdateWindows only when that folder belongs to a store package. The provider sends each
 * request over its method channel and turns the response into a value or an exception in the
 * returned future. Versions from both currentBuild() and the store's answer go through
 * encodeVersionNumber(), so check() can compare them as plain integers.
 */
#include "fenwold/src/store_update.h"

#include "base/guarded_continuation.h"
#include "engine/method_channel.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace fenwold {

namespace {

constexpr QStringView kPackageVersion = u"packageVersion";
constexpr QStringView kCheck = u"check";
constexpr QStringView kStart = u"start";
constexpr QStringView kVersionKey = u"version";
// Clamping to 9999 under a base of 10000 gives each part four decimal digits of its own, so no
// part spills into the next. The largest result has 16 digits and fits into 64 bits.
constexpr std::int64_t kPartMax = 9999;
constexpr std::int64_t kPartBase = 10'000;

// The part's leading decimal digits; none, or a number too large to read, is 0.
std::int64_t leadingNumber(QStringView part)
{
    qsizetype digits = 0;
    while (digits < part.size() && part[digits] >= u'0' && part[digits] <= u'9') {
        ++digits;
    }
    if (digits == 0) {
        return 0;
    }
    bool ok = false;
    // Too large for 64 bits clears ok and gives 0, while a readable 12345 is clamped to 9999.
    const qlonglong value = part.left(digits).toLongLong(&ok, 10);
    return ok ? std::clamp<std::int64_t>(value, 0, kPartMax) : 0;
}

// Call it only for a response that is not a success: whatever is neither Error nor NoHandler is
// reported as not implemented.
[[noreturn]] void throwFailure(const engine::MethodResponse& response, QStringView method)
{
    if (response.kind() == engine::MethodResponse::Kind::Error) {
        throw StorePlatformError(response.errorCode(), response.errorMessage());
    }
    const QString what = response.kind() == engine::MethodResponse::Kind::NoHandler
                             ? QStringLiteral("no store service answers ")
                             : QStringLiteral("the store service does not implement ");
    throw StoreChannelError(what + method);
}

} // namespace

// The base is initialized before _code, so the message is built while code still holds its text.
StorePlatformError::StorePlatformError(QString code, QString message)
    : base::Error(code + QLatin1Char(' ') + message), _code(std::move(code))
{}

std::int64_t encodeVersionNumber(QStringView text)
{
    const QList<QStringView> parts = text.trimmed().split(u'.');
    std::int64_t number = 0;
    for (qsizetype i = 0; i < 4; ++i) {
        number = number * kPartBase + (i < parts.size() ? leadingNumber(parts[i]) : 0);
    }
    return number;
}

bool isWindowsDirectInstall(QStringView executablePath, const WindowsSideloadIdentity& sideload)
{
    // Captures the folder directly below WindowsApps. The separators must be backslashes, and one
    // must follow the folder name.
    static const QRegularExpression packageFolder(QStringLiteral(R"(\\WindowsApps\\([^\\]+)\\)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = packageFolder.match(executablePath);
    if (!match.hasMatch()) {
        return true; // an ordinary folder
    }
    const QString folder = match.captured(1).toLower();
    // The underscore after the name keeps a longer package name with the same beginning from
    // matching. Version and architecture in between are not compared, so an update of the
    // sideloaded package still counts as direct.
    return folder.startsWith(sideload.name.toLower() + QLatin1Char('_')) &&
           folder.endsWith(QStringLiteral("__") + sideload.publisherId.toLower());
}

StoreUpdateProvider::~StoreUpdateProvider() = default;

StoreUpdateWindows::StoreUpdateWindows(QString productId, engine::Messenger& messenger, UrlLauncher openUrl)
    : _productId(std::move(productId))
    , _channel(std::make_unique<engine::MethodChannel>(messenger, kStoreUpdateChannel.toString()))
    , _openUrl(std::move(openUrl))
{}

// Defined here because the header only forward-declares MethodChannel, and unique_ptr needs the
// complete type to delete it.
StoreUpdateWindows::~StoreUpdateWindows() = default;

QUrl StoreUpdateWindows::storePageUrl() const
{
    return QUrl(kStorePagePrefix + _productId);
}

// An empty version text encodes to 0, so any store version above 0 then counts as newer.
QFuture<std::int64_t> StoreUpdateWindows::currentBuild()
{
    return _channel->invoke(kPackageVersion.toString())
        .then(base::continuationContext(), [](const engine::MethodResponse& response) {
            if (!response.isSuccess()) {
                throwFailure(response, kPackageVersion);
            }
            // A missing answer reads as the empty text.
            return encodeVersionNumber(response.value().stringOr());
        });
}

// The continuation captures the build and the page by value and does not touch the provider.
QFuture<std::optional<UpdateInfo>> StoreUpdateWindows::check(std::int64_t currentBuild)
{
    return _channel->invoke(kCheck.toString())
        .then(base::continuationContext(),
              [currentBuild, page = storePageUrl()](const engine::MethodResponse& response) {
                  if (!response.isSuccess()) {
                      throwFailure(response, kCheck);
                  }
                  const engine::EncodableValue version = response.value().member(kVersionKey.toString());
                  // A version that is missing or not a string is treated like an empty one: no
                  // update, no error.
                  const QString text = version.isString() ? version.stringOr() : QString();
                  if (text.isEmpty()) {
                      return std::optional<UpdateInfo>();
                  }
                  const std::int64_t build = encodeVersionNumber(text);
                  if (build <= currentBuild) {
                      return std::optional<UpdateInfo>();
                  }
                  UpdateInfo info;
                  info.version = text;
                  info.build = build;
                  info.page = page;
                  info.store = AppStoreKind::microsoftStore;
                  return std::optional<UpdateInfo>(std::move(info));
              });
}

// Success means that the store took the request or that its page was opened, not that an update is
// installed.
QFuture<void> StoreUpdateWindows::startUpdate()
{
    return _channel->invoke(kStart.toString())
        .then(base::continuationContext(), [openUrl = _openUrl, page = storePageUrl()](const engine::MethodResponse& response) {
            if (response.isSuccess()) {
                return;
            }
            // Without a working store service the failure passes on at once, and the page is not
            // tried. An empty launcher below counts as a refusal.
            if (response.kind() != engine::MethodResponse::Kind::Error) {
                throwFailure(response, kStart);
            }
            // The store refused: the user can update on its page.
            if (!openUrl || !openUrl(page)) {
                throwFailure(response, kStart);
            }
        });
}

UpdatePlatform::~UpdatePlatform() = default;

QFuture<bool> NullUpdatePlatform::isDirectDistribution()
{
    return QtFuture::makeReadyFuture(true);
}

QFuture<std::optional<QString>> NullUpdatePlatform::packageBuildNumber()
{
    return QtFuture::makeReadyFuture(std::optional<QString>());
}

QFuture<std::shared_ptr<StoreUpdateProvider>> NullUpdatePlatform::detectStoreUpdateProvider()
{
    return QtFuture::makeReadyFuture(std::shared_ptr<StoreUpdateProvider>());
}

// Parts holds the messenger by reference, so the messenger must outlive this object.
DesktopUpdatePlatform::DesktopUpdatePlatform(Parts parts) : _parts(std::move(parts)) {}

QFuture<bool> DesktopUpdatePlatform::isDirectDistribution()
{
    return QtFuture::makeReadyFuture(isWindowsDirectInstall(_parts.executablePath, _parts.sideload));
}

QFuture<std::optional<QString>> DesktopUpdatePlatform::packageBuildNumber()
{
    return QtFuture::makeReadyFuture(std::optional<QString>());
}

// Uses the same test as isDirectDistribution(), so the pointer is null exactly when that answers
// true. Each call on a store install builds a new provider with its own channel.
QFuture<std::shared_ptr<StoreUpdateProvider>> DesktopUpdatePlatform::detectStoreUpdateProvider()
{
    std::shared_ptr<StoreUpdateProvider> provider;
    if (!isWindowsDirectInstall(_parts.executablePath, _parts.sideload)) {
        // The parts are copied, not moved, so that a later call still finds them.
        provider = std::make_shared<StoreUpdateWindows>(_parts.microsoftProductId, _parts.messenger, _parts.openUrl);
    }
    return QtFuture::makeReadyFuture(std::move(provider));
}

} // namespace fenwold
