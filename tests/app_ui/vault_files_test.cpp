/*
 * Runs the vault's file handling against a real VaultStore and ArchiveStore, which init() builds
 * on a fresh StateFixture and cleanup() takes down again. The batch tests write source files, hand
 * them to a VaultFileBatch, await its run and then compare the row states, the stored records and
 * the sealed blobs on disk. FakeControls lets a test watch a run and cancel it from inside a
 * change callback. The picking, incoming and recording tests go through the functions the UI
 * calls, with a real window but a scripted open dialog and a fake microphone. Sources, sealed
 * blobs and temporary recordings lie below the one fixture folder, so leftovers can be found by
 * listing it.
 */
#include "app/crypto/qvf.h"
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/archive_store.h"
#include "app/services/audio_recorder_service.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/composer/audio_recorder_sheet.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/vault/vault_files.h"
#include "app/ui/vault/vault_nav.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app/store_test_support.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/app_ui/scripted_cloud_placeholders.h"
#include "tests/support/captured_log.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using app::FileTaskState;
using app::VaultFileBatch;
using app::VaultRecord;
using app::VaultSaveItem;
using qvtest::await;

namespace {

// The sheet's side of a batch: a cancel the test raises when a row starts working.
struct FakeControls
{
    // Read through the first callback at the moment it is called, so a change in the middle of a
    // run is seen at the batch's next check.
    bool cancelled = false;
    // Steps waiting for a cancel. Nothing is added once cancelled is set, because later steps run
    // at once instead.
    std::vector<std::function<void()>> onCancel;
    // Called whenever the batch reports a change; a test that only needs the outcome leaves it
    // empty.
    std::function<void()> onChanged;

    // The callbacks hold a pointer to this object, so it must stay in place and outlive the run
    // that uses them.
    app::FileTaskControls controls()
    {
        return {
            [this]() { return cancelled; },
            [this]() {
                // Calling an empty std::function throws, and several tests set no onChanged.
                if (onChanged) {
                    onChanged();
                }
            },
            [](bool) {},
            [this](std::function<void()> step) {
                // A step handed over after the cancel runs straight away; stored in the list it
                // would wait for a cancel that has already happened.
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
        // Set before the steps run, so a step that registers another one has it run directly
        // rather than appended.
        cancelled = true;
        // The list is emptied before the loop, so a second cancel() repeats no step and the loop
        // walks a vector nothing else changes.
        for (auto& step : std::exchange(onCancel, {})) {
            step();
        }
    }
};

// The open dialog: answers the path, nothing, or fails with the given error.
class ScriptedOpenDialog final : public app::FileDialogBackend
{
public:
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString&, const QList<app::FileTypeGroup>&) override
    {
        // Answers as if no location had been chosen; these tests only script the opening side.
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>& offered) override
    {
        // Kept before the answer is decided, so the offered types can be checked after a failure
        // too.
        groups = offered;
        // A failure wins over an answer. It travels inside the future, so it surfaces where the
        // result is awaited and not as a throw from this call.
        if (failure) {
            return QtFuture::makeExceptionalFuture<std::optional<QString>>(failure);
        }
        return QtFuture::makeReadyFuture(answer);
    }

    // Left unset, this is a dialog the user cancelled.
    std::optional<QString> answer;
    std::exception_ptr failure;
    QList<app::FileTypeGroup> groups;
};

// A microphone that records a few bytes into the file it is given.
class FakeMic final : public app::AudioRecorder
{
public:
    explicit FakeMic(bool granted) : _granted(granted) {}
    QFuture<bool> hasPermission() override { return QtFuture::makeReadyFuture(_granted); }
    // Ignores the configuration and writes a fixed 14 bytes, which recordIntoTheVault() later
    // finds as the record's size.
    QFuture<void> start(const app::RecordConfig&, const QString& path) override
    {
        // Remembered even if the open below fails, because stop() and cancel() work from this
        // path.
        _path = path;
        // The QFile closes when the function returns, so the bytes are flushed before the caller
        // gets the future.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("recorded voice");
        }
        return QtFuture::makeReadyFuture();
    }
    // Answers the path given to start(), so it makes sense only after a start.
    QFuture<std::optional<QString>> stop() override { return QtFuture::makeReadyFuture(std::optional(_path)); }
    QFuture<void> cancel() override
    {
        QFile::remove(_path);
        return QtFuture::makeReadyFuture();
    }
    void dispose() override {}

private:
    bool _granted;
    QString _path;
};

} // namespace

