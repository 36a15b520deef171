/*
 * Runs the program from the provider's thread start to its stop, in one of two modes fixed by the
 * command line. start() hands the provider a way to post messages, starts its thread, then begins
 * passkey mode or creates the main window; run() adds the event loop and shutdown(). Provider
 * messages travel as Qt events to a receiver on the entry thread, which gives them to PasskeyMode.
 * `_started` and `_stopped` make sure the provider's thread is stopped once, also when the
 * destructor has to do it.
 */
#include "runner/program_entry.h"

#include "runner/window_placement.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPointer>

namespace runner {

namespace {

// Qt hands out the number at run time, so it cannot clash with other event types registered this
// way.
const QEvent::Type kThreadMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class ThreadMessage final : public QEvent
{
public:
    explicit ThreadMessage(std::uint32_t message) : QEvent(kThreadMessageEvent), _message(message) {}
    [[nodiscard]] std::uint32_t message() const noexcept { return _message; }

private:
    std::uint32_t _message;
};

} // namespace

// Lives on the entry thread; the provider's threads post to it.
class ProgramEntry::ThreadMessageReceiver final : public QObject
{
public:
    explicit ThreadMessageReceiver(ProgramEntry& entry) : _entry(entry) {}

    bool event(QEvent* event) override
    {
        // The type number is unique to ThreadMessage, which makes the cast below valid. An unknown
        // message is logged and still counts as handled.
        if (event->type() == kThreadMessageEvent) {
            const std::uint32_t message = static_cast<ThreadMessage*>(event)->message();
            if (!_entry._passkey->handleThreadMessage(message)) {
                qDebug().noquote() << "[Runner] unknown thread message" << message;
            }
            return true;
        }
        return QObject::event(event);
    }

private:
    ProgramEntry& _entry;
};

ProgramEntry::ProgramEntry(CommandLine arguments, NativeServices& services, base::TimerService& timers,
                           QString baseFolder)
    : _arguments(std::move(arguments)), _passkeyMode(runner::isPasskeyMode(_arguments)), _services(services),
      _baseFolder(std::move(baseFolder)), _receiver(std::make_unique<ThreadMessageReceiver>(*this))
{
    // Builds a new project and window on each call. A window that cannot be created is destroyed
    // here and reported as null.
    auto createPasskeyWindow = [this]() -> std::unique_ptr<EngineWindow> {
        EngineProject project = EngineProject::fromBaseFolder(_baseFolder);
        project.entryPoint = QByteArrayLiteral("passkeyMain");
        auto window = std::make_unique<EngineWindow>(std::move(project), true, _services);
        const WindowPlacement placement = passkeyWindowPlacement();
        if (!window->create(QString::fromLatin1(kWindowTitle), placement.origin, placement.size)) {
            return nullptr;
        }
        return window;
    };
    _passkey = std::make_unique<PasskeyMode>(_passkeyMode, _services.passkey, timers, std::move(createPasskeyWindow),
                                             []() { QCoreApplication::exit(kExitNormal); });
}

ProgramEntry::~ProgramEntry()
{
    // Covers a caller that used start() without reaching shutdown().
    if (_started && !_stopped) {
        (void)shutdown();
    }
}

ThreadMessagePoster ProgramEntry::threadMessagePoster() const
{
    QObject* receiver = _receiver.get();
    // postEvent() may be called from any thread; it takes ownership of the event and delivers it
    // on the receiver's thread. The function holds a plain pointer, so it must not be called after
    // this ProgramEntry is destroyed.
    return [receiver](std::uint32_t message) { QCoreApplication::postEvent(receiver, new ThreadMessage(message)); };
}

std::optional<int> ProgramEntry::start()
{
    _started = true;
    // The poster and the mode are set before the thread starts, so the thread can use them from
    // its first step.
    _services.passkey.setMainThreadAndMode(threadMessagePoster(), _passkeyMode);
    _services.passkey.startComThread();

    EngineProject project = EngineProject::fromBaseFolder(_baseFolder);
    project.entryArguments = commandLineAsUtf8(_arguments);

    // Passkey mode leaves `_mainWindow` null for the whole run; the methods below test for that.
    if (_passkeyMode) {
        _passkey->start();
        return std::nullopt;
    }
    _mainWindow = std::make_unique<EngineWindow>(std::move(project), false, _services);
    const WindowPlacement placement = mainWindowPlacement();
    if (!_mainWindow->create(QString::fromLatin1(kWindowTitle), placement.origin, placement.size)) {
        qWarning().noquote() << "[Runner] the main window cannot be created";
        _mainWindow.reset();
        // The provider's thread must not outlive the process's last turn.
        _services.passkey.stopComThread();
        // Marks the end as done, so neither shutdown() nor the destructor stops the thread a
        // second time.
        _stopped = true;
        return kExitWindowFailed;
    }
    _mainWindow->setQuitOnClose(true);
    return std::nullopt;
}

int ProgramEntry::run()
{
    if (const std::optional<int> early = start()) {
        return *early;
    }
    (void)QCoreApplication::exec();
    // The loop's own exit code is dropped: a run that reached the loop returns 0, and one whose
    // main window failed returns 1.
    return shutdown();
}

int ProgramEntry::shutdown()
{
    if (_stopped) {
        return kExitNormal;
    }
    // Set before the work, so a call that comes back in during the teardown returns at once.
    _stopped = true;
    _passkey->shutdown();
    if (_mainWindow) {
        _mainWindow->destroy();
        _mainWindow.reset();
    }
    // Comes last, after the windows are gone, so the provider's thread is still running while they
    // close.
    _services.passkey.stopComThread();
    return kExitNormal;
}

void ProgramEntry::onForwardedCommandLine(const QList<QByteArray>& commandLine)
{
    if (_mainWindow) {
        _mainWindow->handleForwardedCommandLine(commandLine);
    }
}

bool ProgramEntry::onForwardedMessage(std::uint32_t tag, const QByteArray& payload)
{
    // False without a main window, as in passkey mode or after shutdown, so the message counts as
    // not taken.
    return _mainWindow && _mainWindow->handleCopyData(tag, payload);
}

void ProgramEntry::onActivate()
{
    if (_mainWindow) {
        _mainWindow->bringToFront();
    }
}

} // namespace runner
