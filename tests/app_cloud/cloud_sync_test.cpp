/*
 * Runs the sync service of one or two installations against a storage service and compares what
 * ends up on the server, in the archives and in the flags. Two installations play two devices of
 * one user: they share storage ids and keys and meet only through the service. Tests cause trouble
 * in two ways, by setting faults that the service applies to requests, or by replacing a stored
 * object behind the installations' backs. Faults stay until they are set again, so a test clears
 * them before the run that should recover. Marks taken from the request log separate the traffic
 * of one run from what came before.
 */
#include "app/services/cloud_sync_service.h"

#include "app/crypto/qvc.h"
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "tests/app_cloud/cloud_fixture.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using app::CloudCopyKind;
using qvtest::await;
using qvtest::Installation;
using qvtest::s;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, which is why the
// ledger test checks its bytes before searching for them.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders and replaces an existing file. A failure aborts the program, because
// a test that goes on with half its input would report something misleading.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        qFatal("writeFile failed");
    }
}

// "<method> <path>" of the signed requests after the first `from`, for one storage id.
QStringList requestsOf(const base::Json& log, std::size_t from, const QString& storageId)
{
    QStringList out;
    for (std::size_t i = from; i < log.size(); ++i) {
        if (QString::fromStdString(log[i]["storage"].get<std::string>()) == storageId) {
            // Gives entries such as "DELETE /v1/all". The path is kept as logged, so special
            // characters appear percent-encoded.
            out << QString::fromStdString(log[i]["method"].get<std::string>() + " " +
                                          log[i]["path"].get<std::string>());
        }
    }
    return out;
}

// Callers include the space in the prefix, as in "PUT ", so that the whole method name has to
// match.
int countOf(const QStringList& requests, const char* prefix)
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [prefix](const QString& r) { return r.startsWith(QString::fromUtf8(prefix)); }));
}

QString userText(const std::exception_ptr& failure)
{
    // The locale is fixed to English, so the expected texts do not depend on the machine's
    // language.
    const auto en = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"));
    return app::cloudErrorForUser(*en, failure);
}

// Counts over the installation's whole debug output, failed runs left out, so a test that needs a
// difference must know how many came before.
int okRuns(const QStringList& debug)
{
    return int(std::count_if(debug.begin(), debug.end(), [](const QString& l) { return l.startsWith(u"[CloudSync] ok: "); }));
}

} // namespace

class CloudSyncTest final : public QObject
{
    Q_OBJECT

    qvtest::ServiceTests _tests;
    std::unique_ptr<qvtest::StorageService>& _service = _tests.service;

private slots:
    void initTestCase()
    {
        if (!qvtest::ServiceTests::peerAvailable()) {
            QSKIP("python3-cryptography is not installed");
        }
    }

    void init() { QVERIFY(_tests.start()); }

    void cleanup() { _tests.service.reset(); }

    // Checks the sealed format from outside: the test works out the object names from the
    // installation's own keys and then looks for readable leftovers in the stored bodies.
    void firstSyncSealsEveryFileUnderTheSealedId()
    {
        Installation a(_service->baseUrl());
        a.withData();
        const app::CloudSyncResult result = a.syncNow();
        QVERIFY(result.ran);
        QVERIFY(!result.error);
        QCOMPARE(a.flags().cloudCopy().mode(), std::optional(app::CloudCopyMode::sealed));
        QVERIFY(a.flags().cloudCopy().lastSync().has_value());

        const auto objects = _service->objects();
        QVERIFY(!objects.contains(a.storageId(CloudCopyKind::legacy)) ||
                objects[a.storageId(CloudCopyKind::legacy)].isEmpty());
        const QMap<QString, QByteArray> sealed = objects.value(a.storageId(CloudCopyKind::sealed));
        const QStringList files = a.archiveFiles();
        // Guards the loops below, which would pass without checking anything if the list were
        // empty.
        QVERIFY(files.size() >= 3);
        // Equal counts here, together with a hit for each file name below, mean that the server
        // holds one object per file and nothing else.
        QCOMPARE(sealed.size(), files.size());
        const app::BackupKeys keys = a.backupKeys();
        for (const QString& file : files) {
            const QString name = app::backupObjectName(keys.namesKey(), file);
            QVERIFY2(sealed.contains(name), qPrintable(file));
        }
        const QByteArray ledger = readAll(QDir(a.b.archive->root()).filePath(a.b.bob.address() + s("/messages.ndjson")));
        QVERIFY(!ledger.isEmpty());
        for (const QByteArray& body : sealed) {
            // The first 40 bytes of the message ledger serve as the probe; finding them in a body
            // would mean that content went up unsealed. The file paths are looked for in the same
            // way.
            QVERIFY(!body.contains(ledger.left(40)));
            for (const QString& file : files) {
                QVERIFY2(!body.contains(file.toUtf8()), qPrintable(file));
            }
        }
        QCOMPARE(a.workingFolders(), QStringList());
    }

