#pragma once

// The whole application as a user meets it: the real `app` library started by an
// engine on its entry `main`, in a fresh home folder, on the offscreen platform,
// driven by object and accessible names. Later screens add their roads here.

#include "app/entry/application_services.h"
#include "app/ui/file_dialogs.h"

#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "tests/support/fake_time.h"
#include "tests/support/memory_key_source.h"
#include "tests/support/scoped_env.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace journey {

inline constexpr int kPatienceMs = 10000;
// The PIN of the profiles the journeys sign in to.
inline constexpr char kPin[] = "1234";
// The build's storage server in a journey: a local port nothing listens on.
inline constexpr QStringView kClosedStorageEndpoint = u"http://127.0.0.1:9";

// The open dialog, answered with one file; the save dialog, cancelled.
class PickedFile final : public app::FileDialogBackend
{
public:
    explicit PickedFile(QString path) : _path(std::move(path)) {}
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString&, const QList<app::FileTypeGroup>&) override
    {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>&) override
    {
        return QtFuture::makeReadyFuture(std::optional<QString>(_path));
    }

private:
    QString _path;
};

class Journey final
{
public:
    // Fresh HOME and XDG folders (the runtime folder owner-only), and both
    // storages of the process in them, the secure storage's key in memory.
    // `fakeTime`: the engines' services take fake time (`timers()` moves it).
    explicit Journey(bool fakeTime = false);
    ~Journey();
    Journey(const Journey&) = delete;
    Journey& operator=(const Journey&) = delete;

    // An engine on `main` with the arguments, its view shown; true once it runs.
    bool start(const QList<QByteArray>& arguments = {});
    // The engine goes and a new one starts over the same folders and storages.
    bool restart();
    void stop();

    [[nodiscard]] engine::Engine& engine() const { return *_engine; }
    [[nodiscard]] QWidget* view() const;
    [[nodiscard]] app::ApplicationServices& services() const;
    [[nodiscard]] qvtest::MemoryKeySource& keys() const { return *_keys; }
    [[nodiscard]] QString home() const { return _home.path(); }
    [[nodiscard]] QString runtimeDir() const;
    [[nodiscard]] qvtest::FakeTimerService& timers() { return _timers; }
    // The exit codes the application ended the process with.
    [[nodiscard]] const QList<int>& exits() const { return _exits; }

    // -- Driving

    // The visible widget with this object name or accessible name, else null.
    [[nodiscard]] QWidget* find(const QString& name) const;
    // Waits (the event loop runs) until `find` answers; false after the patience.
    bool waitFor(const QString& name, int patienceMs = kPatienceMs) const;
    // Waits for the main shell and for it to take its shortcuts: it takes them once
    // it has read the profile's keys from the storage.
    bool waitForShell(int patienceMs = kPatienceMs) const;
    // Waits for the widget, then clicks it (a button by its click, anything else in its middle).
    bool click(const QString& name) const;
    // Waits for the widget, focuses it and types the text.
    bool type(const QString& name, const QString& text) const;
    // The window loses the focus, as when the user goes to another program; and comes back.
    void leaveWindow() const;
    void comeBack() const;
    // Closes the window as its close button does.
    void closeWindow() const;
    // Hands a link to the running program, as a second start forwards it; false
    // while the application does not listen for links.
    bool sendLink(const QString& link) const;
    // The calls this engine's application made on a channel the program answers.
    [[nodiscard]] QList<engine::MethodCall> calls(const QString& channel) const;
    // A picture of the window, written beside the test's output (for a failure).
    QString grab(const QString& name) const;
    // In a cleanup slot: after a failed test function, the picture of the window named after it, in the log.
    void reportFailure() const;

    // -- Seeding, through the application's own services

    void seedPin(const QByteArray& pin) const;
    void seedIdentity(const QByteArray& phrase) const;

    // -- The returning user

    // The engine starts, a profile of the phrase with the PIN "1234" is seeded (and
    // onboarded, the cloud copy's offer answered with the copy off), `seed` stores
    // more through that engine's services, and after a
    // restart the PIN is typed on the lock screen; true once the shell shows and
    // takes its shortcuts (waitForShell).
    bool signIn(const QByteArray& phrase, const std::function<void(app::ApplicationServices&)>& seed = {});
    // Clicks the PIN pad's key of each digit; false when one does not show.
    bool typePin(const QByteArray& pin = kPin) const;
    // On the PIN set-up: the PIN typed, then again once the pad asks for the
    // repeat; false when a step did not come.
    bool chooseNewPin() const;

private:
    void recordChannel(const QString& name);

    QTemporaryDir _home;
    std::vector<std::unique_ptr<qvtest::ScopedEnv>> _env;
    std::unique_ptr<base::PreferenceStore> _prefs;
    std::shared_ptr<qvtest::MemoryKeySource> _keys;
    std::unique_ptr<base::SecureStorage> _storage;
    qvtest::FakeClock _clock;
    qvtest::FakeTimerService _timers{_clock};
    bool _fakeTime;
    QList<QByteArray> _arguments;
    std::unique_ptr<engine::Engine> _engine;
    std::vector<std::unique_ptr<engine::MethodChannel>> _channels;
    std::unique_ptr<engine::EventChannel> _linkEvents;
    std::optional<engine::EventSink> _linkSink;
    QMap<QString, QList<engine::MethodCall>> _calls;
    QList<int> _exits;
};

} // namespace journey
