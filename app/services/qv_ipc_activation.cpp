/*
 * Reads from a `hello` request which process the companion runs in, and later brings that
 * process's main window to the front. fromHello() checks and converts the params, and activate()
 * hands the pid to bringProcessToForeground(), which searches the windows that a DesktopWindows
 * lists. With the Linux implementation that list is empty, so the answer there is false.
 */
#include "app/services/qv_ipc_activation.h"

#include "base/errors.h"
#include "base/json.h"

#include <QFuture>

#include <cmath>

namespace app {

namespace {

constexpr const char* kMemberPid = "pid";
constexpr const char* kMemberPackage = "package";

// A JSON number made an integer; a fraction is cut off.
std::optional<std::int64_t> pidOf(const base::Json& params)
{
    base::requireObject(params, QStringLiteral("hello"));
    // A missing member and an explicit null both count as no pid.
    const auto found = params.find(kMemberPid);
    if (found == params.end() || found->is_null()) {
        return std::nullopt;
    }
    const QString name = QString::fromLatin1(kMemberPid);
    // is_number_integer() is true for unsigned values too, so they are excluded here and get their
    // own range check below. Otherwise a value above INT64_MAX would be converted without notice.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        return found->get<std::int64_t>();
    }
    if (found->is_number_unsigned()) {
        const std::uint64_t value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX)) {
            throw base::FormatError(name + QStringLiteral(": out of range"));
        }
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_float()) {
        // 12.9 gives 12 and -0.5 gives 0. The lower bound itself is allowed, because -2^63 is
        // exactly representable in both types.
        const double cut = std::trunc(found->get<double>());
        // 2^63 is the first double beyond the range; converting it would be undefined.
        if (!std::isfinite(cut) || cut >= 9223372036854775808.0 || cut < -9223372036854775808.0) {
            throw base::FormatError(name + QStringLiteral(": out of range"));
        }
        return static_cast<std::int64_t>(cut);
    }
    throw base::FormatError(name + QStringLiteral(": expected a number"));
}

std::shared_ptr<DesktopWindow> findMainWindow(DesktopWindows& windows, std::int64_t processId)
{
    for (const std::shared_ptr<DesktopWindow>& window : windows.topLevelWindows()) {
        // Null entries are skipped. Owned windows, such as dialogs, and hidden ones do not count
        // as the main window even when the process matches.
        if (window && window->processId() == processId && !window->hasOwner() && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

QvClientActivation QvClientActivation::fromHello(const base::Json& params)
{
    QvClientActivation activation;
    activation.pid = pidOf(params);
    if (const std::optional<QString> package = base::optString(params, kMemberPackage)) {
        // Text made only of spaces becomes an empty string, yet the member still counts as set.
        activation.package = package->trimmed();
    }
    return activation;
}

base::Json QvClientActivation::toJson() const
{
    base::Json json = base::Json::object();
    base::putOptInt64(json, kMemberPid, pid);
    base::putOptString(json, kMemberPackage, package);
    return json;
}

DesktopWindows::~DesktopWindows() = default;

std::vector<std::shared_ptr<DesktopWindow>> LinuxDesktopWindows::topLevelWindows()
{
    return {};
}

bool bringProcessToForeground(DesktopWindows& windows, std::int64_t processId)
{
    try {
        const std::shared_ptr<DesktopWindow> window = findMainWindow(windows, processId);
        if (!window) {
            return false;
        }
        // Restoring comes before focusing, so that the focus goes to a window that is no longer
        // minimised.
        if (window->isMinimized()) {
            window->restore();
        }
        window->focus();
        return true;
    } catch (const base::Error&) {
        return false;
    }
}

QvIpcActivation::QvIpcActivation(DesktopWindows& windows) : _windows(windows) {}

QFuture<bool> QvIpcActivation::activate(const QvClientActivation& activation) const
{
    if (!activation.pid) {
        return QtFuture::makeReadyFuture(false);
    }
    // The work is done before this returns, on the calling thread; the future is already finished.
    return QtFuture::makeReadyFuture(bringProcessToForeground(_windows, *activation.pid));
}

} // namespace app