// Test data columns go through Qt's meta-type system, which has to know the enum for addColumn and
// QFETCH. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(app::FileTaskState)

class VaultFilesTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    // Built on the fixture's clock, so timers and stores share one time.
    std::unique_ptr<qvtest::FakeTimerService> _timers;
    std::unique_ptr<qvtest::RecordingVaultArchive> _vaultArchive;
    std::unique_ptr<app::VaultStore> _store;
    std::unique_ptr<app::ArchiveStore> _archive;
    std::shared_ptr<const app::AppLocalizations> _english;
    // The identity init() opens the archive with, and so the keys that can open its blobs again.
    // It is the one member not rebuilt between tests.
    app::IdentityKeys _alice = qvtest::alice();

    // Writes a source file below "pick" in the fixture folder and answers its path. Using the same
    // name twice within a test overwrites the first file.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = _f->dir.filePath(QStringLiteral("pick/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // Comparing with the full size also catches a short write. Empty bytes pass, since 0
        // written equals size 0. A failure aborts the whole run, as no result after it would mean
        // anything.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            qFatal("cannot write a source file");
        }
        return path;
    }

    // Bundles the current test's stores and clock, so it can be called only after init() and its
    // result must not be kept past cleanup(). Without an argument the reveal function is empty,
    // which suits tests that reveal nothing.
    app::VaultFileServices services(std::function<void(const QString&)> reveal = {})
    {
        return {*_store, *_archive, _f->clock, std::move(reveal)};
    }

    // Builds a batch without starting it, so a test can hook onChanged to its rows before calling
    // run(). No folder means the items belong to none, and "with" replaces the plain services, as
    // the cloud test needs. The English texts are passed in because some tests compare a row's
    // error word for word.
    std::unique_ptr<VaultFileBatch> batch(QList<VaultSaveItem> items, std::optional<QString> folder = std::nullopt,
                                          std::optional<app::VaultFileServices> with = std::nullopt)
    {
        return std::make_unique<VaultFileBatch>(
            with ? *with : services(), std::move(folder), std::move(items), []() { return true; }, *_english);
    }

    QList<VaultRecord> records() { return await(_store->records()); }

