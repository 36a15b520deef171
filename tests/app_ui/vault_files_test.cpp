#include "app/crypto/qvf.h"
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/archive_store.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_files.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app/state_fixture.h"
#include "tests/app/store_test_support.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QTest>

using app::FileTaskState;
using app::VaultFileBatch;
using app::VaultRecord;
using app::VaultSaveItem;
using qvtest::await;

namespace {

// The sheet's side of a batch: a cancel the test raises when a row starts working.
struct FakeControls
{
    bool cancelled = false;
    std::vector<std::function<void()>> onCancel;
    std::function<void()> onChanged;

    app::FileTaskControls controls()
    {
        return {
            [this]() { return cancelled; },
            [this]() {
                if (onChanged) {
                    onChanged();
                }
            },
            [](bool) {},
            [this](std::function<void()> step) {
                if (cancelled) {
                    step();
                } else {
                    onCancel.push_back(std::move(step));
                }
            },
        };
    }
    void cancel()
    {
        cancelled = true;
        for (auto& step : std::exchange(onCancel, {})) {
            step();
        }
    }
};

} // namespace

class VaultFilesTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<qvtest::FakeTimerService> _timers;
    std::unique_ptr<storetest::RecordingVaultArchive> _vaultArchive;
    std::unique_ptr<app::VaultStore> _store;
    std::unique_ptr<app::ArchiveStore> _archive;
    std::shared_ptr<const app::AppLocalizations> _english;
    app::IdentityKeys _alice = sealingtest::alice();

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = _f->dir.filePath(QStringLiteral("pick/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            qFatal("cannot write a source file");
        }
        return path;
    }

    app::VaultFileServices services(std::function<void(const QString&)> reveal = {})
    {
        return {*_store, *_archive, _f->clock, std::move(reveal)};
    }

    std::unique_ptr<VaultFileBatch> batch(QList<VaultSaveItem> items, std::optional<QString> folder = std::nullopt)
    {
        return std::make_unique<VaultFileBatch>(services(), std::move(folder), std::move(items),
                                                []() { return true; }, *_english);
    }

    QList<VaultRecord> records() { return await(_store->records()); }