    // Both sides change different things and the same thing, then sync in turns. Additions and
    // deletions must both travel, and the two names given to one contact must settle on one.
    void twoInstallationsMergeTheirChanges()
    {
        Installation a(_service->baseUrl());
        a.withData();
        QVERIFY(!a.syncNow().error);
        Installation b(_service->baseUrl());
        const app::CloudSyncResult first = b.syncNow();
        QVERIFY(!first.error);
        // `b` starts without data, so its first run has to fetch the copy and report a change.
        QVERIFY(first.pulled && first.pulled->changed);
        const QString bob = a.b.bob.address();
        QCOMPARE(b.contacts(), QStringList{bob + s("=Bob")});
        QCOMPARE(b.messageTexts(bob), QStringList{s("hello")});
        QCOMPARE(b.recordTitles(), QStringList{s("Bank")});

        const QList<app::ChatMessage> messages = await(a.b.chats->messages(bob));
        await(a.b.chats->deleteMessage(bob, messages.first().id()));
        a.nameContact(bob, "Bobby");
        b.addRecord("r2", "Mail");
        // Puts the second renaming 30 seconds later, so that "Robert" is the newer name and must
        // win over "Bobby" on both sides.
        b.b.f.clock.advance(std::chrono::seconds(30));
        b.nameContact(bob, "Robert");
        // One round is not enough. In the first, `a` syncs before `b` has sent anything; `b` then
        // merges and uploads, and `a` gets those changes only in the second.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!a.syncNow().error);
            QVERIFY(!b.syncNow().error);
        }
        for (Installation* i : {&a, &b}) {
            QCOMPARE(i->recordTitles(), (QStringList{s("Bank"), s("Mail")}));
            // The message was deleted on `a` alone. An empty list on both sides shows that the
            // copy held by `b` did not bring it back.
            QCOMPARE(i->messageTexts(bob), QStringList());
            QCOMPARE(i->contacts(), QStringList{bob + s("=Robert")});
        }

