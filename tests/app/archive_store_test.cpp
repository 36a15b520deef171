/*
 * Drives an archive store over a temporary folder with a fake clock and fake timers, and checks
 * the files it leaves: a ledger per peer with one JSON line per message, sealed documents for
 * tombstones and meta data, and sealed vault blobs. Most operations are jobs on the store's queue
 * that hand back a future; they run in the order given, so a test can start several and await the
 * last. Tests then read the files directly or ask the store again. Faults come in through a write
 * hook, a failing sync or a late meta provider, and the checks then look at what was kept and
 * which future failed.
 */
#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_store.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/captured_log.h"
#include "tests/support/failing_device.h"
#include "tests/support/failing_sync.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTest>
#include <QThread>

#include <mutex>

using namespace std::chrono_literals;
using app::ArchiveStore;
using app::ProfileSlot;
using qvtest::await;

namespace {

// A store over a fresh application-support folder, opened for Alice's main profile.
struct Fixture
{
    // Members are destroyed in reverse order, so the store goes first, then the timers, the clock
    // they run on, and last the folder. Keep the store at the end.
    qvtest::TempDir dir;
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    app::IdentityKeys alice = qvtest::alice();
    app::IdentityKeys bob = qvtest::bob();
    // Read anew at each load, so a test can change it between two meta writes.
    app::ArchiveMetaInputs inputs;
    // Counts how often the store asked for its inputs, which shows whether a meta write ran at
    // all, even where the file would look the same.
    int metaLoads = 0;
    std::unique_ptr<ArchiveStore> store;

    explicit Fixture(bool open = true)
    {
        // The provider captures this, so a Fixture has to stay where it was built and must not be
        // moved.
        store = std::make_unique<ArchiveStore>(dir.path(), clock, timers, [this]() {
            ++metaLoads;
            return QtFuture::makeReadyFuture(inputs);
        });
        if (open) {
            store->open(ProfileSlot::main, alice);
        }
    }
    [[nodiscard]] QString rootPath(const QString& relative = {}) const
    {
        // Without an argument this is the archive folder itself. The path is that of the main
        // profile whatever slot the store has open.
        return QDir(dir.filePath(QStringLiteral("archive"))).filePath(relative);
    }
    [[nodiscard]] QString ledgerOf(const QString& peer) const
    {
        return rootPath(peer + QStringLiteral("/messages.ndjson"));
    }
    [[nodiscard]] QByteArray read(const QString& path) const
    {
        // A missing file reads as empty, so tests that need the file to exist check that
        // separately or compare with real content.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    [[nodiscard]] base::Json openedDocument(const QString& path) const
    {
        // Opening with Alice's keys also proves that the document was sealed to her; the parser
        // then rejects anything that is not JSON.
        return base::parseJson(app::decryptEnvelope(QString::fromUtf8(read(path)), alice).text.toUtf8(),
                               QStringLiteral("doc"));
    }
    // Writes started by a timer give the test no future to await, so it lets the queue run dry
    // before looking at files or counters.
    void settle() { qvtest::settle(store->queue()); }
};

} // namespace


// Each test builds its own Fixture, so tests share no state and can be run alone.
class ArchiveStoreTest final : public QObject
{
    Q_OBJECT

private slots:
    void layoutPerProfile()
    {
        Fixture f(false);
        // Before open() there is no profile and hence no root; asking for it is an error rather
        // than a default folder.
        QVERIFY_THROWS_EXCEPTION(app::ArchiveStateError, (void)f.store->root());
        // rootFor() needs no open store, as it derives the path from the folder and the slot
        // alone.
        QCOMPARE(ArchiveStore::rootFor(f.dir.path(), ProfileSlot::main), f.dir.filePath(QStringLiteral("archive")));
        QCOMPARE(ArchiveStore::rootFor(f.dir.path(), ProfileSlot::decoy), f.dir.filePath(QStringLiteral("archive_decoy")));
        f.store->open(ProfileSlot::decoy, f.alice);
        QCOMPARE(f.store->root(), f.dir.filePath(QStringLiteral("archive_decoy")));
        // After the reset the store is not ready until open() is called again, here with the other
        // slot.
        f.store->resetForProfileSwitch();
        QVERIFY(!f.store->isReady());
        f.store->open(ProfileSlot::main, f.alice);

        const QString peer = f.bob.address();
        // Asking for a path creates the peer's folder, nothing more.
        QCOMPARE(f.store->resolveQvf(peer, QStringLiteral("1-2.qvf")), f.rootPath(peer + QStringLiteral("/1-2.qvf")));
        QVERIFY(QFileInfo(f.rootPath(peer)).isDir());
        QVERIFY(!QFile::exists(f.ledgerOf(peer)));
        // The store adds the suffix and the folder itself: the id r1 becomes
        // .storage/files/r1.qvf. As with a peer's folder, asking for the path creates the
        // directory.
        QCOMPARE(f.store->vaultFile(QStringLiteral("r1")), f.rootPath(QStringLiteral(".storage/files/r1.qvf")));
        QVERIFY(QFileInfo(f.rootPath(QStringLiteral(".storage/files"))).isDir());
        QVERIFY(f.store->newQvfName().endsWith(u".qvf"));
    }

