/*
 * Runs the archive's start sequence over a store graph with folders on disk and checks what it
 * leaves behind: migration flags, ledgers, sealed documents and debug lines. A test first seeds
 * data or breaks something, then awaits init() of the startup object for Alice, and reads the
 * results from the stores and straight from the files. The graph owns the stores and the startup
 * object is built on top of them, so the latter is dropped first. Calling build() in the middle of
 * a test acts as a restart: the objects are made anew while the folders and the secure store keep
 * their content.
 */
#include "app/services/archive_startup.h"

#include "app/crypto/envelope.h"
#include "app/models/stored_time.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/captured_log.h"
#include "tests/support/failing_device.h"
#include "tests/support/store_graph.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QTest>

#include <algorithm>

using app::ChatMessage;
using app::ProfileSlot;
using qvtest::await;

namespace {

using qvtest::s;

// A file that cannot be opened reads as empty, so a check for exact content fails on a missing
// file, while a check for emptiness accepts a missing file as well as an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ArchiveStartupTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StoreGraph> _g;
    // Points into *_g and is not owned: it is valid only while _g lives, which is why cleanup()
    // clears it along with the graph.
    qvtest::StateFixture* _f = nullptr;
    app::IdentityKeys _alice = qvtest::alice();
    QString _bob = qvtest::bob().address();
    // Works on the stores held by _g, so it has to go before they do. Being declared after _g
    // gives the same order on plain destruction.
    std::unique_ptr<app::ArchiveStartup> _startup;
    // Collects the debug lines of both the graph and the startup object, so a test can prove that
    // a step was reported, or that nothing was.
    QStringList _debug;

    QString appSupport() const { return _g->support(); }
    QString archivePath(const QString& relative) const
    {
        return QDir(QDir(appSupport()).filePath(s("archive"))).filePath(relative);
    }

    // The stores and the start over the profile's folders, as a start of the application makes them.
    void build()
    {
        // The old startup object goes before restart() touches the stores it was given; the new
        // one is then built from the pointers the graph holds afterwards.
        _startup.reset();
        _g->restart();
        _startup = std::make_unique<app::ArchiveStartup>(app::ArchiveStartup::Dependencies{
            .archive = *_g->archive,
            .chats = *_g->chats,
            .vault = *_g->vault,
            .notes = *_g->notes,
            .secureStore = *_f->store,
            .flags = _f->flags,
            .scope = _f->scope,
            .appSupportDir = appSupport(),
            .clock = _f->clock,
            .timers = _g->timers,
            .debugLog = [this](const QString& line) { _debug << line; },
        });
    }

    // Conversations kept before the archive: one with Bob holding a legacy sealed
    // file, and the conversation with oneself.
    void seedLegacyData()
    {
        QVERIFY(QDir().mkpath(QDir(appSupport()).filePath(s("qvf"))));
        // The name matches the qvfName of message m2 below. That link lets the migration find the
        // file and put it beside Bob's ledger.
        QFile legacy(QDir(appSupport()).filePath(s("qvf/1-1.qvf")));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        // These six bytes agree with the fileSize of m2. They are no real sealed file, which is
        // enough because the migration is expected to carry the bytes over unopened.
        legacy.write("sealed");
        legacy.close();
        const QDateTime at = app::localTimeFromMs(5000, "t");
        (void)await(
            _g->chats->importMerge(app::OrderedMap<QList<ChatMessage>>{{_bob,
                                                                        {ChatMessage({.id = s("m1"),
                                                                                      .text = s("hi"),
                                                                                      .outgoing = true,
                                                                                      .at = at,
                                                                                      .armored = s("ARMOR"),
                                                                                      .armorSha = s("d1")}),
                                                                         ChatMessage({.id = s("m2"),
                                                                                      .outgoing = false,
                                                                                      .at = at,
                                                                                      .armorSha = s("d2"),
                                                                                      .fileName = s("a.txt"),
                                                                                      .fileSize = 6,
                                                                                      .qvfName = s("1-1.qvf")})}},
                                                                       {_alice.address(),
                                                                        {ChatMessage({.id = s("n1"),
                                                                                      .text = s("a note"),
                                                                                      .outgoing = true,
                                                                                      .at = at,
                                                                                      .armored = s("X"),
                                                                                      .armorSha = s("d3")})}}}));
    }

private slots:
    // What holds the stores goes before them.
    void cleanup()
    {
        _startup.reset();
        _g.reset();
        _f = nullptr;
    }