private slots:
    void init()
    {
        // The fixture comes first: the timers, the store and the archive below are all built from
        // its clock, storage, flags or folder.
        _f = std::make_unique<qvtest::StateFixture>();
        _timers = std::make_unique<qvtest::FakeTimerService>(_f->clock);
        _vaultArchive = std::make_unique<qvtest::RecordingVaultArchive>();
        _store = std::make_unique<app::VaultStore>(_f->scope, *_f->storage, _f->flags, *_vaultArchive, _f->clock,
                                                   [](const QString&) {}, [](const QString&) {});
        _archive = std::make_unique<app::ArchiveStore>(
            _f->dir.path(), _f->clock, *_timers, []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        // Opened with Alice's keys, which is why recordAndBlob() can decrypt with them and expects
        // Bob's to fail.
        _archive->open(app::ProfileSlot::main, _alice);
        _english = await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    }
    void cleanup()
    {
        // Reverse order of init(). Without this, the next init() would replace the fixture first,
        // while the old store and archive built on it still existed.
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
            // The name shown and the source file are the same here: for i = 1 both are doc1.txt.
            list.append({QStringLiteral("doc%1.txt").arg(i), file(QStringLiteral("doc%1.txt").arg(i), "secret")});
        }
        FakeControls controls;
        // No folder F1 is created; the record is expected to carry the id just as it was given.
        auto b = batch(list, QStringLiteral("F1"));
        await(b->run(controls.controls()));
        const QList<VaultRecord> stored = records();
        QCOMPARE(stored.size(), items);
        for (const auto& row : b->rows()) {
            QCOMPARE(row->state, FileTaskState::done);
        }
        // Looking at the first record is enough whatever the order, since both items share kind
        // and folder.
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
        // A file without bytes is a valid item: it gets a record with size "0" and the digest of
        // empty input, and decrypts to nothing again.
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    void recordAndBlob()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, sha);
        // Must exist before the run, so that the steps logged during it are captured.
        qvtest::CapturedLog log;
        FakeControls controls;
        // The source is n.txt but the item is called note.txt, so the checks below prove that
        // title and name come from the item and not from the path.
        auto b = batch({{QStringLiteral("note.txt"), file(QStringLiteral("n.txt"), bytes)}});
        await(b->run(controls.controls()));
        const VaultRecord r = records().first();
        QCOMPARE(r.title(), QStringLiteral("note.txt"));
        QCOMPARE(r.fields().value(QStringLiteral("name")), QStringLiteral("note.txt"));
        QCOMPARE(r.fields().value(QStringLiteral("size")), QString::number(bytes.size()));
        QCOMPARE(r.fields().value(QStringLiteral("sha256")), sha);
        // The record's id alone leads to the blob; no path is taken from the record.
        const QString blob = _archive->vaultFile(r.id());
        const QString out = _f->dir.filePath(QStringLiteral("out.bin"));
        // Writes the plain bytes to out and answers what the sealed file says about itself, so
        // this also shows that the name travels inside the blob.
        QCOMPARE(app::decryptQvf(blob, out, _alice).name, QStringLiteral("note.txt"));
        QFile plain(out);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), bytes);
        QVERIFY_THROWS_EXCEPTION(base::Error, (void)app::readQvfInfo(blob, qvtest::bob()));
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
        // Set after the batch exists, because it reads the rows through b. It cancels at the first
        // change that shows the second row working, and the check of cancelled keeps later changes
        // from doing so again.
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
        // Hidden files are listed too, so a partial blob left under a dot name would fail the
        // comparison as well.
        QCOMPARE(blobs, QStringList{stored.first().id() + QStringLiteral(".qvf")});
    }

    // A source that went away fails its row; the rest of the batch is saved.
    void missingSource()
    {
        FakeControls controls;
        // Nothing ever creates this path, so the first row fails on its source while the batch
        // goes on to the second.
        auto b = batch({{QStringLiteral("gone"), _f->dir.filePath(QStringLiteral("nothing"))},
                        {QStringLiteral("here"), file(QStringLiteral("here"), "x")}});
        await(b->run(controls.controls()));
        QCOMPARE(b->rows()[0]->state, FileTaskState::failed);
        QCOMPARE(b->rows()[0]->error, std::optional<QString>(QStringLiteral("Failed to save the file")));
        QCOMPARE(b->rows()[1]->state, FileTaskState::done);
        QCOMPARE(records().size(), 1);
    }

    // A source whose data is still in the cloud is fetched before it is read; a fetch
    // that fails fails its row alone, a cancel during it ends the batch; an ordinary
    // file is never fetched.
    void cloudPlaceholdersAreFetchedFirst_data()
    {
        QTest::addColumn<QString>("fetch"); // "ok", "fails", or "cancel" while it runs
        QTest::addColumn<FileTaskState>("firstRow");
        QTest::addColumn<FileTaskState>("secondRow");
        // Titles in sorted order, since the test sorts what it finds before comparing.
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("fetched") << u"ok"_s << FileTaskState::done << FileTaskState::done
                                 << QStringList{u"cloud.pdf"_s, u"local.txt"_s};
        QTest::newRow("fetch fails") << u"fails"_s << FileTaskState::failed << FileTaskState::done
                                     << QStringList{u"local.txt"_s};
        // A cancel leaves the rows as they stood: the first still downloading, the second never
        // begun, and nothing stored.
        QTest::newRow("cancelled while fetching")
            << u"cancel"_s << FileTaskState::downloading << FileTaskState::waiting << QStringList();
    }
    void cloudPlaceholdersAreFetchedFirst()
    {
        QFETCH(QString, fetch);
        QFETCH(FileTaskState, firstRow);
        QFETCH(FileTaskState, secondRow);
        QFETCH(QStringList, stored);
        const QString cloud = file(u"cloud.pdf"_s, "fetched bytes");
        const QString local = file(u"local.txt"_s, "local bytes");
        qvtest::ScriptedPlaceholders placeholders;
        // Marks just this path as having no local data. The file really holds its bytes, so once
        // the scripted fetch returns, the batch can read it like any other.
        placeholders.dataless << cloud;
        // Shared, so the copy of the pointer held by the callback and the test see the same list.
        auto fetched = std::make_shared<QStringList>();
        app::VaultFileServices with = services();
        with.placeholders = &placeholders;
        with.openCloudFile = [fetched, fails = fetch == u"fails"](const QString& path) {
            // Noted before the possible throw, so a refused fetch is counted too and the check for
            // exactly one fetch holds in all three rows.
            fetched->append(path);
            if (fails) {
                throw app::FileReadError(u"provider refused"_s, 5);
            }
        };
        FakeControls controls;
        auto b = batch({{u"cloud.pdf"_s, cloud}, {u"local.txt"_s, local}}, std::nullopt, with);
        QList<FileTaskState> firstStates;
        controls.onChanged = [&]() {
            const FileTaskState now = b->rows()[0]->state;
            // Repeats are folded together: waiting, waiting, downloading is kept as waiting,
            // downloading. That gives the check at index 1 a fixed place to look.
            if (firstStates.isEmpty() || firstStates.last() != now) {
                firstStates << now;
            }
            if (fetch == u"cancel" && now == FileTaskState::downloading) {
                controls.cancel();
            }
        };
        qvtest::CapturedLog log;
        await(b->run(controls.controls()));

        QCOMPARE(*fetched, QStringList{cloud});
        // value() answers a default state when the list is too short, so a missing change shows as
        // a failed comparison and not as an access out of range.
        QCOMPARE(firstStates.value(1), FileTaskState::downloading); // after the sizes' waiting
        QCOMPARE(b->rows()[0]->state, firstRow);
        QCOMPARE(b->rows()[1]->state, secondRow);
        QCOMPARE(b->cancelled(), fetch == u"cancel");
        QStringList titles;
        for (const VaultRecord& r : records()) {
            titles << r.title();
        }
        titles.sort();
        QCOMPARE(titles, stored);
        // One blob for each stored record, so a failed or cancelled fetch must leave no file
        // behind.
        QCOMPARE(QDir(_archive->vaultFilesDir()).entryList(QDir::Files | QDir::Hidden).size(), stored.size());
        const QStringList failedLines = log.linesStartingWith(u"[vault_files] cloud download failed: ");
        if (fetch == u"fails") {
            QCOMPARE(b->rows()[0]->error, std::optional(u"Couldn't download from cloud"_s));
            QCOMPARE(failedLines.size(), 1);
            // The provider's own words go to the log, while the row shows the general message.
            QVERIFY2(failedLines.first().contains(u"provider refused"), qPrintable(failedLines.first()));
        } else {
            QVERIFY(failedLines.isEmpty());
        }
    }

    void dropContainer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("container");
        // The container is the path part after Library/Containers, here com.x.app; a path without
        // one answers the word "none". These are compared as text, and the files need not exist.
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
        // Serves only as the context widget and is never shown.
        QWidget context;
        await(app::revealVaultFile(&context, services([&](const QString& path) { revealed << path; }), r));
        // Exactly one reveal is expected, of the sealed blob's own path and not of a decrypted
        // copy.
        QCOMPARE(revealed, QStringList{_archive->vaultFile(r.id())});
        QFile blob(revealed.value(0));
        QVERIFY(blob.open(QIODevice::ReadOnly));
        QVERIFY(!blob.readAll().contains("plain words"));
    }

    // The image pick offers the image types under "Photo"; a cancel shows nothing, a
    // refused access offers the settings, any other failure is an error sheet.
    void pickImage_data()
    {
        // An empty answer is a cancel; a failure code fails the dialog with a platform
        // error of that code, "-" with a file-system error.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        // The picked file is not created, as only the path and the name taken from its end are
        // compared.
        QTest::newRow("picked") << u"/home/someone/Pictures/code.png"_s << QString() << QString();
        QTest::newRow("cancelled") << QString() << QString() << QString();
        // Both refusal codes must lead to the same access text, whereas any other code such as
        // "busy" gets the general error.
        QTest::newRow("access refused") << QString() << u"permission_denied"_s << u"Photo library access"_s;
        QTest::newRow("photos refused") << QString() << u"photo_access_denied"_s << u"Photo library access"_s;
        QTest::newRow("other platform failure") << QString() << u"busy"_s << u"Failed to open the file"_s;
        QTest::newRow("dialog failed") << QString() << u"-"_s << u"Failed to open the file"_s;
    }
    void pickImage()
    {
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        qvtest::ScreenWindow window;
        auto dialog = std::make_shared<ScriptedOpenDialog>();
        if (!answer.isEmpty()) {
            // Set only when there is one: an optional holding an empty string would be an answer,
            // not a cancel.
            dialog->answer = answer;
        }
        if (failure == u"-") {
            dialog->failure = std::make_exception_ptr(base::FileSystemError(u"no portal"_s));
        } else if (!failure.isEmpty()) {
            dialog->failure = std::make_exception_ptr(app::PlatformError(failure, u"refused"_s));
        }
        // Set for this window before the pick. The test keeps its own share of the dialog, so it
        // can read the offered groups afterwards.
        app::FileDialogs::of(window.widget.get()).setBackend(dialog);
        qvtest::CapturedLog log;
        // The scripted failures are handled inside the call: it still completes, with no file, and
        // does not throw out of this await.
        const std::optional<app::VaultPickedFile> file = await(app::pickImageFromGalleryOrDisk(window.widget.get()));
        QCOMPARE(dialog->groups.size(), 1);
        QCOMPARE(dialog->groups.first().label, u"Photo"_s);
        QVERIFY(dialog->groups.first().extensions.contains(u"png"_s));
        QCOMPARE(file.has_value(), !answer.isEmpty());
        if (file) {
            QCOMPARE(file->path, answer);
            QCOMPARE(file->name, u"code.png"_s);
        }
        // A failure is logged once; a cancel is not a failure and logs nothing.
        QCOMPARE(log.linesStartingWith(u"[vault_files] pick failed: ").size(), failure.isEmpty() ? 0 : 1);
        if (!shown.isEmpty()) {
            // Polled, because the sheet may appear only after the pick has already answered.
            QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(window.widget.get(), shown), 5000);
        }
    }

    // Waiting notes become text-note records and files file records of the folder,
    // each item's after-save step runs and the list is emptied; only a single
    // item answers its record.
    void saveIncoming_data()
    {
        QTest::addColumn<bool>("note");
        QTest::addColumn<bool>("withFile");
        QTest::newRow("one note") << true << false;
        QTest::newRow("one file") << false << true;
        QTest::newRow("a note and a file") << true << true;
    }
    void saveIncoming()
    {
        QFETCH(bool, note);
        QFETCH(bool, withFile);
        qvtest::ScreenWindow window;
        app::VaultIncoming incoming;
        QStringList saved;
        QList<app::VaultIncomingItem> items;
        if (note) {
            app::VaultIncomingItem item;
            item.kind = app::VaultIncomingItem::Kind::note;
            item.label = u"Shopping"_s;
            item.text = u"milk, bread"_s;
            // Appends to a list of this test by reference, so the test can count that the step ran
            // once for each item.
            item.onSaved = [&saved]() {
                saved << u"note"_s;
                return QtFuture::makeReadyFuture();
            };
            items << item;
        }
        if (withFile) {
            app::VaultIncomingItem item;
            item.kind = app::VaultIncomingItem::Kind::file;
            // The label differs from the source in.pdf, so the title check below shows that the
            // record is named by the label.
            item.label = u"report.pdf"_s;
            item.path = file(u"in.pdf"_s, "pdf bytes");
            item.onSaved = [&saved]() {
                saved << u"file"_s;
                return QtFuture::makeReadyFuture();
            };
            items << item;
        }
        incoming.set(items);
        const std::optional<QString> id =
            await(app::saveVaultIncoming(window.widget.get(), services(), incoming, u"F1"_s));
        const QList<VaultRecord> stored = records();
        QCOMPARE(stored.size(), items.size());
        QCOMPARE(saved.size(), items.size());
        // An emptied list reads as false here, so the same items cannot be taken a second time.
        QVERIFY(!incoming.items());
        for (const VaultRecord& r : stored) {
            QCOMPARE(r.folder(), std::optional(u"F1"_s));
            // Told apart by kind, so the check does not depend on the order in which the records
            // come back.
            if (r.kind() == u"text-note") {
                QCOMPARE(r.title(), u"Shopping"_s);
                QCOMPARE(r.fields().value(u"text"_s), u"milk, bread"_s);
            } else {
                QCOMPARE(r.kind(), u"file"_s);
                QCOMPARE(r.title(), u"report.pdf"_s);
            }
        }
        // With a note and a file together there is no single record to open, so no id is answered
        // although both were saved.
        QCOMPARE(id, items.size() == 1 ? std::optional(stored.first().id()) : std::nullopt);
    }

    // Temporary files are saved and then deleted, also the one that failed.
    void tempFilesGoAfterSaving_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void tempFilesGoAfterSaving()
    {
        QFETCH(int, count);
        qvtest::ScreenWindow window;
        QList<app::VaultDropItem> files;
        for (int i = 0; i < count; ++i) {
            // Shown name and temporary file differ: for i = 0 the item is clip0.png, read from
            // tmp0.png.
            files.append({u"clip%1.png"_s.arg(i), file(u"tmp%1.png"_s.arg(i), "png")});
        }
        const std::optional<QString> id =
            await(app::saveVaultTempFiles(window.widget.get(), services(), files, std::nullopt));
        QCOMPARE(records().size(), count);
        QCOMPARE(id.has_value(), count == 1);
        for (const app::VaultDropItem& f : files) {
            QVERIFY2(!QFile::exists(f.path), qPrintable(f.path));
        }
    }

    void voiceRecordingName()
    {
        // Single digits are padded: month 3 and day 1 become 0301, and 9:45:02 becomes 094502, so
        // names of equal length sort by time.
        QCOMPARE(app::vaultVoiceRecordingName(QDateTime(QDate(2025, 3, 1), QTime(9, 45, 2))),
                 u"voice_20250301_094502.m4a"_s);
    }

    // A recording confirmed in the sheet becomes a file record named by the time it
    // came back, and the plain recording is gone afterwards.
    void recordIntoTheVault()
    {
        qvtest::ScreenWindow window;
        // The temporary folder is the fixture's own, so a plain recording left behind would be
        // found by the listing at the end.
        const app::AudioRecorderService recorder({
            .recorders = []() { return std::make_unique<FakeMic>(true); },
            .clock = _f->clock,
            .timers = *_timers,
            .tempFolder = [path = _f->dir.path()]() { return path; },
        });
        // Not awaited yet: it completes only after the sheet is finished below, and waiting here
        // would never end.
        QFuture<std::optional<QString>> made =
            app::recordVaultAudio(window.widget.get(), services(), recorder, u"F1"_s);
        app::AudioRecorderSheetState* sheet = nullptr;
        // The lookup is repeated on every poll. The sheet can be there before its recorder, so
        // both are awaited before finish() is called.
        QTRY_VERIFY_WITH_TIMEOUT(
            (sheet = window.widget->findChild<app::AudioRecorderSheetState*>()) && sheet->recorder(), 5000);
        sheet->finish();
        const std::optional<QString> id = await(made);
        const QList<VaultRecord> stored = records();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(id, std::optional(stored.first().id()));
        // services() passes this same clock, so the expected name matches as long as the clock
        // still shows the same second.
        QCOMPARE(stored.first().title(), app::vaultVoiceRecordingName(_f->clock.now()));
        // The length of the fake microphone's "recorded voice", 14 bytes, which shows that the
        // stored file is the recording itself.
        QCOMPARE(stored.first().fields().value(u"size"_s), u"14"_s);
        QCOMPARE(QDir(_f->dir.path()).entryList({u"*.m4a"_s}, QDir::Files), QStringList());
    }

    // Without a microphone nothing is recorded and the sheet says how to allow one.
    void recordWithoutMicrophone()
    {
        qvtest::ScreenWindow window;
        // No temporary folder is given, since a refused permission ends things before a file is
        // needed.
        const app::AudioRecorderService recorder({
            .recorders = []() { return std::make_unique<FakeMic>(false); },
            .clock = _f->clock,
            .timers = *_timers,
        });
        QFuture<std::optional<QString>> made =
            app::recordVaultAudio(window.widget.get(), services(), recorder, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(window.widget.get(), u"Microphone access"_s), 5000);
        QVERIFY(!window.widget->findChild<app::AudioRecorderSheetState*>());
        mosswick::KitButton* close = nullptr;
        // The message must be closed before the future is awaited, because the call answers only
        // after that.
        QTRY_VERIFY_WITH_TIMEOUT(
            (close = qvtest::visibleButton(window.widget.get(), window.texts()->closeLabel())) != nullptr, 5000);
        close->body()->click();
        QCOMPARE(await(made), std::nullopt);
        QVERIFY(records().isEmpty());
    }

    // Items the shell saves by itself go into the deepest folder of the saved path
    // that still stands.
    void recentFolder_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("folder");
        QTest::newRow("two levels") << QStringList{u"A"_s, u"B"_s} << u"B"_s;
        // "gone" is never stored as a folder, so the answer falls back one level to A.
        QTest::newRow("the child is gone") << QStringList{u"A"_s, u"gone"_s} << u"A"_s;
        // The empty string stands for no folder at all, matching the value_or() in the comparison.
        QTest::newRow("the root") << QStringList() << QString();
    }
    void recentFolder()
    {
        QFETCH(QStringList, path);
        QFETCH(QString, folder);
        const QDateTime at = _f->clock.now();
        // The parent is stored before its child, and each write is awaited so that both stand
        // before the lookup.
        await(_store->upsertFolder(
            app::VaultFolder(app::VaultFolder::Init{.id = u"A"_s, .name = u"A"_s, .createdAt = at, .updatedAt = at})));
        await(_store->upsertFolder(app::VaultFolder(
            app::VaultFolder::Init{.id = u"B"_s, .name = u"B"_s, .parent = u"A"_s, .createdAt = at, .updatedAt = at})));
        // The ids run from the outermost folder to the innermost, so the last one that still
        // exists is the deepest.
        _f->flags.setVaultPathIds(path);
        const std::optional<QString> recent = await(app::vaultRecentFolderId(*_store, _f->flags));
        QCOMPARE(recent.value_or(QString()), folder);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here for the test slots to be found.
QV_TEST_CLASS(VaultFilesTest)
#include "vault_files_test.moc"
