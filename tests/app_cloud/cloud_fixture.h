#pragma once

#include "app/crypto/backup_keys.h"
#include "app/crypto/qvc.h"
#include "app/models/stored_time.h"
#include "app/services/cloud_store.h"
#include "app/services/cloud_sync_service.h"
#include "tests/app_backup/backup_fixture.h"
#include "tests/support/storage_service.h"
#include "tests/support/text_literal.h"
#include "tests/support/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <memory>
#include <optional>

// One installation of the application's profile over its own folders, with the
// cloud copy pointed at the test's storage service. Two of them share a phrase.
namespace qvtest {

struct Installation
{
    qvtest::BackupFixture b;
    QStringList debug;
    // The settings of a build with a storage server of its own (empty: none).
    std::unique_ptr<app::AppFlags> buildFlags;
    std::unique_ptr<app::CloudSyncService> sync;

    explicit Installation(const QString& url, std::optional<QString> builtInEndpoint = std::nullopt)
    {
        if (builtInEndpoint) {
            buildFlags = std::make_unique<app::AppFlags>(b.f.scope, b.f.prefs, b.f.clock, *builtInEndpoint);
        }
        // Signed times must be near the service's clock.
        b.f.clock.setMs(QDateTime::currentMSecsSinceEpoch());
        sync = std::make_unique<app::CloudSyncService>(app::CloudSyncServices{
            .flags = flags(),
            .archive = *b.archive,
            .archiveStartup = *b.startup,
            .seed = *b.passkeys,
            .merge = b.mergeStores(),
            .clock = b.f.clock,
            .timers = b.timers,
            .tempDir = tempDir(),
            .debugLog = [this](const QString& line) { debug << line; },
        });
        flags().cloudCopy().setUrl(url);
        // As the shell does: data changes run the copy from here on.
        sync->start();
        flags().cloudCopy().setEnabled(true);
    }

    ~Installation() { waitIdle(); }

    [[nodiscard]] QString tempDir() const { return b.f.dir.filePath(s("tmp")); }
    [[nodiscard]] app::AppFlags& flags() { return buildFlags ? *buildFlags : b.f.flags; }

    // Waits for the runs that data changes started.
    void waitIdle() { (void)qvtest::waitUntil([this]() { return !sync->syncing(); }); }

    // A run of its own after the ones under way.
    app::CloudSyncResult syncNow()
    {
        waitIdle();
        app::CloudSyncResult result = await(sync->sync());
        waitIdle();
        return result;
    }

    [[nodiscard]] QString storageId(app::CloudCopyKind kind)
    {
        return await(app::currentStorageKeys(*b.passkeys, kind)).storageId();
    }

    [[nodiscard]] app::BackupKeys backupKeys() { return app::deriveBackupKeys(await(b.passkeys->seed())); }

    // The plain content of a sealed object's body.
    [[nodiscard]] QByteArray plainOf(const QByteArray& body)
    {
        const QString sealed = b.f.dir.filePath(s("peek.qvc"));
        const QString plain = b.f.dir.filePath(s("peek.plain"));
        QFile out(sealed);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(body) != body.size()) {
            qFatal("plainOf: cannot write");
        }
        out.close();
        (void)app::decryptQvc(backupKeys().backupKey().view(), sealed, plain);
        QFile in(plain);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Relative paths of the archive's files.
    [[nodiscard]] QStringList archiveFiles() const
    {
        QStringList out;
        const QString root = b.archive->root();
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            out << QDir(root).relativeFilePath(it.next());
        }
        out.sort();
        return out;
    }

    [[nodiscard]] QStringList workingFolders() const
    {
        return QDir(tempDir()).entryList({s("qv_cloud_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Contacts as "address=name", sorted.
    [[nodiscard]] QStringList contacts()
    {
        QStringList out;
        for (const app::Contact& c : await(b.f.store->loadContacts())) {
            out << c.address() + u'=' + c.name();
        }
        out.sort();
        return out;
    }

    [[nodiscard]] QStringList messageTexts(const QString& peer)
    {
        QStringList out;
        for (const app::ChatMessage& m : await(b.chats->messages(peer))) {
            out << m.text();
        }
        return out;
    }

    [[nodiscard]] QStringList recordTitles()
    {
        QStringList out;
        for (const app::VaultRecord& r : await(b.vault->records())) {
            out << r.title();
        }
        out.sort();
        return out;
    }

    void addRecord(const char* id, const char* title)
    {
        const std::int64_t now = b.f.clock.nowMs();
        await(b.vault->upsert(app::VaultRecord({.id = s(id),
                                                .kind = s("login-password"),
                                                .title = s(title),
                                                .createdAt = app::localTimeFromMs(now, "createdAt"),
                                                .updatedAt = app::localTimeFromMs(now, "updatedAt")})));
    }

    void nameContact(const QString& address, const char* name)
    {
        b.f.clock.advance(std::chrono::seconds(1));
        await(b.f.store->upsertContact(app::Contact(address, s(name), false, b.f.clock.nowMs())));
    }

    // A message from Bob, Bob as a contact and one record, written with the copy off.
    void withData()
    {
        waitIdle();
        flags().cloudCopy().setEnabled(false);
        b.haveMessage();
        nameContact(b.bob.address(), "Bob");
        addRecord("r1", "Bank");
        flags().cloudCopy().setEnabled(true);
    }

    // The archive in the clear under the legacy id, as a device of an older version
    // keeps it; this installation's copy is off from here on.
    [[nodiscard]] bool putLegacyCopy(const QString& baseUrl)
    {
        flags().cloudCopy().setEnabled(false);
        if (await(b.startup->prepareExport()).isEmpty()) {
            return false;
        }
        const auto store =
            await(app::openCloudStore({*b.passkeys, b.f.clock, b.timers}, baseUrl, app::CloudCopyKind::legacy));
        const QString root = b.archive->root();
        for (const QString& file : archiveFiles()) {
            (void)await(store->put(file, QDir(root).filePath(file)));
        }
        store->close();
        return true;
    }
};

// The storage service of each test function; the peer needs python3-cryptography.
struct ServiceTests
{
    std::unique_ptr<qvtest::StorageService> service;

    [[nodiscard]] static bool peerAvailable()
    {
        return QProcess::execute(qvtest::systemPython(), {s("-c"), s("import cryptography")}) == 0;
    }
    [[nodiscard]] bool start()
    {
        service = std::make_unique<qvtest::StorageService>();
        return service->start();
    }
};

} // namespace qvtest