    // Qt Test runs this before each test function and cleanup() after it, so a test starts with
    // its own graph and an empty debug list.
    void init()
    {
        _g = std::make_unique<qvtest::StoreGraph>(qvtest::StoreGraph::noMeta,
                                                  [this](const QString& line) { _debug << line; });
        _f = &_g->f;
        _debug.clear();
        // Builds the startup object without starting it. Tests await its init() themselves, which
        // leaves them room to seed old data or plant a fault first.
        build();
    }

    void migrationsRunOnce()
    {
        seedLegacyData();
        await(_startup->init(_alice));
        QVERIFY(_f->flags.archiveMigrated());
        QVERIFY(_f->flags.notesChatMigrated());
        QVERIFY(_f->flags.vaultHomeKindsMigrated());
        const QByteArray ledger = readAll(archivePath(_bob + s("/messages.ndjson")));
        // One line per message of Bob's conversation, each ended by a newline: m1 and m2 give two.
        QCOMPARE(ledger.count('\n'), 2);
        QCOMPARE(readAll(archivePath(_bob + s("/1-1.qvf"))), QByteArrayLiteral("sealed"));
        QVERIFY(!QFileInfo::exists(QDir(appSupport()).filePath(s("qvf"))));
        QVERIFY(QFileInfo::exists(archivePath(s("meta.qv1e"))));
        const QList<app::VaultRecord> records = await(_g->vault->records());
        // The conversation with oneself becomes vault records: its one note n1 turns into one
        // record holding the text, and the conversation itself is empty afterwards.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].fields().value(s("text")), s("a note"));
        QVERIFY(await(_g->chats->messages(_alice.address())).isEmpty());
        QVERIFY(_debug.contains(s("[ArchiveStore] notes chat -> vault: 1 records")));

        // A second start (after a restart over the same folders) changes nothing.
        const QMap<QString, QByteArray> secure = _f->snapshot();
        const QByteArray meta = readAll(archivePath(s("meta.qv1e")));
        _debug.clear();
        build();
        await(_startup->init(_alice));
        // Comparing whole contents catches a migration that runs again with a different result,
        // such as a ledger with four lines instead of two. The empty debug list below also shows
        // that no step reported any work.
        QCOMPARE(_f->snapshot(), secure);
        QCOMPARE(readAll(archivePath(_bob + s("/messages.ndjson"))), ledger);
        QCOMPARE(readAll(archivePath(s("meta.qv1e"))), meta);
        QVERIFY(_debug.isEmpty());
    }

    void failedNotesMigrationIsRetried()
    {
        // Broken JSON under Alice's own address hits the conversation with oneself, which the
        // notes migration has to read. The archive migration still completes.
        _f->writeSecure(ProfileSlot::main, s("chat_msgs_v1_") + _alice.address(), QByteArrayLiteral("{bad"));
        await(_startup->init(_alice));
        QVERIFY(_f->flags.archiveMigrated());
        QVERIFY(!_f->flags.notesChatMigrated());
        // This flag stays unset too, so the failed notes step also holds back the step for the
        // vault kinds, and both are left for the next start.
        QVERIFY(!_f->flags.vaultHomeKindsMigrated());
        QCOMPARE(_debug.size(), 1);
        QVERIFY(_debug[0].startsWith(s("[ArchiveStore] init failed: ")));
        // The stored text was "{bad"; the logged error must not quote what the secure store held.
        QVERIFY(!_debug[0].contains(s("bad")));
        // An empty list is valid, so the retry can finish. It runs on the same startup object,
        // without a rebuild: a failed init() may simply be called again.
        _f->writeSecure(ProfileSlot::main, s("chat_msgs_v1_") + _alice.address(), QByteArrayLiteral("[]"));
        await(_startup->init(_alice));
        QVERIFY(_f->flags.notesChatMigrated());
        QVERIFY(_f->flags.vaultHomeKindsMigrated());
    }

