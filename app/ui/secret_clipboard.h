#pragma once

#include "base/secret_bytes.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace base {
class Timer;
class TimerService;
} // namespace base

namespace app {

class ClipboardScan;

inline constexpr std::chrono::milliseconds kSecretClipboardWipe{60'000};
// What clipboard managers read to keep a copied secret out of their history.
inline constexpr char kPasswordManagerHint[] = "x-kde-passwordManagerHint";

// The one way a screen puts a value on the system clipboard. Every copy is marked
// as the application's own for the clipboard scan; a secret is also marked for
// clipboard managers and taken off again after a minute unless the user copied
// something else meanwhile. One per engine, on the kit's timers.
class SecretClipboard final
{
public:
    using Log = std::function<void(const QString& line)>;

    // `log` hears what happened to a secret (never the secret itself).
    SecretClipboard(base::TimerService& timers, ClipboardScan& scan, Log log = {});
    // A secret still waiting goes now.
    ~SecretClipboard();
    SecretClipboard(const SecretClipboard&) = delete;
    SecretClipboard& operator=(const SecretClipboard&) = delete;

    void copy(const QString& text, bool secret);
    // Wipes now when the clipboard still holds the copied secret.
    void wipeIfPending();
    [[nodiscard]] bool pending() const noexcept { return _pending.has_value(); }

    // The engine's own, found through the window's screen services.
    [[nodiscard]] static SecretClipboard& of(const QWidget* context);

private:
    base::TimerService& _timers;
    ClipboardScan& _scan;
    Log _log;
    std::optional<base::SecretBytes> _pending;
    std::unique_ptr<base::Timer> _timer;
};

// Copies the value through the engine's clipboard, then shows the toast while the context is shown.
QFuture<void> copySecretToClipboard(QWidget* context, const QString& text, bool secret, const QString& toastText);

} // namespace app
