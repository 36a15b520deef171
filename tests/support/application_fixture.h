#pragma once

// One engine's application services over stores of their own in a fresh
// folder: the preferences, the secure storage with its key in memory, fake
// time, and the engine's two channel sides. For the tests of libraries that
// link the application (header only: the support library itself does not).

#include "app/entry/application_services.h"

#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "engine/messenger.h"
#include "engine/platform_metrics.h"
#include "tests/support/fake_time.h"
#include "tests/support/memory_key_source.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <optional>

namespace qvtest {

struct ApplicationFixture
{
    TempDir dir;
    FakeClock clock;
    FakeTimerService timers{clock};
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    std::shared_ptr<MemoryKeySource> keys = std::make_shared<MemoryKeySource>();
    std::unique_ptr<base::SecureStorage> storage =
        std::make_unique<base::SecureStorage>(dir.filePath(QStringLiteral("secure_storage")), keys);
    engine::MessageBus bus;
    engine::PlatformMetrics platform;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<app::ApplicationServices> services;

    // `withWindow`: a top-level widget stands for the engine's view. `storageEndpoint`:
    // the build's storage server as the services see it (none: the build's own).
    explicit ApplicationFixture(bool mainEngine = true, bool withWindow = true,
                                std::optional<QString> storageEndpoint = std::nullopt)
    {
        if (withWindow) {
            window = std::make_unique<QWidget>();
            window->resize(400, 800);
        }
        app::ServiceEnvironment env = environment(mainEngine);
        env.storageEndpoint = std::move(storageEndpoint);
        services = std::make_unique<app::ApplicationServices>(std::move(env));
    }

    ~ApplicationFixture()
    {
        services.reset();
        window.reset();
        // A key read held back would otherwise end only with the storage, inside its own destruction.
        keys->release();
        QCoreApplication::sendPostedEvents();
    }

    ApplicationFixture(const ApplicationFixture&) = delete;
    ApplicationFixture& operator=(const ApplicationFixture&) = delete;

    [[nodiscard]] app::ServiceEnvironment environment(bool mainEngine)
    {
        app::ServiceEnvironment env{
            .messenger = bus.app(),
            .preferences = prefs,
            .secureStorage = *storage,
            .clock = clock,
            .timers = timers,
            .view = window.get(),
            .appSupportDir = dir.filePath(QStringLiteral("support")),
            .tempDir = dir.filePath(QStringLiteral("tmp")),
            .mainEngine = mainEngine,
            .platform = &platform,
        };
        env.localApi.folder = dir.filePath(QStringLiteral("ipc"));
        env.passkeyEventsPath = dir.filePath(QStringLiteral("support/passkeys/events.json"));
        return env;
    }

    [[nodiscard]] app::ApplicationServices& s() const { return *services; }
};

} // namespace qvtest