    void outsideNamesNeverBecomePaths_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("name");
        const QString bob = qvtest::bob().address();
        QTest::newRow("parent as peer") << QStringLiteral("..") << QStringLiteral("a.qvf");
        QTest::newRow("storage as peer") << QStringLiteral(".storage") << QStringLiteral("a.qvf");
        // Bob's address is accepted as it stands but not in upper case, so a peer cannot end up
        // with two folders that differ in case.
        QTest::newRow("upper-case peer") << bob.toUpper() << QStringLiteral("a.qvf");
        QTest::newRow("slash in name") << bob << QStringLiteral("x/a.qvf");
        QTest::newRow("backslash in name") << bob << QStringLiteral("x\\a.qvf");
        QTest::newRow("parent in name") << bob << QStringLiteral("..");
        // Native file calls end a path at NUL, so this name would be cut to "a" if it got that
        // far.
        QTest::newRow("nul in name") << bob << QString(QStringLiteral("a") + QChar(0) + QStringLiteral(".qvf"));
        QTest::newRow("control in name") << bob << QStringLiteral("a\n.qvf");
    }

    void outsideNamesNeverBecomePaths()
    {
        QFETCH(QString, peer);
        QFETCH(QString, name);
        Fixture f;
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)f.store->resolveQvf(peer, name));
        // The first three rows have the plain name "a.qvf" and a bad peer, so they say nothing
        // about vault files. The other rows must be refused as a vault id too.
        if (!app::isPlainFileName(name)) {
            QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)f.store->vaultFile(name));
        }
    }

    void deletePeerCannotLeaveTheArchive()
    {
        Fixture f;
        // This file lies in the support folder, the parent of the archive root, which is where
        // ".." as a peer would lead.
        f.dir.write(QStringLiteral("keep/me.txt"), QByteArray("x"));
        f.dir.write(QStringLiteral("archive/.storage/files/r.qvf"), QByteArray("blob"));
        // Taken as folder names, ".." would delete the support folder, ".storage" the blobs and
        // documents, and the empty string the archive root itself.
        await(f.store->deletePeer(QStringLiteral("..")));
        await(f.store->deletePeer(QStringLiteral(".storage")));
        await(f.store->deletePeer(QString()));
        QVERIFY(QFile::exists(f.dir.filePath(QStringLiteral("keep/me.txt"))));
        QVERIFY(QFile::exists(f.rootPath(QStringLiteral(".storage/files/r.qvf"))));
        // A refused peer leaves no tombstone either, so a bad name cannot put entries into the
        // sealed document.
        QVERIFY(await(f.store->tombstones()).isEmpty());
    }

    void appendsFlagsAndRemovals()
    {
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        const app::ChatMessage m2 =
            qvtest::textMessage(f.alice, f.bob, QStringLiteral("two"), 2000, true).withHandedOff(false);
        f.dir.write(QStringLiteral("archive/") + peer + QStringLiteral("/9-9.qvf"), QByteArray(10, 'f'));
        const app::ChatMessage m3 = qvtest::fileMessage(QStringLiteral("9-9.qvf"), QStringLiteral("f3"), 3000, true);

        await(f.store->appendMessages(peer, {m1, m2}));
        // With dedupe the two known messages are skipped and m3 alone is added, giving three lines
        // instead of five.
        await(f.store->appendMessages(peer, {m1, m2, m3}, /*dedupe=*/true));
        QList<base::Json> lines = await(f.store->readLedger(peer));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(app::lineFlags(lines[1]), (app::MessageFlags{false, false}));
        const QByteArray before = f.read(f.ledgerOf(peer));
        // The closing newline is part of the format: the next append starts right after it, on a
        // line of its own.
        QVERIFY(before.endsWith("\n") && before.count('\n') == 3);

        // The same flags leave the file as it is; new flags rewrite one line.
        await(f.store->updateMessageFlags(peer, {{m1.armorSha(), app::MessageFlags{true, false}}}));
        // Byte equality shows that m1 already had the flags {true, false} and that an unchanged
        // value causes no new content.
        QCOMPARE(f.read(f.ledgerOf(peer)), before);
        await(f.store->updateMessageFlags(peer, {{m2.armorSha(), app::MessageFlags{true, true}}}));
        lines = await(f.store->readLedger(peer));
        QCOMPARE(app::lineFlags(lines[1]), (app::MessageFlags{true, true}));
        // A line without this key reads as handed off: lineFlags() gave {true, true} just above.
        QVERIFY(!lines[1].contains("handedOff"));

        // Removal: tombstones, the sealed file, the line.
        await(f.store->removeMessages(peer, {m3, m2}));
        // The message's sealed file goes with its line; otherwise it would stay in the folder with
        // nothing referring to it.
        QVERIFY(!QFile::exists(f.rootPath(peer + QStringLiteral("/9-9.qvf"))));
        QCOMPARE(await(f.store->readLedger(peer)).size(), 1);
        const app::TombstoneSet stones = await(f.store->tombstones());
        QCOMPARE(stones.size(), 2);
        // A message tombstone matches by hash, so it covers m2 even at time 0.
        QVERIFY(stones.coversMessage(peer, m2.armorSha(), 0));
        // The tombstone carries the time of the removal, not the 3000 ms of the message.
        QCOMPARE(f.clock.nowMs(), stones.items().first().at());
        // Written through the file, sealed to the own address.
        QCOMPARE(f.openedDocument(f.rootPath(QStringLiteral(".storage/tombstones.qv1e"))).at("items").size(), 2u);

        // Removing without tombstones, and the last line: the ledger goes, the folder stays.
        await(f.store->removeMessages(peer, {m1}, /*tombstone=*/false));
        // The count stays at the two from the first removal, as this one asked for no tombstone.
        QCOMPARE(await(f.store->tombstones()).size(), 2);
        QVERIFY(!QFile::exists(f.ledgerOf(peer)));
        QVERIFY(QFileInfo(f.rootPath(peer)).isDir());

        await(f.store->deletePeer(peer));
        QVERIFY(!QFileInfo::exists(f.rootPath(peer)));
        // Deleting a peer buries the whole conversation: a hash the store has not seen is covered
        // as well, up to the current time.
        QVERIFY(await(f.store->tombstones()).coversMessage(peer, QStringLiteral("any"), f.clock.nowMs()));
    }

    void overlappingChangesAreNotLost()
    {
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        const app::ChatMessage m2 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("two"), 2000, false);
        const app::ChatMessage m3 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("three"), 3000, false);
        await(f.store->appendMessages(peer, {m1, m2}));
        // Started together, none awaited: each read-change-write sees the one before.
        QFuture<void> a = f.store->updateMessageFlags(peer, {{m1.armorSha(), app::MessageFlags{true, true}}});
        QFuture<void> b = f.store->appendMessage(peer, m3);
        QFuture<void> c = f.store->removeMessages(peer, {m2});
        QFuture<void> d = f.store->updateMessageFlags(peer, {{m3.armorSha(), app::MessageFlags{false, false}}});
        // Awaiting the last job is enough, because jobs given earlier are finished by then.
        await(d);
        QVERIFY(a.isFinished() && b.isFinished() && c.isFinished());
        const QList<base::Json> lines = await(f.store->readLedger(peer));
        // The ledger goes from m1, m2 through m1, m2, m3 to m1, m3. Job d finds m3 only because b
        // ran before it; a job working on an old copy would bring m2 back or lose m3.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(app::lineFlags(lines[0]), (app::MessageFlags{true, true}));
        QCOMPARE(app::lineFlags(lines[1]), (app::MessageFlags{false, false}));
    }

    void canonicalMergeRewritesOnlyOnChange()
    {
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        const app::ChatMessage m2 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("two"), 2000, false);
        await(f.store->appendMessages(peer, {m2}));
        (void)await(f.store->stats());
        const QList<base::Json> incoming{app::ledgerLineFor(f.alice, m1), app::ledgerLineFor(f.alice, m2)};
        // The result tells whether the ledger changed: here m1 is new, so it is true.
        QVERIFY(await(f.store->canonicalizeLedger(peer, incoming, app::TombstoneSet())));
        const QList<base::Json> lines = await(f.store->readLedger(peer));
        QCOMPARE(lines.size(), 2);
        // m1 comes first although m2 was on the disk before it: the merge orders the lines by
        // time, 1000 before 2000.
        QVERIFY(lines[0] == incoming[0]);
        const QByteArray merged = f.read(f.ledgerOf(peer));
        // The same lines again change nothing, so the answer is false and the bytes stay as they
        // were.
        QVERIFY(!await(f.store->canonicalizeLedger(peer, incoming, app::TombstoneSet())));
        QCOMPARE(f.read(f.ledgerOf(peer)), merged);
        // The statistics were already computed with one message before the merge, so a count of
        // two proves that the merge did not leave the old figure in place.
        QCOMPARE(await(f.store->stats()).messages, 2);
        ArchiveStore unopened(f.dir.path(), f.clock, f.timers,
                              []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        // A store that was not opened answers false instead of throwing, and leaves the ledger
        // alone.
        QVERIFY(!await(unopened.canonicalizeLedger(peer, incoming, app::TombstoneSet())));
    }

    void addingOlderTombstonesLeavesTheFile()
    {
        Fixture f;
        const QString peer = f.bob.address();
        await(f.store->addTombstones({app::Tombstone::message(peer, QStringLiteral("a"), 500)}));
        const QString path = f.rootPath(QStringLiteral(".storage/tombstones.qv1e"));
        const QByteArray first = f.read(path);
        QVERIFY(!first.isEmpty());
        // The stored tombstone for the same message is from 500, which already covers 400, so
        // there is nothing new to write.
        await(f.store->addTombstones({app::Tombstone::message(peer, QStringLiteral("a"), 400)}));
        QCOMPARE(f.read(path), first);
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
    }

    void theMetaDocumentIsDebounced()
    {
        Fixture f;
        f.inputs.settings = base::Json::object({{"auto", true}});
        f.inputs.contacts = {app::Contact(f.bob.address(), QStringLiteral("Bob"))};
        const QString meta = f.rootPath(QStringLiteral("meta.qv1e"));
        f.store->scheduleMetaWrite();
        f.timers.advance(500ms);
        f.store->scheduleMetaWrite();
        f.timers.advance(500ms);
        f.store->scheduleMetaWrite();
        // The calls came at 0, 500 and 1000 ms, and this reaches 2999 ms: one millisecond short of
        // two seconds after the last call. Counted from the first call, the write would have been
        // due long before.
        f.timers.advance(1999ms);
        f.settle();
        // Zero loads means that not even the inputs were asked for, so waiting costs nothing but
        // the timer.
        QCOMPARE(f.metaLoads, 0);
        QVERIFY(!QFile::exists(meta));
        f.timers.advance(1ms);
        f.settle();
        // Three requests end in a single load and a single write.
        QCOMPARE(f.metaLoads, 1);
        const base::Json doc = f.openedDocument(meta);
        // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON
        // values might not notice.
        QCOMPARE(QString::fromStdString(doc.dump()),
                 QStringLiteral("{\"version\":1,\"settings\":{\"auto\":true},\"contacts\":[")
                     + QString::fromStdString(f.inputs.contacts[0].toJson().dump())
                     + QStringLiteral("],\"avatars\":{}}"));

        // Avatars: the own first, then the contacts'.
        f.inputs.avatars = {{f.bob.address(), QByteArray("B")}, {f.alice.address(), QByteArray("A")}};
        await(f.store->writeMeta());
        f.settle();
        const base::Json avatars = f.openedDocument(meta).at("avatars");
        // Bob's picture was given first but Alice's, the owner's, is written first. "QQ==" and
        // "Qg==" are Base64 for the single bytes A and B.
        QCOMPARE(QString::fromStdString(avatars.dump()),
                 QStringLiteral("{\"") + f.alice.address() + QStringLiteral("\":\"QQ==\",\"") + f.bob.address()
                     + QStringLiteral("\":\"Qg==\"}"));

        // Not ready: nothing is scheduled; a reset cancels a pending write.
        f.store->scheduleMetaWrite();
        f.store->resetForProfileSwitch();
        f.store->scheduleMetaWrite();
        f.timers.advance(5s);
        f.settle();
        // One load came from the delayed write and one from the direct writeMeta(). The request
        // cancelled by the reset and the one made while not ready add none.
        QCOMPARE(f.metaLoads, 2);
    }

    void aMetaWriteOutlivedByAProfileSwitchWritesNothing()
    {
        // Only the folder, clock, timers and keys of this fixture are used; the test makes its own
        // store with a provider it can hold back.
        Fixture f(false);
        QPromise<app::ArchiveMetaInputs> pending;
        bool asked = false;
        // Hands out a future that is still unfinished, so the test decides when the inputs arrive.
        // The promise is declared before the store and therefore outlives it.
        ArchiveStore store(f.dir.path(), f.clock, f.timers, [&pending, &asked]() {
            asked = true;
            return pending.future();
        });
        store.open(ProfileSlot::main, f.alice);
        pending.start();
        QFuture<void> writing = store.writeMeta();
        // The write waits for its inputs (the queue stays busy with it until they come).
        QVERIFY(qvtest::waitUntil([&asked]() { return asked; }));
        // The main profile's contacts arrive only after the switch to the decoy profile.
        store.resetForProfileSwitch();
        // The store is ready again at this point, so a mere check for readiness would let the old
        // write through. The write has to notice that the profile it began for is gone.
        store.open(ProfileSlot::decoy, f.bob);
        pending.addResult(app::ArchiveMetaInputs{});
        pending.finish();
        // The abandoned write must still finish its future, or whoever waits for it would hang.
        await(writing);
        // The main profile's contacts must not land in the decoy's folder, and the main folder is
        // no longer open, so neither gets a file.
        QVERIFY(!QFile::exists(f.dir.filePath(QStringLiteral("archive_decoy/meta.qv1e"))));
        QVERIFY(!QFile::exists(f.dir.filePath(QStringLiteral("archive/meta.qv1e"))));
    }

    void statistics()
    {
        Fixture f;
        const QString peer = f.bob.address();
        f.dir.write(QStringLiteral("archive/") + peer + QStringLiteral("/a.qvf"), QByteArray(10, 'x'));
        f.dir.write(QStringLiteral("archive/.storage/files/r.qvf"), QByteArray(20, 'y'));
        await(
            f.store->appendMessages(peer, {qvtest::fileMessage(QStringLiteral("a.qvf"), QStringLiteral("s1"), 1, true),
                                           qvtest::textMessage(f.bob, f.alice, QStringLiteral("t"), 2, false)}));
        await(f.store->addTombstones({app::Tombstone::record(QStringLiteral("gone"), 5)}));
        app::ArchiveStats stats = await(f.store->stats());
        // The total takes in the sealed file beside the ledger, the vault blob, the ledger itself
        // and the tombstone document.
        const qint64 expectedBytes = 10 + 20 + QFileInfo(f.ledgerOf(peer)).size()
                                     + QFileInfo(f.rootPath(QStringLiteral(".storage/tombstones.qv1e"))).size();
        // One chat with two messages; the last two figures, 10 and 20 bytes, are the planted files
        // of the chat and of the vault.
        QCOMPARE(stats, (app::ArchiveStats{1, 2, 2, expectedBytes, 10, 20}));

        // A first append to a new peer counts without a rescan.
        const QString carol = qvtest::carol().address();
        await(f.store->appendMessage(carol,
                                     qvtest::textMessage(qvtest::carol(), f.alice, QStringLiteral("c"), 3, false)));
        stats = await(f.store->stats());
        QCOMPARE(stats.chats, 2);
        QCOMPARE(stats.messages, 3);
        QCOMPARE(stats.bytes, expectedBytes); // the appended line's bytes wait for the next rescan
        f.store->markStatsDirty();
        // Marking the figures dirty forces a scan of the folders, which now finds the bytes of the
        // new peer's ledger.
        QVERIFY(await(f.store->stats()).bytes > expectedBytes);
    }

    void aWriteFailureLeavesTheOldFilesReadable()
    {
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        const app::ChatMessage m2 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("two"), 2000, false);
        await(f.store->appendMessages(peer, {m1, m2}));
        await(f.store->addTombstones({app::Tombstone::record(QStringLiteral("r"), 5)}));
        const QByteArray ledger = f.read(f.ledgerOf(peer));
        const QByteArray stones = f.read(f.rootPath(QStringLiteral(".storage/tombstones.qv1e")));

        // Every file fails after 100 bytes, as a full disk would.
        f.store->setWriteFaultHook([](const QString&) { return std::make_unique<qvtest::FailingDevice>(100); });
        // Changing flags rewrites the ledger. The failed attempt must leave the old file in place,
        // so the new content may not be written over it directly.
        await(f.store->updateMessageFlags(peer, {{m1.armorSha(), app::MessageFlags{true, true}}}));
        QVERIFY(
            qvtest::typedFailureOf(
                f.store->appendMessage(peer, qvtest::textMessage(f.bob, f.alice, QStringLiteral("three"), 3000, false)))
                .startsWith(QStringLiteral("FileSystemError: Cannot write ")));
        await(f.store->removeMessages(peer, {m2}));
        // This also covers the failed append: whatever part of its line got through has been taken
        // back, since half a line would merge with the next one.
        QCOMPARE(f.read(f.ledgerOf(peer)), ledger);
        // The document on disk lacks the tombstone for m2 for now; the store still holds it in
        // memory, as the last check shows.
        QCOMPARE(f.read(f.rootPath(QStringLiteral(".storage/tombstones.qv1e"))), stones);
        QCOMPARE(QDir(f.rootPath(peer)).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary file left

        // The next append after the disk has room again starts on a line of its own.
        f.store->setWriteFaultHook({});
        await(f.store->appendMessage(peer, qvtest::textMessage(f.bob, f.alice, QStringLiteral("four"), 4000, false)));
        // The three lines are m1, m2 and "four". The removal of m2 did not reach the ledger, and
        // "three" was not stored.
        QCOMPARE(await(f.store->readLedger(peer)).size(), 3);
        // The merged tombstone stayed cached and is written with the next change.
        await(f.store->addTombstones({app::Tombstone::record(QStringLiteral("s"), 6)}));
        // The three items are r, the tombstone for m2 from the failed removal, and s.
        QCOMPARE(f.openedDocument(f.rootPath(QStringLiteral(".storage/tombstones.qv1e"))).at("items").size(), 3u);
    }

    // An append completes once its lines are on the disk: one whose sync fails (of
    // the ledger, or of the folder a new conversation's ledger is made in) fails its
    // future, is logged without the message, and leaves the ledger as it was.
    void anAppendWhoseSyncFailsFails_data()
    {
        QTest::addColumn<bool>("newConversation");
        QTest::addColumn<QString>("failing"); // relative to the archive root
        // <peer> stands in for Bob's address, which the test puts in when it builds the expected
        // path.
        QTest::newRow("the ledger's sync") << false << QStringLiteral("<peer>/messages.ndjson");
        QTest::newRow("the new ledger folder's sync") << true << QStringLiteral("<peer>");
    }

    void anAppendWhoseSyncFailsFails()
    {
        QFETCH(bool, newConversation);
        QFETCH(QString, failing);
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        if (newConversation) {
            (void)f.store->resolveQvf(peer, QStringLiteral("1-1.qvf")); // the folder stands, the ledger not yet
        } else {
            await(f.store->appendMessage(peer, m1));
        }
        // For a new conversation there is no ledger yet and this is empty, so the later comparison
        // accepts a missing or an empty file.
        const QByteArray ledger = f.read(f.ledgerOf(peer));
        const QString secret = QStringLiteral("do not log me");
        {
            // The log capture and the failing sync last until the end of this block, so the checks
            // and the append after it meet a working disk.
            const qvtest::CapturedLog log;
            // Failing one kind of sync at a time tells the two cases apart: a new ledger also
            // needs its folder synced, as otherwise its directory entry might not survive a power
            // loss.
            const qvtest::FailingSync failingSync(newConversation ? qvtest::FailingSync::Of::folders
                                                                  : qvtest::FailingSync::Of::files);
            const QString failure = qvtest::typedFailureOf(
                f.store->appendMessage(peer, qvtest::textMessage(f.bob, f.alice, secret, 2000, true)));
            const QString path = QDir::cleanPath(f.rootPath(failing.replace(QStringLiteral("<peer>"), peer)));
            QCOMPARE(failure, (newConversation ? QStringLiteral("FileSystemError: Cannot sync the folder ")
                                               : QStringLiteral("FileSystemError: Cannot sync "))
                                  + path + QStringLiteral(": Input/output error"));
            const QStringList lines = log.linesStartingWith(u"[ArchiveStore] append failed: ");
            // Exactly one line: the failure is logged once, though it is also handed to the caller
            // through the future.
            QCOMPARE(lines.size(), 1);
            QVERIFY(!lines.join(u'\n').contains(secret));
        }
        // The write itself had succeeded by the time the sync failed, so the store has to remove
        // the new line again. Left there, it would contradict the failed future, and a retry would
        // store it twice.
        QCOMPARE(f.read(f.ledgerOf(peer)), ledger);
        QCOMPARE(await(f.store->readLedger(peer)).size(), newConversation ? 0 : 1);
        // Once the disk syncs again, the next append is stored beside what was there.
        await(f.store->appendMessage(peer, qvtest::textMessage(f.bob, f.alice, QStringLiteral("three"), 3000, false)));
        // The refused message is absent: one line for the new conversation, and m1 plus "three"
        // for the existing one.
        QCOMPARE(await(f.store->readLedger(peer)).size(), newConversation ? 1 : 2);
    }

    // The ledgers and documents are read, changed and written on the storage
    // thread: the UI thread never waits on them.
    void ledgersAndDocumentsAreWrittenOffTheUiThread()
    {
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        // The hook is called on the writing thread while the list belongs to the test, so both
        // sides take this lock.
        std::mutex mutex;
        QList<QThread*> writers;
        f.store->setWriteFaultHook([&](const QString&) -> std::unique_ptr<QIODevice> {
            const std::lock_guard lock(mutex);
            writers.append(QThread::currentThread());
            // Null leaves the write as it is; the hook merely notes which thread came by.
            return nullptr;
        });
        await(f.store->appendMessages(peer, {m1}, /*dedupe=*/true));
        await(f.store->updateMessageFlags(peer, {{m1.armorSha(), app::MessageFlags{true, true}}}));
        await(f.store->addTombstones({app::Tombstone::record(QStringLiteral("r"), 5)}));
        await(f.store->writeMeta());
        const std::lock_guard lock(mutex);
        // Without this check the next one would pass on an empty list, that is, if the hook had
        // not been called at all.
        QVERIFY(!writers.isEmpty());
        QVERIFY(!writers.contains(QThread::currentThread()));
    }

    // A job that fails (here a name that is no peer's, or no plain file name)
    // fails its own future; the jobs around it go on.
    void aJobThatFailsFailsOnlyItsOwnFuture()
    {
        Fixture f;
        const QString peer = f.bob.address();
        QFuture<void> before =
            f.store->appendMessage(peer, qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false));
        // Given as a job, a bad peer name fails the future instead of throwing at the call, as
        // resolveQvf() does.
        QFuture<QList<base::Json>> refused = f.store->readLedger(QStringLiteral(".."));
        QFuture<void> refusedBlob = f.store->deleteVaultFile(QStringLiteral("../r"));
        QFuture<QList<base::Json>> after = f.store->readLedger(peer);
        // This job was given last, so once it is done the refused ones are too. Its single line
        // comes from the append made before them.
        QCOMPARE(await(after).size(), 1);
        QVERIFY(qvtest::succeeded(before));
        QCOMPARE(qvtest::typedFailureOf(refused), QStringLiteral("Error: Not a peer address"));
        QCOMPARE(qvtest::typedFailureOf(refusedBlob), QStringLiteral("Error: Not a plain file name"));
    }

    // Changes given just before the store goes (its engine closing) land or fail
    // their futures, never touch the store that went; what one reported as stored
    // is there for the next store.
    void changesGivenJustBeforeTheStoreGoes()
    {
        Fixture f;
        const QString peer = f.bob.address();
        const app::ChatMessage m1 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("one"), 1000, false);
        const app::ChatMessage m2 = qvtest::textMessage(f.bob, f.alice, QStringLiteral("two"), 2000, false);
        await(f.store->appendMessage(peer, m1));
        // Four jobs are given and none is awaited, so the store is destroyed while some may still
        // be waiting or running.
        QFuture<void> appended = f.store->appendMessage(peer, m2);
        QFuture<void> flagged = f.store->updateMessageFlags(peer, {{m1.armorSha(), app::MessageFlags{true, true}}});
        QFuture<void> buried = f.store->addTombstones({app::Tombstone::record(QStringLiteral("r"), 5)});
        QFuture<app::ArchiveStats> counted = f.store->stats();
        f.store.reset();
        // Whichever way a job ends, its future must finish; one left open would block its caller
        // for good.
        QVERIFY(qvtest::waitUntil([&]() {
            return appended.isFinished() && flagged.isFinished() && buried.isFinished() && counted.isFinished();
        }));

        ArchiveStore next(f.dir.path(), f.clock, f.timers,
                          []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        next.open(ProfileSlot::main, f.alice);
        const QList<base::Json> lines = await(next.readLedger(peer));
        // Both outcomes are allowed, since it depends on timing how far the queue got. What must
        // hold is that the future told the truth: two lines if it reported success, otherwise the
        // first alone.
        QCOMPARE(lines.size(), qvtest::succeeded(appended) ? 2 : 1);
        if (qvtest::succeeded(flagged)) {
            QCOMPARE(app::lineFlags(lines[0]), (app::MessageFlags{true, true}));
        }
        QCOMPARE(await(next.tombstones()).size(), qvtest::succeeded(buried) ? 1 : 0);
    }

    void documentsOfAnotherSenderDoNotOpen()
    {
        Fixture f;
        // Bob seals a tombstone document to Alice and plants it.
        const QString forged = app::encryptEnvelope(QStringLiteral("{\"version\":1,\"items\":[{\"kind\":\"chat\",\"subject\":\"x\",\"at\":1}]}"),
                                                    f.alice.address(), f.bob);
        // Alice can decrypt this document, because it is sealed to her address. What gives it away
        // is the sender, who is Bob and not herself.
        f.dir.write(QStringLiteral("archive/.storage/tombstones.qv1e"), forged.toUtf8());
        // The planted entry is ignored as a whole, so another person cannot make messages count as
        // deleted by placing a file in the folder.
        QVERIFY(await(f.store->tombstones()).isEmpty());
    }

    void vaultBlobs()
    {
        Fixture f;
        const QString source = f.dir.write(QStringLiteral("pick/doc.txt"), QByteArray("secret"));
        await(f.store->saveVaultFile(source, QStringLiteral("doc.txt"), QStringLiteral("r1")));
        const QString blob = f.store->vaultFile(QStringLiteral("r1"));
        // The original name travels inside the sealed file; on disk the blob is named after the
        // record id.
        QCOMPARE(app::readQvfInfo(blob, f.alice).name, QStringLiteral("doc.txt"));
        await(f.store->copyVaultFile(QStringLiteral("r1"), QStringLiteral("r2")));
        // Equal bytes show that the copy is made of the sealed file as it is, not by sealing the
        // content again.
        QCOMPARE(f.read(f.store->vaultFile(QStringLiteral("r2"))), f.read(blob));

        // A sealed file of someone else is never adopted as a blob.
        const QString foreign = f.dir.filePath(QStringLiteral("pick/foreign.qvf"));
        // Sealed to Alice by Bob, so she could open it. The refusal therefore rests on who sealed
        // it, not on whether it can be read.
        app::encryptQvf(source, QStringLiteral("x"), foreign, {f.alice.address()}, f.bob);
        QVERIFY(qvtest::typedFailureOf(f.store->adoptVaultFile(QStringLiteral("r3"), foreign, true)) !=
                u"(no failure)");
        // A refused file stays where it was, so the caller loses nothing, and no blob appears
        // under r3.
        QVERIFY(QFile::exists(foreign));
        QVERIFY(!QFile::exists(f.store->vaultFile(QStringLiteral("r3"))));

        // A failed seal leaves the previous blob.
        const QByteArray before = f.read(blob);
        QVERIFY(qvtest::typedFailureOf(f.store->saveVaultFile(f.dir.filePath(QStringLiteral("missing")),
                                                              QStringLiteral("m"), QStringLiteral("r1"))) !=
                u"(no failure)");
        // The source was missing and r1 already had a blob. It must survive unchanged, so the old
        // file may only be replaced once the new one is complete.
        QCOMPARE(f.read(blob), before);
        await(f.store->deleteVaultFile(QStringLiteral("r1")));
        QVERIFY(!QFile::exists(blob));
    }

    void wipeOfTheOtherSlot()
    {
        Fixture f;
        await(f.store->appendMessage(f.bob.address(),
                                     qvtest::textMessage(f.bob, f.alice, QStringLiteral("x"), 1, false)));
        f.dir.write(QStringLiteral("archive_decoy/meta.qv1e"), QByteArray("d"));
        f.dir.write(QStringLiteral("qvf/legacy.qvf"), QByteArray("l"));
        await(f.store->wipeAll(ProfileSlot::decoy));
        QVERIFY(!QFileInfo::exists(f.dir.filePath(QStringLiteral("archive_decoy"))));
        // Wiping the slot that is not open leaves the open one ready and its ledger in place.
        QVERIFY(f.store->isReady());
        QVERIFY(QFile::exists(f.ledgerOf(f.bob.address())));
        // Wiping the open slot also closes the store, so it must be opened again before further
        // use. The old qvf folder beside the archive goes as well.
        await(f.store->wipeAll(ProfileSlot::main));
        QVERIFY(!f.store->isReady());
        QVERIFY(!QFileInfo::exists(f.rootPath()));
        QVERIFY(!QFileInfo::exists(f.dir.filePath(QStringLiteral("qvf"))));
    }
};

QV_TEST_CLASS(ArchiveStoreTest)
#include "archive_store_test.moc"
