/*
 * Reads whole archives back through readZip and checks both what it returns and what it leaves on
 * disk. A test fills one store and packs its folder, or has Python write the zip, and a second
 * store reads the result. Outcomes differ by cause: a foreign meta document, a ledger that is not
 * UTF-8 or a throwing progress callback fails the whole read, while unfit names and foreign files
 * are passed over and a foreign records document only fills vaultReadError. Writes to the source
 * are awaited before packing, since the zip is taken straight from its folder.
 */
#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_store.h"
#include "app/services/zip_directory.h"
#include "base/clock.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using app::ArchiveStore;
using app::ProfileSlot;
using qvtest::await;
using qvtest::typedFailureOf;

namespace {

using Reports = QList<QPair<std::int64_t, std::int64_t>>;

// Gives a store already opened for the main slot, as readZip refuses to work before open. Its
// files land under an archive folder inside appSupport.
std::unique_ptr<ArchiveStore> storeFor(const QString& appSupport, const app::IdentityKeys& keys,
                                       app::ArchiveMetaInputs inputs = {})
{
    // The inputs are captured by value because the callback outlives this function's parameters.
    auto store =
        std::make_unique<ArchiveStore>(appSupport, base::SystemClock::instance(), base::QtTimerService::instance(),
                                       [inputs]() { return QtFuture::makeReadyFuture(inputs); });
    store->open(ProfileSlot::main, keys);
    return store;
}

// A zip of the given entries, written by the independent Python writer, so that
// names our own packer would never write can be tested.
void pythonZip(const QString& zipPath, const QList<QPair<QString, QString>>& entries)
{
    // The arguments after the zip path are pairs of entry name and source file. ZipInfo is built
    // by hand so that a leading slash or '..' is kept as given; ZipFile.write would strip the
    // slash. Warnings are silenced because a name that occurs twice makes zipfile print one.
    QStringList args{QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile, warnings\n"
                                    "warnings.simplefilter('ignore')\n"
                                    "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                    "a = sys.argv[2:]\n"
                                    "for i in range(0, len(a), 2):\n"
                                    "    z.writestr(zipfile.ZipInfo(a[i]), open(a[i + 1], 'rb').read())\n"
                                    "z.close()\n"),
                     zipPath};
    for (const auto& [name, file] : entries) {
        args << name << file;
    }
    QProcess python;
    python.start(qvtest::systemPython(), args);
    // False comes back on a timeout of 30 seconds and also when Python could not start; a source
    // file that can't be opened shows in the exit code instead.
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(python.exitCode(), 0);
}

// Sealer and recipient are the same identity, which is the form the reader accepts for an
// archive's own documents. The forged documents in the tests below have Bob as the sealer instead.
QString sealedFor(const app::IdentityKeys& keys, const QString& json)
{
    return app::encryptEnvelope(json, keys.address(), keys);
}

} // namespace

