/*
 * Puts text on the system clipboard and takes secrets off again. A copy replaces the clipboard,
 * tells the scan about the text and drops the earlier wipe; a secret is then remembered and starts
 * a one-shot timer that ends in wipeIfPending. The instance is created on first use and lives
 * under the window's ScreenServices, so destroying them also runs a wipe that is still due.
 */
#include "app/ui/secret_clipboard.h"

#include "app/services/clipboard_scan.h"
#include "app/ui/screen_services.h"
#include "app/utils/error_text.h"
#include "base/clock.h"

#include "mosswick/src/app_toast.h"
#include "mosswick/src/kit_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace app {

namespace {

const QString kHolderName = QStringLiteral("secretClipboard");

// Keeps the engine's clipboard beside its screen services.
class SecretClipboardHolder final : public QObject
{
public:
    SecretClipboardHolder(base::TimerService& timers, ClipboardScan& scan, QObject* parent)
        : QObject(parent), clipboard(timers, scan)
    {
        // The holder has no Q_OBJECT, so a search by type alone would match other QObject
        // children; the object name singles it out.
        setObjectName(kHolderName);
    }
    SecretClipboard clipboard;
};

} // namespace

SecretClipboard::SecretClipboard(base::TimerService& timers, ClipboardScan& scan, Log log)
    : _timers(timers), _scan(scan), _log(std::move(log))
{}

SecretClipboard::~SecretClipboard()
{
    wipeIfPending();
}

void SecretClipboard::copy(const QString& text, bool secret)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        auto* data = new QMimeData;
        data->setText(text);
        if (secret) {
            data->setData(QString::fromLatin1(kPasswordManagerHint), QByteArrayLiteral("secret"));
        }
        clipboard->setMimeData(data);
    }
    _scan.markSeen(text);
    // Done before the early return, so a plain copy after a secret also cancels its wipe. A second
    // secret copied 50 s after the first gets its full minute and goes at 110 s.
    _timer.reset();
    _pending.reset();
    if (!secret) {
        return;
    }
    _pending = base::SecretBytes::fromUtf8(text);
    if (_log) {
        _log(QStringLiteral("copied, wipe in 60 s"));
    }
    _timer = _timers.startOneShot(kSecretClipboardWipe, [this] { wipeIfPending(); });
}

void SecretClipboard::wipeIfPending()
{
    if (!_pending) {
        return;
    }
    const base::SecretBytes pending = std::move(*_pending);
    // The state is cleared before the clipboard is touched, so a later call finds nothing to do; a
    // wipe that throws is logged and not tried again.
    _pending.reset();
    _timer.reset();
    auto log = [this](const QString& line) {
        if (_log) {
            _log(line);
        }
    };
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Equality is judged on the text alone: the same text copied again elsewhere is wiped too.
        if (clipboard && clipboard->text() == pending.toUtf8String()) {
            clipboard->setText(QString());
            log(QStringLiteral("wipe: wiped"));
        } else {
            log(QStringLiteral("wipe: clipboard holds something else, kept"));
        }
    } catch (...) {
        log(QStringLiteral("wipe failed: ") + errorText(std::current_exception()));
    }
}

SecretClipboard& SecretClipboard::of(const QWidget* context)
{
    ScreenServices& services = ScreenServices::of(context);
    auto* found = services.findChild<SecretClipboardHolder*>(kHolderName, Qt::FindDirectChildrenOnly);
    return found ? found->clipboard
                 : (new SecretClipboardHolder(mosswick::KitContext::of(context).timers(), services.clipboardScan(),
                                              &services))
                       ->clipboard;
}

QFuture<void> copySecretToClipboard(QWidget* context, const QString& text, bool secret, const QString& toastText)
{
    SecretClipboard::of(context).copy(text, secret);
    if (context && context->isVisible()) {
        mosswick::showAppToast(context, toastText);
    }
    // Completed already: the caller waits neither for the toast nor for the wipe.
    return QtFuture::makeReadyFuture();
}

} // namespace app
