#pragma once

#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

namespace app {

// The four window operations the application needs of the platform. An
// operation that cannot be carried out throws base::Error.
class WindowManager
{
public:
    virtual ~WindowManager();
    [[nodiscard]] virtual bool isMinimized() = 0;
    virtual void restore() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
};

// The operations on the top-level window that `window` answers, asked for each
// call, so that a window made later (or gone) is seen. A missing window is a failure.
class TopLevelWindowManager final : public WindowManager
{
public:
    explicit TopLevelWindowManager(std::function<QWindow*()> window);

    [[nodiscard]] bool isMinimized() override;
    // Takes the minimised state away and keeps the others (a maximised window comes back maximised).
    void restore() override;
    void show() override;
    void focus() override;

private:
    [[nodiscard]] QWindow& window() const;

    std::function<QWindow*()> _window;
};

// Raises the application's main window when something arrives from outside:
// restores it when minimised, shows and focuses it. A failure is only written
// to the log, as "[<tag>] bring window front failed: <error>".
void bringWindowFront(WindowManager& windows, const QString& tag);

// The tags in use.
inline constexpr QStringView kBringFrontTagMainShell = u"MainShell";
inline constexpr QStringView kBringFrontTagSiteLogin = u"qv_login";

} // namespace app