class ArchiveReadTest final : public QObject
{
    Q_OBJECT

private slots:
    void readsAnArchiveBackWithProgress()
    {
        qvtest::TempDir dir;
        const app::IdentityKeys alice = qvtest::alice();
        const app::IdentityKeys bob = qvtest::bob();
        const QString peer = bob.address();
        app::ArchiveMetaInputs inputs;
        inputs.settings = base::Json::object({{"k", 1}});
        inputs.contacts = {app::Contact(peer, QStringLiteral("Bob"))};
        inputs.avatars = {{peer, QByteArray("png")}};
        const auto source = storeFor(dir.filePath(QStringLiteral("a")), alice, inputs);
        await(source->writeMeta());
        qvtest::settle(source->queue());
        const QString file = dir.write(QStringLiteral("f.bin"), QByteArray("file"));
        // The file is sealed to Bob alone, yet Alice's later read finds its name: the sealer can
        // open it as well. It must lie in the source folder before packing, since the zip carries
        // what is there.
        app::encryptQvf(file, QStringLiteral("f.bin"), source->resolveQvf(peer, QStringLiteral("7-7.qvf")), {peer}, alice);
        await(source->appendMessages(
            peer, {qvtest::textMessage(bob, alice, QStringLiteral("hi"), 1000, false),
                   qvtest::textMessage(alice, bob, QStringLiteral("yo"), 2000, true),
                   qvtest::fileMessage(QStringLiteral("7-7.qvf"), QStringLiteral("fs"), 3000, true)}));
        await(source->addTombstones({app::Tombstone::record(QStringLiteral("old"), 9)}));
        await(source->saveVaultFile(file, QStringLiteral("v.bin"), QStringLiteral("rec1")));
        dir.write(QStringLiteral("a/archive/.storage/records.qv1e"),
                  sealedFor(alice, QStringLiteral("{\"version\":1,\"records\":[{\"id\":\"rec1\",\"kind\":\"file\",\"title\":\"v\"}]}")).toUtf8());
        const QString zip = dir.filePath(QStringLiteral("backup.zip"));
        app::zipDirectorySync(source->root(), zip);

        const auto target = storeFor(dir.filePath(QStringLiteral("b")), alice);
        Reports reports;
        const app::ArchiveZipData data =
            await(target->readZip(zip, [&](std::int64_t d, std::int64_t t) { reports.append({d, t}); }));

        QCOMPARE(data.settings, std::optional<base::Json>(inputs.settings));
        QCOMPARE(data.contacts.size(), 1);
        QCOMPARE(data.avatars.value(peer), QByteArray("png"));
        QCOMPARE(data.chats.value(peer).size(), 3);
        QCOMPARE(data.chats.value(peer)[0].text(), QStringLiteral("hi"));
        QCOMPARE(data.chats.value(peer)[2].fileName(), std::optional<QString>(QStringLiteral("f.bin")));
        QCOMPARE(data.ledgerLines.value(peer).size(), 3);
        QCOMPARE(data.tombstones.size(), 1);
        QCOMPARE(data.vaultRecords.size(), 1);
        QVERIFY(!data.vaultReadError);
        QVERIFY(QFile::exists(target->resolveQvf(peer, QStringLiteral("7-7.qvf"))));
        QCOMPARE(app::readQvfInfo(target->vaultFile(QStringLiteral("rec1")), alice).name, QStringLiteral("v.bin"));

        // Six entries (meta, ledger, sealed file, tombstones, records, blob), then three lines.
        QCOMPARE(reports.first(), (QPair<std::int64_t, std::int64_t>{0, 6}));
        QCOMPARE(reports.last(), (QPair<std::int64_t, std::int64_t>{9, 9}));
        // The total grows once the ledger lines are known, from 6 to 6 + 3 = 9, so the share done
        // may drop at that moment; the done count itself must not.
        for (qsizetype i = 1; i < reports.size(); ++i) {
            QVERIFY(reports[i].first >= reports[i - 1].first);
            QVERIFY(reports[i].second == 6 || reports[i].second == 9);
        }
    }

