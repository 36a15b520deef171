#pragma once

#include "app/services/app_flags.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"

#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_time.h"
#include "tests/support/memory_key_source.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <memory>

namespace qvtest {

// One engine's profile services over stores of their own in a fresh folder: the
// preferences, the secure storage with its key in memory, the flags and the
// secure store. The status marker and the guard's log are recorded.
struct StateFixture
{
    TempDir dir;
    FakeClock clock;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, clock};
    std::shared_ptr<MemoryKeySource> keys = std::make_shared<MemoryKeySource>();
    std::unique_ptr<base::SecureStorage> storage =
        std::make_unique<base::SecureStorage>(dir.filePath(QStringLiteral("secure")), keys);
    QList<bool> markers;
    QStringList guardLog;
    std::unique_ptr<app::SecureStore> store = makeStore();

    std::unique_ptr<app::SecureStore> makeStore()
    {
        return std::make_unique<app::SecureStore>(
            scope, flags, *storage, clock, [this](bool identity) { markers << identity; },
            [this](const QString& text) { guardLog << text; });
    }

    [[nodiscard]] QString folder() const { return dir.filePath(QStringLiteral("secure")); }

    // The path of a key's file as `slot` stores it.
    [[nodiscard]] QString pathOf(app::ProfileSlot slot, const QString& key) const
    {
        const QString name = app::ScopedSecureStorage::mapKey(slot, key);
        return await(storage->run([name](base::SecureStorage::Access& a) { return a.pathOf(name); }));
    }

    void writeSecure(app::ProfileSlot slot, const QString& key, const QByteArray& value) const
    {
        await(app::ScopedSecureStorage(slot, *storage, [](const QString&) {}).write(key, base::SecretBytes(value)));
    }

    [[nodiscard]] std::optional<QString> readSecure(app::ProfileSlot slot, const QString& key) const
    {
        const auto value = await(app::ScopedSecureStorage(slot, *storage, [](const QString&) {}).read(key));
        return value ? std::optional<QString>(value->toUtf8String()) : std::nullopt;
    }

    // Every file of the secure folder with its bytes.
    [[nodiscard]] QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        const QDir d(folder());
        for (const QString& name : d.entryList(QDir::Files | QDir::Hidden)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly)) {
                files.insert(name, f.readAll());
            }
        }
        return files;
    }

    // Replaces a file's bytes, as damage on the disk would.
    static void overwrite(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
            qFatal("overwrite failed");
        }
    }

    static QByteArray flipped(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            qFatal("flipped: cannot read");
        }
        QByteArray bytes = f.readAll();
        bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x40);
        return bytes;
    }
};

} // namespace qvtest