        // Once both copies agree, a run with nothing new fetches and sends no object
        // and still records its time.
        for (int settle = 0; settle < 4; ++settle) {
            const bool aPulled = a.syncNow().pulled.has_value();
            // The run of `b` stands first in the condition, so it happens even when `a` has pulled
            // something; the loop ends after a round in which neither did.
            if (!b.syncNow().pulled && !aPulled) {
                break;
            }
        }
        const std::size_t mark = _service->log().size();
        // Without moving the clock the new sync time could equal the old one, and the last check
        // needs it to be greater.
        a.b.f.clock.advance(std::chrono::minutes(1));
        const std::int64_t before = a.flags().cloudCopy().lastSync()->toMSecsSinceEpoch();
        const app::CloudSyncResult idle = a.syncNow();
        QVERIFY(!idle.error);
        QVERIFY(!idle.pulled);
        QCOMPARE(_service->objectRequests(mark), 0);
        QVERIFY(a.flags().cloudCopy().lastSync()->toMSecsSinceEpoch() > before);
    }

    // Another device pushes a file that it sealed before it saw this device's change,
    // over this device's copy of that file. The merge finds nothing new in it; the
    // local file, which holds more, goes up again, so the change reaches the other side.
    void aFileOverwrittenWithLessIsPushedAgain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("the vault records") << s(".storage/records.qv1e");
        QTest::newRow("the contacts") << s("meta.qv1e");
    }

    // Both changes are made in each data row, but only the object for `path` is overwritten, so
    // the row decides which of the two has to survive.
    void aFileOverwrittenWithLessIsPushedAgain()
    {
        QFETCH(QString, path);
        Installation a(_service->baseUrl());
        a.withData();
        QVERIFY(!a.syncNow().error);
        Installation b(_service->baseUrl());
        QVERIFY(!b.syncNow().error);
        const QString bob = a.b.bob.address();

        const QString staleFile = a.b.f.dir.filePath(s("stale.qvc"));
        // Sealed before `b` changes anything, with the right key and the right inner name: the
        // file is valid and merely out of date.
        app::encryptQvc(a.backupKeys().backupKey().view(), QDir(a.b.archive->root()).filePath(path), path, staleFile);
        const QByteArray stale = readAll(staleFile);
        b.addRecord("r2", "Mail");
        b.nameContact(bob, "Robert");
        QVERIFY(!b.syncNow().error);
        const QString sid = a.storageId(CloudCopyKind::sealed);
        const QString name = app::backupObjectName(a.backupKeys().namesKey(), path);
        // Written straight into the service, over what `b` has just uploaded, as if the other
        // device had pushed last.
        _service->replace(sid, name, stale);

        const app::CloudSyncResult pulled = b.syncNow();
        QVERIFY(!pulled.error);
        // The object was fetched, so `pulled` has a value, but merging it brought nothing new.
        // That is the case in which a sync could wrongly stop.
        QVERIFY(pulled.pulled && !pulled.pulled->changed);
        QVERIFY(!_service->objects()[sid][name].isEmpty());
        // Bytes other than the stale ones show that `b` uploaded again; the sync of `a` below then
        // proves that the content is complete.
        QVERIFY(_service->objects()[sid][name] != stale);
        QVERIFY(!a.syncNow().error);
        QCOMPARE(a.recordTitles(), (QStringList{s("Bank"), s("Mail")}));
        QCOMPARE(a.contacts(), QStringList{bob + s("=Robert")});
    }

    void badObjectsAreRefusedUntilRepaired_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("another phrase's container") << 0;
        QTest::newRow("a flipped byte") << 1;
        QTest::newRow("another inner name") << 2;
    }

    // Three kinds of damage must end alike: the run fails, nothing local changes, and the next run
    // after the repair succeeds without further help.
    void badObjectsAreRefusedUntilRepaired()
    {
        QFETCH(int, damage);
        Installation a(_service->baseUrl());
        a.withData();
        QVERIFY(!a.syncNow().error);
        Installation b(_service->baseUrl());
        QVERIFY(!b.syncNow().error);
        // Gives the server a newer records object that `b` has not seen, so its next run has to
        // fetch the one that gets damaged.
        a.addRecord("r2", "Mail");
        QVERIFY(!a.syncNow().error);

        const QString sid = a.storageId(CloudCopyKind::sealed);
        const QString recordsPath = s(".storage/records.qv1e");
        const QString name = app::backupObjectName(a.backupKeys().namesKey(), recordsPath);
        const QByteArray good = _service->objects()[sid][name];
        QVERIFY(!good.isEmpty());
        QByteArray bad;
        const QString work = a.b.f.dir.filePath(s("damage"));
        QDir().mkpath(work);
        const QString plain = QDir(work).filePath(s("plain"));
        const QString sealedFile = QDir(work).filePath(s("sealed"));
        writeFile(QDir(work).filePath(s("good")), good);
        // The plain content is needed to seal it again wrongly; only the wrapping is bad in cases
        // 0 and 2, not the content.
        app::decryptQvc(a.backupKeys().backupKey().view(), QDir(work).filePath(s("good")), plain);
        if (damage == 0) {
            // Keys derived from a different secret give a well-formed container that this
            // profile's key must not open.
            const app::BackupKeys other = app::deriveBackupKeys(base::SecretBytes(QByteArray(64, 'x')));
            app::encryptQvc(other.backupKey().view(), plain, recordsPath, sealedFile);
            bad = readAll(sealedFile);
        } else if (damage == 1) {
            bad = good;
            // Flips the lowest bit of the middle byte: for 1001 bytes that is index 500. The
            // length stays the same, so only an integrity check can notice.
            bad[bad.size() / 2] = char(bad[bad.size() / 2] ^ 0x01);
        } else {
            // The key is right but the name sealed inside belongs to another file. Accepting it
            // would let one file's content land in another's place.
            app::encryptQvc(a.backupKeys().backupKey().view(), plain, s("meta.qv1e"), sealedFile);
            bad = readAll(sealedFile);
        }
        _service->replace(sid, name, bad);

        // Index, file list and record bytes are saved before the refused run and compared after
        // it. If the index already listed the bad object, a later run could take it as seen and
        // not fetch the repaired one.
        const QString indexBefore = b.flags().prefs().getString(s("cloud_copy_sealed_index")).value_or(QString());
        const QStringList filesBefore = b.archiveFiles();
        const QByteArray recordsBefore = readAll(QDir(b.b.archive->root()).filePath(recordsPath));
        const app::CloudSyncResult refused = b.syncNow();
        QVERIFY(refused.error);
        QCOMPARE(userText(refused.error), s("The cloud copy holds a file that does not open with this profile's key."));
        QVERIFY(b.flags().cloudCopy().lastError()->startsWith(u"bad-object: "));
        QCOMPARE(b.recordTitles(), QStringList{s("Bank")});
        QCOMPARE(b.archiveFiles(), filesBefore);
        QCOMPARE(readAll(QDir(b.b.archive->root()).filePath(recordsPath)), recordsBefore);
        QCOMPARE(b.flags().prefs().getString(s("cloud_copy_sealed_index")).value_or(QString()), indexBefore);
        QCOMPARE(b.workingFolders(), QStringList());

        _service->replace(sid, name, good);
        QVERIFY(!b.syncNow().error);
        QCOMPARE(b.recordTitles(), (QStringList{s("Bank"), s("Mail")}));
    }

    // Breaks an upload and then a download halfway, and checks that the following run completes
    // the work without sending or merging anything twice.
    void brokenTransfersAreRepeatedWithoutDoubling()
    {
        Installation a(_service->baseUrl());
        a.withData();
        // The copy is off while the import is awaited, so no run can begin and upload before the
        // fault below is set.
        a.flags().cloudCopy().setEnabled(false);
        const app::IdentityKeys carol = qvtest::carol();
        const app::ChatMessage m = qvtest::textMessage(carol, a.b.alice, s("hi from carol"), 6000, false);
        (void)await(a.b.chats->importMerge(app::OrderedMap<QList<app::ChatMessage>>{{carol.address(), {m}}}));
        a.flags().cloudCopy().setEnabled(true);
        const QString sid = a.storageId(CloudCopyKind::sealed);
        base::Json faults = base::Json::object();
        // The fourth upload is lost, so three objects are stored before the run fails. Carol's
        // conversation adds to the files, so that there is a fourth one to lose.
        faults["dropUpload"] = 4;
        _service->setFaults(faults);
        const app::CloudSyncResult broken = a.syncNow();
        QVERIFY(broken.error);
        QVERIFY(a.flags().cloudCopy().lastError().has_value());
        // A broken run records its error but no sync time, so it cannot pass for a success.
        QVERIFY(!a.flags().cloudCopy().lastSync().has_value());
        const int stored = int(_service->objects()[sid].size());
        QCOMPARE(stored, 3);

        // The next run sends what is missing or changed since (the failure asks for
        // the archive's documents to be written again), nothing twice.
        _service->setFaults(base::Json::object());
        const QMap<QString, QByteArray> before = _service->objects()[sid];
        const std::size_t mark = _service->log().size();
        QVERIFY(!a.syncNow().error);
        QVERIFY(!a.flags().cloudCopy().lastError().has_value());
        const QMap<QString, QByteArray> after = _service->objects()[sid];
        QCOMPARE(after.size(), a.archiveFiles().size());
        int changed = 0;
        for (auto it = after.begin(); it != after.end(); ++it) {
            // Compares the opened contents and not the stored bytes, because sealing the same
            // content again may give different bytes.
            if (!before.contains(it.key()) || a.plainOf(before[it.key()]) != a.plainOf(it.value())) {
                ++changed;
            }
        }
        QVERIFY2(changed < int(after.size()), "the ledger put before is not sent again");
        const QStringList puts = requestsOf(_service->log(), mark, sid);
        // As many uploads as new or changed objects: each went up once, and the unchanged ones
        // stayed where they were.
        QCOMPARE(countOf(puts, "PUT "), changed);

        Installation b(_service->baseUrl());
        faults = base::Json::object();
        // The second download is lost, so one object has already arrived. The contacts are still
        // empty afterwards: a partial set is not merged.
        faults["dropDownload"] = 2;
        _service->setFaults(faults);
        QVERIFY(b.syncNow().error);
        QCOMPARE(b.contacts(), QStringList());
        _service->setFaults(base::Json::object());
        QVERIFY(!b.syncNow().error);
        QCOMPARE(b.recordTitles(), QStringList{s("Bank")});
        QCOMPARE(b.workingFolders(), QStringList());
    }

    // Follows the move from the old format to the sealed one: dual while the sealed id is refused,
    // dual and verified once it is accepted, and sealed alone after the legacy copy is retired.
    void legacyCopyRunsDualUntilRetired()
    {
        // An older device keeps its archive in the clear under the legacy id.
        Installation old(_service->baseUrl());
        old.withData();
        QVERIFY(old.putLegacyCopy(_service->baseUrl()));
        // And unsafe names that nothing places.
        const QString legacyId = old.storageId(CloudCopyKind::legacy);
        const QString sealedId = old.storageId(CloudCopyKind::sealed);
        // The first name would climb out of the archive folder, the second contains a backslash,
        // which separates folders on Windows.
        _service->replace(legacyId, s("../escape"), "x");
        _service->replace(legacyId, s("a\\b"), "x");

        Installation b(_service->baseUrl());
        base::Json faults = base::Json::object();
        faults["idsLimit"] = base::Json::array({sealedId.toStdString()});
        _service->setFaults(faults);
        const app::CloudSyncResult dual = b.syncNow();
        // The legacy copy worked, so the run counts as a success; the refusal is kept apart in
        // sealedError.
        QVERIFY(!dual.error);
        QCOMPARE(b.flags().cloudCopy().mode(), std::optional(app::CloudCopyMode::dual));
        QVERIFY(b.flags().cloudCopy().sealedError()->startsWith(u"ids-limit"));
        QCOMPARE(b.messageTexts(old.b.bob.address()), QStringList{s("hello")});
        QCOMPARE(b.recordTitles(), QStringList{s("Bank")});
        const QStringList legacyRequests = requestsOf(_service->log(), 0, legacyId);
        // The names are refused before a request is made, not just when writing to disk. The
        // backslash is looked for as %5C, its form in a request path.
        QVERIFY(!legacyRequests.join(u'\n').contains(s("escape")));
        QVERIFY(!legacyRequests.join(u'\n').contains(s("a%5Cb")));
        QVERIFY(!QFile::exists(QDir(b.b.archive->root()).filePath(s("../escape"))));

        _service->setFaults(base::Json::object());
        QVERIFY(!b.syncNow().error);
        QVERIFY(!b.flags().cloudCopy().sealedError().has_value());
        QVERIFY(b.flags().cloudCopy().sealedVerified());
        QVERIFY(b.flags().cloudCopy().legacyOfferDue());

        const std::size_t mark = _service->log().size();
        const app::CloudSyncResult retired = qvtest::await(b.sync->retireLegacyCopy());
        // Retiring may be followed by more work, so the test waits until the service is idle
        // before reading the mode and the stored objects.
        b.waitIdle();
        QVERIFY(retired.ran);
        QVERIFY(!retired.error);
        QVERIFY(requestsOf(_service->log(), mark, legacyId).contains(s("DELETE /v1/all")));
        QCOMPARE(b.flags().cloudCopy().mode(), std::optional(app::CloudCopyMode::sealed));
        QVERIFY(!b.flags().cloudCopy().legacyRetiring());
        QVERIFY(_service->objects().value(legacyId).isEmpty());
    }

    // Collects the rules on when a run starts. The blocks share one installation and its clock, so
    // the counts and times in later blocks depend on the earlier ones.
    void runRules()
    {
        Installation a(_service->baseUrl());
        a.withData();

        // Off: nothing runs and no preference changes.
        a.flags().cloudCopy().setEnabled(false);
        QSignalSpy syncing(a.sync.get(), &app::CloudSyncService::syncingChanged);
        const QStringList keysBefore = a.b.f.prefs.keys();
        const std::int64_t revisionBefore = a.flags().cloudCopy().revision().value();
        QVERIFY(!await(a.sync->sync()).ran);
        QCOMPARE(syncing.count(), 0);
        // The list of keys would show a preference newly written, and the revision a change to an
        // existing one.
        QCOMPARE(a.b.f.prefs.keys(), keysBefore);
        QCOMPARE(a.flags().cloudCopy().revision().value(), revisionBefore);
        a.flags().cloudCopy().setEnabled(true);

        // Files being written never travel.
        writeFile(QDir(a.b.archive->root()).filePath(s("draft.tmp")), "t");
        // Both files are in the archive folder and are counted by archiveFiles, hence the 2
        // subtracted from the expected number of objects further down.
        writeFile(QDir(a.b.archive->root()).filePath(a.b.bob.address() + s("/x.qvf.part")), "p");

        // A call during a run does nothing; changes during a run make exactly one more.
        a.sync->start();
        QVERIFY(a.sync->syncing());
        QVERIFY(!await(a.sync->sync()).ran);
        // Two changes during the run ask for one follow-up together: two successful runs in the
        // end, not three.
        a.flags().bumpBackupChange();
        a.flags().bumpBackupChange();
        a.waitIdle();
        QTRY_COMPARE_WITH_TIMEOUT(okRuns(a.debug), 2, 10'000);
        a.waitIdle();
        // Checked again once idle, because the wait above ends as soon as the second run is logged
        // and would miss a third.
        QCOMPARE(okRuns(a.debug), 2);
        const auto sealed = _service->objects()[a.storageId(CloudCopyKind::sealed)];
        QCOMPARE(sealed.size(), a.archiveFiles().size() - 2);

        // Leaving the window soon after a success runs nothing; after a failure it runs.
        a.b.f.clock.advance(std::chrono::seconds(10));
        // Ten seconds after a success the copy is fresh enough. The same ten seconds after the
        // failure below do start a run, so it is the outcome, not the time alone, that decides.
        a.sync->onAppBackgrounded();
        QVERIFY(!a.sync->syncing());
        base::Json faults = base::Json::object();
        faults["badGateway"] = true;
        _service->setFaults(faults);
        a.b.f.clock.advance(std::chrono::seconds(30));
        const app::CloudSyncResult failed = a.syncNow();
        QVERIFY(failed.error);
        QVERIFY(a.flags().cloudCopy().lastError()->startsWith(u"http-502: HTTP 502"));
        a.b.f.clock.advance(std::chrono::seconds(10));
        a.sync->onAppBackgrounded();
        QVERIFY(a.sync->syncing());
        // The fault is still set, so this run meets it too; the test lets it end and then checks
        // that no working folder is left behind.
        a.waitIdle();
        QCOMPARE(a.workingFolders(), QStringList());
    }
};

QV_TEST_CLASS(CloudSyncTest)
#include "cloud_sync_test.moc"