    void anotherIdentitysArchiveIsRefused()
    {
        qvtest::TempDir dir;
        const app::IdentityKeys alice = qvtest::alice();
        const app::IdentityKeys bob = qvtest::bob();
        const auto source = storeFor(dir.filePath(QStringLiteral("a")), bob);
        const QString file = dir.write(QStringLiteral("f.bin"), QByteArray("file"));
        app::encryptQvf(file, QStringLiteral("f.bin"), source->resolveQvf(alice.address(), QStringLiteral("1-1.qvf")), {bob.address()}, bob);
        await(source->writeMeta());
        qvtest::settle(source->queue());
        // A meta document Alice's keys open but that Bob sealed counts as another identity's too.
        const QString forged = app::encryptEnvelope(QStringLiteral("{\"version\":1}"), alice.address(), bob);
        const QString forgedPath = dir.write(QStringLiteral("forged/meta.qv1e"), forged.toUtf8());
        const QString zip = dir.filePath(QStringLiteral("bob.zip"));
        app::zipDirectorySync(source->root(), zip);
        const QString forgedZip = dir.filePath(QStringLiteral("forged.zip"));
        pythonZip(forgedZip, {{QStringLiteral("meta.qv1e"), forgedPath}});

        const auto target = storeFor(dir.filePath(QStringLiteral("b")), alice);
        QCOMPARE(typedFailureOf(target->readZip(zip)),
                 QStringLiteral("Error: The archive belongs to another identity"));
        // The identity has to be settled before unpacking: a refused archive must not leave its
        // sealed files in the target.
        QVERIFY(!QFile::exists(target->root() + QStringLiteral("/") + alice.address() + QStringLiteral("/1-1.qvf")));
        QCOMPARE(typedFailureOf(target->readZip(forgedZip)),
                 QStringLiteral("Error: The archive belongs to another identity"));

        ArchiveStore unopened(dir.path(), base::SystemClock::instance(), base::QtTimerService::instance(),
                              []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        QCOMPARE(typedFailureOf(unopened.readZip(zip)), QStringLiteral("Error: ArchiveStore not initialized"));
    }

    void outsideNamesAndForeignFilesAreSkipped()
    {
        qvtest::TempDir dir;
        const app::IdentityKeys alice = qvtest::alice();
        const app::IdentityKeys bob = qvtest::bob();
        const QString peer = bob.address();
        const auto target = storeFor(dir.filePath(QStringLiteral("b")), alice);

        const QString body = dir.write(QStringLiteral("src/body"), QByteArray("body"));
        const QString ownQvf = dir.filePath(QStringLiteral("src/own.qvf"));
        // All three sealed files are addressed to Alice, so what decides their fate below is who
        // sealed them and the entry name they are given.
        app::encryptQvf(body, QStringLiteral("own"), ownQvf, {alice.address()}, alice);
        const QString carolQvf = dir.filePath(QStringLiteral("src/carol.qvf"));
        app::encryptQvf(body, QStringLiteral("carol"), carolQvf, {alice.address()}, qvtest::carol());
        const QString bobQvf = dir.filePath(QStringLiteral("src/bob.qvf"));
        app::encryptQvf(body, QStringLiteral("bob"), bobQvf, {alice.address()}, bob);
        const app::ChatMessage hi = qvtest::textMessage(bob, alice, QStringLiteral("hi"), 1000, false);
        // One text message and two file lines: missing.qvf has no entry in the zip, while
        // local.qvf is in the zip and already in the target.
        const QString ledger = dir.write(
            QStringLiteral("src/ledger"),
            base::dumpJson(app::ledgerLineFor(alice, hi)) + "\n"
                + QByteArray("{\"at\":2,\"out\":false,\"sha\":\"m\",\"qvf\":\"missing.qvf\"}\n")
                + QByteArray("{\"at\":3,\"out\":false,\"sha\":\"l\",\"qvf\":\"local.qvf\"}\n"));
        const QString blank = dir.write(QStringLiteral("src/blank"), QByteArray("\n  \r\n"));
        const QString carol = qvtest::carol().address();
        // The local file is Alice's own and stays as it is.
        QVERIFY(QFile::copy(ownQvf, target->resolveQvf(peer, QStringLiteral("local.qvf"))));
        const QString forgedRecords = dir.write(QStringLiteral("src/records"),
                                                app::encryptEnvelope(QStringLiteral("{\"version\":1,\"records\":[]}"),
                                                                     alice.address(), bob).toUtf8());

        const QString zip = dir.filePath(QStringLiteral("odd.zip"));
        // The zip has no meta document, and the read still goes on. If the escape.qvf entry were
        // joined to the root b/archive as it stands, the two steps up from the peer folder would
        // put it at b/escape.qvf, which is why that path is checked below. The upper-case folder
        // is accepted, but the upper-case ending of x.QVF is not.
        pythonZip(zip, {{peer.toUpper() + QStringLiteral("/messages.ndjson"), ledger},
                        {peer + QStringLiteral("/local.qvf"), bobQvf},
                        {peer + QStringLiteral("/x.QVF"), ownQvf},
                        {peer + QStringLiteral("/fromcarol.qvf"), carolQvf},
                        {peer + QStringLiteral("/frombob.qvf"), bobQvf},
                        {peer + QStringLiteral("/../../escape.qvf"), ownQvf},
                        {QStringLiteral("../") + peer + QStringLiteral("/up.qvf"), ownQvf},
                        {QStringLiteral("/") + peer + QStringLiteral("/abs.qvf"), ownQvf},
                        {peer + QStringLiteral("\\back.qvf"), ownQvf},
                        {QStringLiteral("notapeer/a.qvf"), ownQvf},
                        {carol + QStringLiteral("/messages.ndjson"), blank},
                        {QStringLiteral(".storage/files/r1.qvf"), bobQvf},
                        {QStringLiteral(".storage/files/r2.qvf"), ownQvf},
                        {QStringLiteral(".storage/files/r2.qvf"), bobQvf},
                        {QStringLiteral(".storage/records.qv1e"), forgedRecords}});

        const app::ArchiveZipData data = await(target->readZip(zip));
        // The upper-case folder reads as the peer; the missing file yields no message.
        QCOMPARE(data.ledgerLines.value(peer).size(), 3);
        // 3 ledger lines less the one for missing.qvf leave 2 messages, while the raw line is
        // still handed back.
        QCOMPARE(data.chats.value(peer).size(), 2);
        // The zip's local.qvf has the display name bob; still reading own shows that an existing
        // file is not overwritten.
        QCOMPARE(app::readQvfInfo(target->resolveQvf(peer, QStringLiteral("local.qvf")), alice).name, QStringLiteral("own"));
        // QDir sorts by name by default, so the expected list is in alphabetical order. It also
        // shows that the slash, backslash and '..' spellings left nothing in this folder.
        const QStringList peerFiles = QDir(target->peerDir(peer)).entryList(QDir::Files);
        // Bob's own file is kept; Carol's has no place in Bob's conversation.
        QCOMPARE(peerFiles, (QStringList{QStringLiteral("frombob.qvf"), QStringLiteral("local.qvf")}));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("b/escape.qvf"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("b/archive/notapeer"))));
        // A blank ledger gives its peer an empty entry, no chat, and a folder.
        QVERIFY(data.ledgerLines.contains(carol));
        QVERIFY(data.ledgerLines.value(carol).isEmpty());
        QVERIFY(!data.chats.contains(carol));
        QVERIFY(QFileInfo(target->root() + QStringLiteral("/") + carol).isDir());
        // Bob's blob is no blob of Alice's vault; a name held twice is neither entry.
        QVERIFY(!QFile::exists(target->vaultFile(QStringLiteral("r1"))));
        QVERIFY(!QFile::exists(target->vaultFile(QStringLiteral("r2"))));
        // QDir::Hidden is needed to count names starting with a dot too, so a leftover under such
        // a name would not go unnoticed.
        QCOMPARE(QDir(target->vaultFilesDir()).entryList(QDir::Files | QDir::Hidden).size(), 0);
        // A records document sealed by Bob costs only the vault part: the error is returned beside
        // the chats instead of failing the read.
        QVERIFY(data.vaultReadError.has_value());
        QVERIFY(data.vaultRecords.isEmpty());
    }

    void aLedgerThatIsNotUtf8FailsTheRead()
    {
        qvtest::TempDir dir;
        const app::IdentityKeys alice = qvtest::alice();
        // The byte 0xff can't occur in UTF-8. The line before it is a good object, but the ledger
        // is refused as a whole, unlike one with a broken JSON line, which only loses that line.
        const QString bad = dir.write(QStringLiteral("src/ledger"), QByteArray("{}\n\xff\n"));
        const QString zip = dir.filePath(QStringLiteral("bad.zip"));
        pythonZip(zip, {{qvtest::bob().address() + QStringLiteral("/messages.ndjson"), bad}});
        const auto target = storeFor(dir.filePath(QStringLiteral("b")), alice);
        QCOMPARE(typedFailureOf(target->readZip(zip)), QStringLiteral("FormatError: Ledger is not valid UTF-8"));
        QVERIFY(typedFailureOf(target->readZip(dir.filePath(QStringLiteral("none.zip"))))
                    .startsWith(u"FormatError: Not a readable zip"));
    }

    void aThrowingProgressCancelsTheRead()
    {
        qvtest::TempDir dir;
        const app::IdentityKeys alice = qvtest::alice();
        const auto source = storeFor(dir.filePath(QStringLiteral("a")), alice);
        await(source->appendMessage(qvtest::bob().address(),
                                    qvtest::textMessage(qvtest::bob(), alice, QStringLiteral("x"), 1, false)));
        const QString zip = dir.filePath(QStringLiteral("z.zip"));
        app::zipDirectorySync(source->root(), zip);
        const auto target = storeFor(dir.filePath(QStringLiteral("b")), alice);
        const QString failure = typedFailureOf(target->readZip(zip, [](std::int64_t done, std::int64_t total) {
            // The archive has one entry, the ledger, and that has one line, so the total ends at 1
            // + 1 = 2. The callback throws when both are done, which shows that even the last
            // report can still stop the read.
            if (done == total && total == 2) {
                throw base::CancelledError(QStringLiteral("stopped"));
            }
        }));
        // The text given to CancelledError comes through the future unchanged, though the helper
        // names the type just Error.
        QCOMPARE(failure, QStringLiteral("Error: stopped"));
    }
};

// The class is defined in a .cpp file, so moc's output for it is included below; without that
// include its meta-object code would be missing at link time.
QV_TEST_CLASS(ArchiveReadTest)
#include "archive_read_test.moc"
