#pragma once

#include "app/services/cloud_restore.h"
#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class TimerService;
} // namespace base

// What the onboarding screens stand on, handed from one screen to the next, and
// the seed clipboard of each engine.
namespace app {

class AppFlags;
class ClipboardScan;
class ArchiveStartup;
class IdentityService;
class LocalAuthentication;
class PinVerifier;
class RootScreens;
class SecureStore;
class SeedClipboard;

struct OnboardingServices
{
    IdentityService& identity;
    SecureStore& secureStore;
    PinVerifier& pins;
    AppFlags& flags;
    ArchiveStartup& archive;
    LocalAuthentication& auth;
    // The welcome screen, the PIN set-up and the main shell.
    const RootScreens& screens;
    // Reads a QR code; none: scanQr (tests give their own).
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& title)> scanQr = {};
    // After an imported phrase's identity is stored: the look for its cloud copy,
    // and the restore screen for any outcome but `restored`. None: the PIN set-up.
    std::function<QFuture<CloudProbeResult>(QWidget* context)> probeCloud = {};
    std::function<QWidget*(const CloudProbeResult& result)> restoreScreen = {};
};

// The seed clipboard of a window (one per engine, on the kit's timers); it goes,
// wiping a pending phrase, with the window's screen services.
class EngineSeedClipboard final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static EngineSeedClipboard& of(const QWidget* context);
    [[nodiscard]] SeedClipboard& clipboard() const { return *_clipboard; }
    ~EngineSeedClipboard() override;

private:
    EngineSeedClipboard(base::TimerService& timers, ClipboardScan& scan, QObject* parent);
    std::unique_ptr<SeedClipboard> _clipboard;
};

// Pushes `page` on the navigator nearest to `context`.
void pushOnNearest(const QWidget* context, QWidget* page);
// Replaces every route of the navigator nearest to `context` with `page`.
void replaceAllNearest(const QWidget* context, QWidget* page);
// Replaces every route of the window's root navigator with `page`.
void replaceAllRoot(const QWidget* context, QWidget* page);

// A screen built when it is first shown: its texts come from the catalogue of
// the window it is shown in, which a screen made for a route has not yet.
class OnboardingPage : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingPage(QWidget* parent = nullptr);
    [[nodiscard]] bool isBuilt() const noexcept { return _built; }
    // Builds now (a view shown inside a window already).
    void ensureBuilt();

protected:
    // Makes the content; the page holds it edge to edge.
    [[nodiscard]] virtual QWidget* build() = 0;
    void showEvent(QShowEvent* event) override;

private:
    bool _built = false;
};

// A screen's view is still in its place: shown in an active route.
[[nodiscard]] bool isMounted(const QWidget* view);

} // namespace app