    // The secure store holds the conversations; the ledgers only mirror them. A
    // mirror append that fails (here every ledger write, as on a full disk) is
    // logged without the message and neither stops the migration nor fails a send.
    void aFailedMirrorAppendIsOnlyLogged()
    {
        seedLegacyData();
        _g->archive->setWriteFaultHook([](const QString& path) -> std::unique_ptr<QIODevice> {
            // Returning null leaves a file to the normal write, so the sealed documents are still
            // stored while the ledgers fail.
            if (!path.endsWith(u"/messages.ndjson")) {
                return nullptr;
            }
            // A budget of zero bytes makes the write fail at the first byte.
            return std::make_unique<qvtest::FailingDevice>(0);
        });
        // Capturing starts before init(), so that the failures of the migration are counted
        // together with that of the later send.
        const qvtest::CapturedLog log;
        await(_startup->init(_alice));
        QVERIFY(_f->flags.archiveMigrated());
        QVERIFY(!QFileInfo::exists(QDir(appSupport()).filePath(s("qvf"))));
        QCOMPARE(readAll(archivePath(_bob + s("/1-1.qvf"))), QByteArrayLiteral("sealed"));

        const ChatMessage sent =
            await(_g->chats->addOutgoing(s("ARMOR2"), _bob, s("sent while full"), true, std::nullopt));
        // The message comes back from the conversation store although its ledger line was lost.
        QCOMPARE(await(_g->chats->messages(_bob)).last().id(), sent.id());
        const QList<app::ChatSummary> summaries = await(_g->chats->chats(_alice.address()));
        const auto bob = std::find_if(summaries.cbegin(), summaries.cend(),
                                      [this](const app::ChatSummary& summary) { return summary.peer == _bob; });
        // A failed QVERIFY leaves the test function, so the iterator is not dereferenced when Bob
        // has no summary.
        QVERIFY(bob != summaries.cend());
        QCOMPARE(bob->lastText, s("sent while full"));
        QVERIFY(bob->lastOutgoing);

        const QStringList failures = log.linesStartingWith(u"[ArchiveStore] append failed: ");
        QCOMPARE(failures.size(), 3); // the migration of both conversations, and the send
        QVERIFY(!failures.join(u'\n').contains(s("sent while full")));
        QVERIFY(readAll(archivePath(_bob + s("/messages.ndjson"))).isEmpty());
    }

    void recordsDocumentIsDebounced()
    {
        const QString path = archivePath(s(".storage/records.qv1e"));
        const auto record = [this](const char* id) {
            return app::VaultRecord({.id = s(id),
                                     .kind = s("text-note"),
                                     .title = s(id),
                                     .createdAt = _f->clock.now(),
                                     .updatedAt = _f->clock.now()});
        };
        await(_g->vault->upsert(record("early")));
        // Three seconds is longer than the delay measured further down, so a write scheduled by
        // the upsert would have happened by now.
        _g->timers.advance(std::chrono::seconds(3));
        QVERIFY(!QFileInfo::exists(path)); // before the start: nothing

        await(_startup->init(_alice));
        // Upserts fall at 0, 300 and 600 ms, and the loop ends at 900 ms. Each one puts the write
        // off again, so the file must still be missing right after it.
        for (const char* id : {"a", "b", "c"}) {
            await(_g->vault->upsert(record(id)));
            _g->timers.advance(std::chrono::milliseconds(300));
        }
        QVERIFY(!QFileInfo::exists(path));
        // Brings the clock to 2100 ms after the last upsert, past the end of the delay.
        _g->timers.advance(std::chrono::milliseconds(1800));
        // The fake timers only trigger the write; it finishes on its own, so the file is polled
        // for in real time.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), qvtest::kPatience.count());
        const app::EnvelopeContent content = app::decryptEnvelope(QString::fromUtf8(readAll(path)), _alice);
        const base::Json document = base::parseJson(content.text.toUtf8(), s("records"));
        // Four is "early" plus a, b and c: the document holds the whole set of records, including
        // the one added before the start.
        QCOMPARE(document["records"].size(), std::size_t{4});
        QVERIFY(!document.contains("folders"));
        QCOMPARE(document.begin().key(), std::string("version"));
    }

    void prepareExportWritesBothDocuments()
    {
        await(_startup->init(_alice));
        // Removing the file makes its presence later on proof that prepareExport() wrote it, not
        // init().
        QFile::remove(archivePath(s("meta.qv1e")));
        const QString root = await(_startup->prepareExport());
        QCOMPARE(root, QDir(appSupport()).filePath(s("archive")));
        QVERIFY(QFileInfo::exists(archivePath(s("meta.qv1e"))));
        // No timer was advanced in this test, so the export writes the records at once instead of
        // waiting for the delay.
        QVERIFY(QFileInfo::exists(archivePath(s(".storage/records.qv1e"))));
    }
};

QV_TEST_CLASS(ArchiveStartupTest)
#include "archive_startup_test.moc"