private slots:
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _timers = std::make_unique<qvtest::FakeTimerService>(_f->clock);
        _vaultArchive = std::make_unique<storetest::RecordingVaultArchive>();
        _store = std::make_unique<app::VaultStore>(_f->scope, *_f->storage, _f->flags, *_vaultArchive, _f->clock,
                                                   [](const QString&) {}, [](const QString&) {});
        app::ArchiveStore::Dependencies deps;
        deps.appSupportDir = _f->dir.path();
        deps.clock = &_f->clock;
        deps.timers = _timers.get();
        deps.metaLoader = []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); };
        _archive = std::make_unique<app::ArchiveStore>(deps);
        _archive->open(app::ProfileSlot::main, _alice);
        _english = await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    }
    void cleanup()
    {
        _archive.reset();
        _store.reset();
        _vaultArchive.reset();
        _timers.reset();
        _f.reset();
    }

    // One item answers its record; two or more answer none even when all are saved.
    void batchResult_data()
    {
        QTest::addColumn<int>("items");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void batchResult()
    {
        QFETCH(int, items);
        QList<VaultSaveItem> list;
        for (int i = 0; i < items; ++i) {
            list.append({QStringLiteral("doc%1.txt").arg(i), file(QStringLiteral("doc%1.txt").arg(i), "secret")});
        }
        FakeControls controls;
        auto b = batch(list, QStringLiteral("F1"));
        await(b->run(controls.controls()));
        const QList<VaultRecord> stored = records();
        QCOMPARE(stored.size(), items);
        for (const auto& row : b->rows()) {
            QCOMPARE(row->state, FileTaskState::done);
        }
        QCOMPARE(stored.first().kind(), QStringLiteral("file"));
        QCOMPARE(stored.first().folder(), std::optional<QString>(QStringLiteral("F1")));
        if (items == 1) {
            QCOMPARE(b->result(), std::optional<QString>(stored.first().id()));
        } else {
            QCOMPARE(b->result(), std::nullopt);
        }
    }

    // The record holds the name, the plain size and the plain SHA-256; the blob is
    // a sealed file that only the profile's own keys open.
    void recordAndBlob_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("sha");
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    void recordAndBlob()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, sha);
        qvtest::CapturedLog log;
        FakeControls controls;
        auto b = batch({{QStringLiteral("note.txt"), file(QStringLiteral("n.txt"), bytes)}});
        await(b->run(controls.controls()));
        const VaultRecord r = records().first();
        QCOMPARE(r.title(), QStringLiteral("note.txt"));
        QCOMPARE(r.fields().value(QStringLiteral("name")), QStringLiteral("note.txt"));
        QCOMPARE(r.fields().value(QStringLiteral("size")), QString::number(bytes.size()));
        QCOMPARE(r.fields().value(QStringLiteral("sha256")), sha);
        const QString blob = _archive->vaultFile(r.id());
        const QString out = _f->dir.filePath(QStringLiteral("out.bin"));
        QCOMPARE(app::decryptQvf(blob, out, _alice).name, QStringLiteral("note.txt"));
        QFile plain(out);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), bytes);
        QVERIFY_THROWS_EXCEPTION(base::Error, (void)app::readQvfInfo(blob, sealingtest::bob()));
        // The steps are logged, never the file's content or its name.
        const QStringList lines = log.linesStartingWith(app::kVaultFilesTag);
        QVERIFY(lines.contains(QStringLiteral("[vault_files] sha256 start")));
        QVERIFY(lines.contains(QStringLiteral("[vault_files] sha256 open ok")));
        QVERIFY(lines.contains(QStringLiteral("[vault_files] encrypt done")));
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(u"note.txt"), qPrintable(line));
        }
    }

    // Cancelling in the second of three keeps the first, leaves no blob and no
    // record of the second and never starts the third.
    void cancelInSecond()
    {
        QList<VaultSaveItem> list;
        for (int i = 0; i < 3; ++i) {
            list.append({QStringLiteral("f%1").arg(i), file(QStringLiteral("f%1").arg(i), QByteArray(300000, 'x'))});
        }
        FakeControls controls;
        auto b = batch(list);
        controls.onChanged = [&]() {
            if (!controls.cancelled && b->rows()[1]->state == FileTaskState::working) {
                controls.cancel();
            }
        };
        await(b->run(controls.controls()));
        QVERIFY(b->cancelled());
        QCOMPARE(b->result(), std::nullopt);
        const QList<VaultRecord> stored = records();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().title(), QStringLiteral("f0"));
        QCOMPARE(b->rows()[0]->state, FileTaskState::done);
        QCOMPARE(b->rows()[1]->state, FileTaskState::working); // left as it was
        QCOMPARE(b->rows()[2]->state, FileTaskState::waiting);
        const QStringList blobs = QDir(_archive->vaultFilesDir()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(blobs, QStringList{stored.first().id() + QStringLiteral(".qvf")});
    }

    // A source that went away fails its row; the rest of the batch is saved.
    void missingSource()
    {
        FakeControls controls;
        auto b = batch({{QStringLiteral("gone"), _f->dir.filePath(QStringLiteral("nothing"))},
                        {QStringLiteral("here"), file(QStringLiteral("here"), "x")}});
        await(b->run(controls.controls()));
        QCOMPARE(b->rows()[0]->state, FileTaskState::failed);
        QCOMPARE(b->rows()[0]->error, std::optional<QString>(QStringLiteral("Failed to save the file")));
        QCOMPARE(b->rows()[1]->state, FileTaskState::done);
        QCOMPARE(records().size(), 1);
    }

    void dropContainer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("container");
        QTest::newRow("sandboxed") << QStringLiteral("/Users/a/Library/Containers/com.x.app/Data/f.txt")
                                   << QStringLiteral("com.x.app");
        QTest::newRow("plain") << QStringLiteral("/home/a/f.txt") << QStringLiteral("none");
    }
    void dropContainer()
    {
        QFETCH(QString, path);
        QFETCH(QString, container);
        QCOMPARE(app::vaultDropContainer(path), container);
        QCOMPARE(app::vaultDropItemsOf({path}).value(0).name, QStringLiteral("f.txt"));
    }

    // Revealing shows the sealed blob selected; nothing is decrypted.
    void revealShowsTheBlob()
    {
        FakeControls controls;
        auto b = batch({{QStringLiteral("doc.txt"), file(QStringLiteral("doc.txt"), "plain words")}});
        await(b->run(controls.controls()));
        const VaultRecord r = records().first();
        QStringList revealed;
        QWidget context;
        await(app::revealVaultFile(&context, services([&](const QString& path) { revealed << path; }), r));
        QCOMPARE(revealed, QStringList{_archive->vaultFile(r.id())});
        QFile blob(revealed.value(0));
        QVERIFY(blob.open(QIODevice::ReadOnly));
        QVERIFY(!blob.readAll().contains("plain words"));
    }
};

QV_TEST_CLASS(VaultFilesTest)
#include "vault_files_test.moc"
