#pragma once

#include "app/services/bring_window_front.h"
#include "base/json_fwd.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Giving the focus back to the companion messenger once the user has confirmed a
// pairing: the companion names its process in its `hello` request.
namespace app {

// Who the companion is, as its `hello` request says.
struct QvClientActivation
{
    std::optional<std::int64_t> pid;
    std::optional<QString> package; // the client's application package, where the platform has one

    // From the `hello` params: `pid` a number (a fraction is cut off), `package` a
    // string (trimmed); each may be missing. Another type, or a pid beyond 64 bits,
    // throws base::FormatError naming the member.
    [[nodiscard]] static QvClientActivation fromHello(const base::Json& params);
    // `pid` and `package`, each only when set.
    [[nodiscard]] base::Json toJson() const;

    friend bool operator==(const QvClientActivation&, const QvClientActivation&) = default;
};

// A top-level window of any process on the desktop, with the operations of a
// window of our own.
class DesktopWindow : public WindowManager
{
public:
    [[nodiscard]] virtual std::int64_t processId() = 0;
    [[nodiscard]] virtual bool hasOwner() = 0;
    [[nodiscard]] virtual bool isVisible() = 0;
};

// The desktop's top-level windows, front to back.
class DesktopWindows
{
public:
    virtual ~DesktopWindows();
    [[nodiscard]] virtual std::vector<std::shared_ptr<DesktopWindow>> topLevelWindows() = 0;
};

// The Linux desktop: it gives one application neither the list of another's
// windows nor the right to raise them (Wayland has no such interface, and X11
// window managers hold back focus stealing), so there is nothing to enumerate and
// the companion, told that the pairing is done, takes the focus back itself.
class LinuxDesktopWindows final : public DesktopWindows
{
public:
    [[nodiscard]] std::vector<std::shared_ptr<DesktopWindow>> topLevelWindows() override;
};

// Brings the main window of a process to the front: the first visible top-level
// window without an owner, restored first when minimised. True when one was found
// and focused; a failure of the window's operations counts as false.
[[nodiscard]] bool bringProcessToForeground(DesktopWindows& windows, std::int64_t processId);

class QvIpcActivation final
{
public:
    explicit QvIpcActivation(DesktopWindows& windows);

    // False without a pid; otherwise whether the process's window came to the front.
    [[nodiscard]] QFuture<bool> activate(const QvClientActivation& activation) const;

private:
    DesktopWindows& _windows;
};

} // namespace app
