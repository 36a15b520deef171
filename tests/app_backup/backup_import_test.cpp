/*
 * Tests the import of a backup file, from recognizing its kind to merging its content into a
 * profile's stores. For the end-to-end cases, make builds a file in the fixture's folder,
 * ImportRig runs the importer over the fixture's stores and records what it reports back, and
 * outcomeOf turns the finished future into a string that a data row can state. The remaining cases
 * call the parser, the settings code and the folder clean-up directly.
 */
#include "app/services/backup_import.h"

#include "app/crypto/backup_keys.h"
#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "app/services/app_flags.h"
#include "app/services/zip_directory.h"
#include "mosswick/src/files/file_helpers.h"
#include "tests/app_backup/backup_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>

using qvtest::await;
using qvtest::BackupFixture;

namespace {

using qvtest::s;

// Creates missing parent folders and replaces an existing file. A failed open or a short write
// ends the process, so no test goes on with a file that is not what it asked for.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // Needed for nested targets such as "qv_importAb12Cd/backup.zip"; opening a file does not
    // create its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        qFatal("writeFile failed");
    }
}

// Lists the import's working folders in the application's temp folder. Others may be there
// already, so callers take the list before and after a run and compare the two instead of
// expecting none.
QStringList importLeftovers()
{
    return QDir(mosswick::appTempDir()).entryList({s("qv_import*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// "<type>: <message>" of a future's failure, or "ok".
template <typename T> QString outcomeOf(QFuture<T> future)
{
    // waitForFinished throws the exception stored in the future, which is how a failure gets to
    // the handlers. An exception of another type passes through and fails the test. The future is
    // a copy sharing its state with the caller's, so the caller can still read the result
    // afterwards.
    try {
        qvtest::settled(future).waitForFinished();
        return s("ok");
    } catch (const app::NotBackupException& e) {
        return e.message();
    } catch (const app::FileTaskCancelled&) {
        return s("cancelled");
    } catch (const base::Error& e) {
        return e.toString();
    }
}

// The legacy JSON of a backup: Bob as a contact and his three messages, the
// middle one a file message of the oldest format.
QByteArray legacyJson(const BackupFixture& x, const char* type = "quillvane_backup")
{
    // The times 5000, 6000 and 7000 keep the three messages distinct and in order, so a test can
    // tell that only the middle one was dropped.
    base::Json message = qvtest::textMessage(x.bob, x.alice, s("hi"), 5000, false).toJson();
    base::Json oldFile = qvtest::textMessage(x.bob, x.alice, s("file"), 6000, false).toJson();
    // The "fileName" member beside the ordinary ones is the only thing that makes this a file
    // message of the old format.
    oldFile["fileName"] = "report.pdf";
    base::Json later = qvtest::textMessage(x.bob, x.alice, s("later"), 7000, false).toJson();
    base::Json root = base::Json::object();
    root["type"] = type;
    // Upper-cased on purpose: the parser has to bring the address back to the form that the chat
    // key below already has.
    root["contacts"] = base::Json::array({app::Contact(x.bob.address().toUpper(), s("Bob")).toJson()});
    root["chats"] = base::Json::object();
    root["chats"][x.bob.address().toStdString()] = base::Json::array({message, oldFile, later});
    return base::dumpJson(root);
}

// Each value stands for one file that make can build. Data rows carry it as an int, and the test
// casts it back.
enum class Source
{
    oneByte,
    otherPhraseQvb,
    legacyInQvb,
    qvfToSelfNotZip,
    qvfFromBob,
    bareZip,
    contactsJson,
    brokenVaultZip,
};

// The import's stores and the rows and controls of a sheet.
struct ImportRig
{
    // Only a reference, so the fixture has to outlive the rig; the tests declare it first.
    BackupFixture& x;
    QStringList lines;
    std::unique_ptr<app::BackupImporter> importer;
    // Shared with the importer during a run, so the test can read the rows' final states
    // afterwards.
    std::shared_ptr<app::ImportSteps> steps = std::make_shared<app::ImportSteps>();
    // Read afresh at each poll, so a test may set it at any time before or during a run.
    bool cancelNow = false;
    // Keeps each value passed to setCancellable, in order. A successful import leaves exactly one
    // false; one cancelled before the merge leaves the list empty.
    QList<bool> cancellable;
    int redraws = 0;

    explicit ImportRig(BackupFixture& fixture) : x(fixture)
    {
        // The lambdas here and in start capture this, so the rig must stay alive and in place
        // until the import has finished.
        importer = std::make_unique<app::BackupImporter>(app::BackupImporter::Dependencies{
            .backups = *x.backups,
            .secureStore = *x.f.store,
            .flags = x.f.flags,
            .merge = x.mergeStores(),
            .progressOfTotal = [](std::int64_t done, std::int64_t total) -> QString {
                // A fixed form without units or locale: 3 of 10 gives "3/10".
                return QString::number(done) + u'/' + QString::number(total);
            },
            .log = [this](const QString& line) { lines << line; },
            .clock = x.f.clock,
        });
    }

    QFuture<app::BackupMergeResult> start(const QString& file, app::BackupKind kind)
    {
        // Kinds that need decrypting get that step before the run starts. The row count checked
        // later depends on it: three rows for a sealed backup, two for a zip or plain JSON.
        if (kind == app::BackupKind::sealed || kind == app::BackupKind::container) {
            steps->showDecrypt();
        }
        app::FileTaskControls controls;
        // A poll, not a signal: the importer learns of a cancel only when it calls this.
        controls.cancelled = [this]() { return cancelNow; };
        controls.changed = [this]() { ++redraws; };
        controls.setCancellable = [this](bool on) { cancellable << on; };
        return importer->run({.file = file, .kind = kind, .controls = controls, .steps = steps});
    }
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data". Fixtures are
// built inside the test bodies, so no stored state passes from one row to the next. Functions
// above "private slots" are helpers and are not run as tests.
class BackupImportTest : public QObject
{
    Q_OBJECT

    // Builds the file of a row in x's folder.
    QString make(BackupFixture& x, Source source)
    {
        // The unsealed content for the sources that get encrypted; the finished file gets a name
        // of its own beside it.
        const QString plain = x.path("plain");
        switch (source) {
        case Source::oneByte:
            // One byte is too short for the "PK" mark, so the file counts as legacy JSON and fails
            // only when it is parsed.
            writeFile(x.path("p.qvb"), "P");
            return x.path("p.qvb");
        case Source::otherPhraseQvb: {
            // Starts like a zip, but the import must stop at the key, before this content matters.
            writeFile(plain, "PK\x03\x04 not really");
            // A key derived from 64 bytes of 'z' instead of the profile's own seed, so the file
            // cannot be opened with the profile's backup key.
            const base::SecretBytes other = app::deriveBackupKeys(base::SecretBytes(QByteArray(64, 'z'))).backupKey();
            app::encryptQvc(other.view(), plain, s("b.zip"), x.path("other.qvb"), x.f.clock);
            return x.path("other.qvb");
        }
        case Source::legacyInQvb: {
            writeFile(plain, legacyJson(x));
            // The profile's own key, so this file opens without a question about its source.
            const base::SecretBytes key = x.backupKey();
            // Sealed by the independent implementation when it is there, else by ours.
            if (qvtest::peerAvailable()) {
                QProcess process;
                process.start(qvtest::systemPython(), {qvtest::dataPath(s("../peers/backup_peer.py")), s("run")});
                process.waitForStarted();
                // The request is a JSON list holding a single operation, written to the process's
                // standard input, with the key as hex text.
                process.write(base::dumpJson(base::Json::array({{{"op", "sealQvc"},
                                                                 {"key", key.toByteArray().toHex().toStdString()},
                                                                 {"source", plain.toStdString()},
                                                                 {"output", x.path("legacy.qvb").toStdString()},
                                                                 {"name", "backup.json"},
                                                                 {"createdAt", 1'650'000'000'000}}})));
                // Closing standard input tells the process that the request is complete; a reader
                // that waits for the end of its input would otherwise hang.
                process.closeWriteChannel();
                // The sealed file must be finished before its path is returned. The limit is two
                // minutes.
                process.waitForFinished(120'000);
            } else {
                app::encryptQvc(key.view(), plain, s("backup.json"), x.path("legacy.qvb"), x.f.clock);
            }
            return x.path("legacy.qvb");
        }
        case Source::qvfToSelfNotZip:
        case Source::qvfFromBob:
            // Both variants are addressed to alice and hold the same plain text, so both open and
            // then fail as "not a backup container". Only the sealing identity differs, and that
            // decides whether the source question is asked: no for alice, yes for bob.
            writeFile(plain, "just some text");
            app::encryptQvf(plain, s("notes.txt"), x.path("sealed.qvf"), {x.alice.address()},
                            source == Source::qvfFromBob ? x.bob : x.alice);
            return x.path("sealed.qvf");
        case Source::contactsJson:
            // Same content as the full backup under the other type, so the row expects bob and his
            // messages to arrive here as well.
            writeFile(x.path("contacts.json"), legacyJson(x, "quillvane_contacts"));
            return x.path("contacts.json");
        case Source::bareZip:
        case Source::brokenVaultZip: {
            // Another device of the same identity: its archive, without "meta.qv1e".
            BackupFixture other;
            // The message is the only thing this profile adds, which is why the rows expect
            // messages but no contacts.
            other.haveMessage();
            // Pending writes must land before files are removed and zipped. Otherwise the message
            // could be absent from the zip, or a late write could bring back the file deleted
            // next.
            qvtest::settle(other.archive->queue());
            const QString root = other.archive->root();
            QFile::remove(QDir(root).filePath(s("meta.qv1e")));
            if (source == Source::brokenVaultZip) {
                // Overwrites the vault's records with text that cannot be unsealed. The import is
                // still expected to succeed, bring in the messages and report the vault failure in
                // its result.
                writeFile(QDir(root).filePath(s(".storage/records.qv1e")), "not sealed at all");
            }
            // Written to x's folder, because the other profile's folder belongs to a fixture that
            // ends with this block.
            app::zipDirectorySync(root, x.path("bare.zip"));
            return x.path("bare.zip");
        }
        }
        // Each case above returns, so only a value outside the enum gets here.
        return {};
    }

private slots:
    void kindsAreRecognizedInOrder_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("kind");
        // No mark matches, so empty input falls back to the legacy kind, as do a lone "P" and JSON
        // text.
        QTest::newRow("empty") << QByteArray() << int(app::BackupKind::qv1);
        QTest::newRow("one P") << QByteArray("P") << int(app::BackupKind::qv1);
        // Two bytes are enough for a zip; nothing after them is needed.
        QTest::newRow("PK") << QByteArray("PK") << int(app::BackupKind::zip);
        // The escape ends before the "r", which is not a hex digit, so the byte after the mark is
        // 1.
        QTest::newRow("QVC1") << QByteArray("QVC1\x01rest") << int(app::BackupKind::sealed);
        QTest::newRow("QVF1") << QByteArray("QVF1\x01rest") << int(app::BackupKind::container);
        QTest::newRow("json") << QByteArray("{\"type\":1}") << int(app::BackupKind::qv1);
    }
    void kindsAreRecognizedInOrder()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, kind);
        qvtest::TempDir dir;
        const QString path = dir.write(s("f"), head);
        QCOMPARE(int(app::recognizeBackupKind(path)), kind);
        // The separate zip check must agree with the recognized kind on the same file: true for
        // "PK", false for the other rows.
        QCOMPARE(app::looksLikeArchiveZip(path), kind == int(app::BackupKind::zip));
    }

    void legacyBackupIsRead()
    {
        BackupFixture x;
        const app::Qv1Backup backup = app::parseQv1Backup(legacyJson(x));
        QCOMPARE(backup.contacts.size(), 1);
        QCOMPARE(backup.contacts[0].address(), x.bob.address()); // lower-cased
        QCOMPARE(backup.contacts[0].name(), s("Bob"));
        // The key equals the contact's lower-cased address, so the chat can be matched to its
        // contact.
        QCOMPARE(backup.chats.keys(), QStringList{x.bob.address()});
        // The old file message goes, its neighbours stay.
        const QList<app::ChatMessage> messages = backup.chats.value(x.bob.address());
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].text(), s("hi"));
        QCOMPARE(messages[1].text(), s("later"));
        // legacyJson writes no "settings" member, and absence must read as no value, not as empty
        // settings.
        QVERIFY(!backup.settings);
    }

    void legacyBackupFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        const QString notBackup = s("not a quillvane backup file");
        // The word "secret" is planted in the broken input so that the last check can prove the
        // error text does not quote the file.
        QTest::newRow("not json") << QByteArray("{\"type\": secret") << s("Invalid JSON in backup");
        QTest::newRow("list") << QByteArray("[]") << notBackup;
        // This row and the two after it cover the outer shape: a known type alone is not enough,
        // and "contacts" must be present and be a list.
        QTest::newRow("other type") << QByteArray(R"({"type":"notes","contacts":[]})") << notBackup;
        QTest::newRow("no contacts") << QByteArray(R"({"type":"quillvane_backup"})") << notBackup;
        QTest::newRow("contacts object") << QByteArray(R"({"type":"quillvane_backup","contacts":{}})") << notBackup;
        // An empty error column, here and in the next row, means that a FormatError is required
        // but its wording is left open.
        QTest::newRow("bad address")
            << QByteArray(R"({"type":"quillvane_backup","contacts":[{"name":"x","address":"qv1nope"}]})") << s("");
        QTest::newRow("bad chat key") << QByteArray(
                                             R"({"type":"quillvane_backup","contacts":[],"chats":{"nobody":[]}})")
                                      << s("");
    }
    void legacyBackupFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // Only FormatError counts as the expected failure; an exception of another type leaves the
        // slot and fails the test.
        try {
            (void)app::parseQv1Backup(json);
            QFAIL("parsed");
        } catch (const base::FormatError& e) {
            if (!error.isEmpty()) {
                QCOMPARE(e.toString(), error);
            }
            QVERIFY(!e.toString().contains(u"secret"));
        }
    }

    // Values of other types give nothing, not a failure.
    void legacyOptionalMembersOfOtherTypes()
    {
        // "contacts" stays a valid list because it is required. The wrong types are a list for
        // chats, an object for the vault, a number for the folders and a list for the settings.
        const app::Qv1Backup backup = app::parseQv1Backup(
            R"({"type":"quillvane_contacts","contacts":[],"chats":[1],"vault":{},"vaultFolders":3,"settings":[]})");
        QVERIFY(backup.chats.isEmpty());
        QVERIFY(backup.records.isEmpty());
        QVERIFY(backup.folders.isEmpty());
        QVERIFY(!backup.settings);
    }

    void importsByKind_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("asks");
        // Compared as a prefix, so a row may leave out the variable end of a message, as the one
        // for another phrase does after its colon.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("contacts");
        QTest::addColumn<bool>("messages");
        QTest::addColumn<bool>("vaultFailed");
        QTest::newRow("one byte") << int(Source::oneByte) << int(app::BackupKind::qv1) << true
                                  << s("NotBackupKind.notBackup: Invalid JSON in backup") << 0 << false << false;
        QTest::newRow("qvb of another phrase") << int(Source::otherPhraseQvb) << int(app::BackupKind::sealed) << false
                                               << s("NotBackupKind.wrongProfile: ") << 0 << false << false;
        QTest::newRow("legacy JSON inside a qvb")
            << int(Source::legacyInQvb) << int(app::BackupKind::sealed) << false << s("ok") << 1 << true << false;
        // Compare with the next row: the outcome is the same, but a container sealed by the
        // profile itself raises no question.
        QTest::newRow("qvf to self, no zip")
            << int(Source::qvfToSelfNotZip) << int(app::BackupKind::container) << false
            << s("NotBackupKind.notBackup: not a backup container") << 0 << false << false;
        QTest::newRow("qvf sealed by another")
            << int(Source::qvfFromBob) << int(app::BackupKind::container) << true
            << s("NotBackupKind.notBackup: not a backup container") << 0 << false << false;
        QTest::newRow("bare zip") << int(Source::bareZip) << int(app::BackupKind::zip) << true << s("ok") << 0 << true
                                  << false;
        QTest::newRow("contacts JSON") << int(Source::contactsJson) << int(app::BackupKind::qv1) << true << s("ok") << 1
                                       << true << false;
        QTest::newRow("vault records unreadable")
            << int(Source::brokenVaultZip) << int(app::BackupKind::zip) << true << s("ok") << 0 << true << true;
    }
    void importsByKind()
    {
        QFETCH(int, source);
        QFETCH(int, kind);
        QFETCH(bool, asks);
        QFETCH(QString, outcome);
        QFETCH(int, contacts);
        QFETCH(bool, messages);
        QFETCH(bool, vaultFailed);
        BackupFixture x;
        ImportRig rig(x);
        const QString file = make(x, Source(source));
        // Taken after make and before the run, so a difference later can only come from the import
        // or from another process using the same temp folder.
        const QStringList leftoversBefore = importLeftovers();

        const app::BackupKind found = await(rig.importer->recognize(file));
        QCOMPARE(int(found), kind);
        QCOMPARE(await(rig.importer->needsSourceQuestion(file, found)), asks);
        // Kept in a variable because outcomeOf gives only text; the merge result is read from this
        // future further down.
        QFuture<app::BackupMergeResult> run = rig.start(file, found);
        const QString got = outcomeOf(run);
        QVERIFY2(got.startsWith(outcome), qPrintable(got));
        QCOMPARE(importLeftovers(), leftoversBefore);
        // Failing rows expect 0 contacts and no messages, so these two checks also show that a
        // failed import merged nothing.
        QCOMPARE(await(x.f.store->loadContacts()).size(), contacts);
        QCOMPARE(await(x.chats->hasAnyMessages()), messages);
        if (outcome == u"ok") {
            const app::BackupMergeResult result = run.result();
            QVERIFY(result.changed);
            // An unreadable vault does not fail the run, so its error is looked for in the result.
            QCOMPARE(result.vaultReadError.has_value(), vaultFailed);
            // Cancelling is switched off once, for the merge, and never switched on again.
            QCOMPARE(rig.cancellable, QList<bool>{false});
            for (const auto& row : rig.steps->rows) {
                QCOMPARE(row->state, app::FileTaskState::done);
            }
            // A sealed file has the decrypt row added by start, which makes three; the other
            // successful kinds have two.
            QCOMPARE(rig.steps->rows.size(), found == app::BackupKind::sealed ? std::size_t(3) : std::size_t(2));
            // An exact 0 ms holds only if the fixture's clock stands still during the merge, so a
            // running clock would break this check.
            QVERIFY(rig.lines.contains(s("[importBackup] merge: 0 ms")));
        }
    }

    void cancelledBeforeTheMerge_data()
    {
        QTest::addColumn<int>("source");
        // A sealed file meets the cancel while being decrypted, a bare zip while being unpacked;
        // both come before anything is stored.
        QTest::newRow("during decrypt") << int(Source::legacyInQvb);
        QTest::newRow("during unpack") << int(Source::bareZip);
    }
    void cancelledBeforeTheMerge()
    {
        QFETCH(int, source);
        BackupFixture x;
        ImportRig rig(x);
        const QString file = make(x, Source(source));
        const QStringList leftoversBefore = importLeftovers();
        const app::BackupKind kind = await(rig.importer->recognize(file));
        // Set only after the kind is recognized, so the first poll inside the run already sees the
        // cancel.
        rig.cancelNow = true;
        QCOMPARE(outcomeOf(rig.start(file, kind)), s("cancelled"));
        // A cancelled run has to clear its working folder just as a finished one does.
        QCOMPARE(importLeftovers(), leftoversBefore);
        QVERIFY(await(x.f.store->loadContacts()).isEmpty());
        QVERIFY(!await(x.chats->hasAnyMessages()));
        QVERIFY(rig.cancellable.isEmpty()); // the merge never started
    }

    void settingsApplyOnlyAcceptedValues_data()
    {
        QTest::addColumn<QByteArray>("settings");
        // This and the columns below hold the state expected afterwards. The test starts from
        // relock 60, threshold 3, 2 failed attempts and the name "Old name", so an expected 60 or
        // 3 means that the value was not taken over.
        QTest::addColumn<std::int64_t>("relock");
        QTest::addColumn<std::int64_t>("threshold");
        QTest::addColumn<std::int64_t>("failed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("theme");
        // A relock of 10 is taken but reads back as 30. The missing name clears the old one, and
        // the missing locale is passed on as no value, shown as "system". The theme setter is not
        // called, so its column stays empty.
        QTest::newRow("relock 10 reads as 30, no locale, no name")
            << QByteArray(R"({"relockSeconds":10})") << std::int64_t{30} << std::int64_t{3} << std::int64_t{2} << s("")
            << s("system") << s("");
        // 45, "de" and "pink" are refused one by one: relock stays 60 and the two display strings
        // stay empty. The valid name in the same object still gets through.
        QTest::newRow("relock 45 stays")
            << QByteArray(R"({"relockSeconds":45,"locale":"de","displayName":"Ann","themeMode":"pink"})")
            << std::int64_t{60} << std::int64_t{3} << std::int64_t{2} << s("Ann") << s("") << s("");
        // Going from 3 to 5 also takes the failed count from 2 to 0. A null name clears the old
        // one, just as a missing one does.
        QTest::newRow("wipe threshold 5 resets the count")
            << QByteArray(R"({"pinWipeThreshold":5,"locale":"fa","themeMode":"dark","displayName":null})")
            << std::int64_t{60} << std::int64_t{5} << std::int64_t{0} << s("") << s("fa") << s("dark");
        // 4 is refused, so the threshold stays 3 and the 2 failed attempts are kept. A null locale
        // is passed on as "system".
        QTest::newRow("threshold 4 stays") << QByteArray(R"({"pinWipeThreshold":4,"locale":null})") << std::int64_t{60}
                                           << std::int64_t{3} << std::int64_t{2} << s("") << s("system") << s("");
    }
    void settingsApplyOnlyAcceptedValues()
    {
        QFETCH(QByteArray, settings);
        QFETCH(std::int64_t, relock);
        QFETCH(std::int64_t, threshold);
        QFETCH(std::int64_t, failed);
        QFETCH(QString, name);
        QFETCH(QString, locale);
        QFETCH(QString, theme);
        qvtest::StateFixture f;
        f.flags.setRelockSeconds(60);
        f.flags.setPinFailedCount(2);
        f.flags.setPinWipeThreshold(3);
        f.flags.setDisplayName(s("Old name"));
        // Both strings start empty, so a setter that is never called can be told from a locale
        // setter called with no value, which stores "system".
        QString gotLocale;
        QString gotTheme;
        const app::DisplaySettingsTarget display{
            .setThemeMode = [&gotTheme](const QString& key) { gotTheme = key; },
            .setLocaleCode =
                [&gotLocale](const std::optional<QString>& code) { gotLocale = code.value_or(s("system")); },
        };
        // Read after the starting values are set, because only the change made by the import
        // should be measured.
        const std::int64_t revision = f.flags.flagsRevision().value();
        app::applyBackupSettings(f.flags, base::parseJson(settings, s("settings")), display);
        QCOMPARE(f.flags.relockSeconds(), relock);
        QCOMPARE(f.flags.pinWipeThreshold(), threshold);
        QCOMPARE(f.flags.pinFailedCount(), failed);
        QCOMPARE(f.flags.displayName().value_or(QString()), name);
        QCOMPARE(gotLocale, locale);
        QCOMPARE(gotTheme, theme);
        // The revision goes up by exactly one for the whole object, however many settings changed.
        QCOMPARE(f.flags.flagsRevision().value(), revision + 1);
    }

    // Without a settings scope the theme and the language stay; the rest applies.
    void settingsWithoutAScope()
    {
        qvtest::StateFixture f;
        // The null locale would have set "system" if there were a target; with none, only the name
        // is applied.
        app::applyBackupSettings(f.flags, base::parseJson(R"({"displayName":"Ann","locale":null})", s("settings")),
                                 std::nullopt);
        QCOMPARE(f.flags.displayName(), std::optional<QString>(s("Ann")));
    }

    // Folders of an earlier run go; this run's and other names stay.
    void leftoverWorkingFoldersAreRemoved()
    {
        qvtest::TempDir dir;
        const QStringList ours = {s("qv_importAb12Cd"), s("qv_exportZz9"), s("qv_cloud_sync_x1"),
                                  s("qv_cloud_restore_y2")};
        for (const QString& name : ours) {
            // Each folder gets a file, so the clean-up has to remove folders that are not empty.
            writeFile(dir.filePath(name + s("/backup.zip")), "PK secret");
        }
        // Two entries that must survive: a folder whose name only shares the "qv_" start, and a
        // file whose name begins like a working folder's.
        QDir(dir.path()).mkdir(s("qv_preview"));
        writeFile(dir.filePath(s("qv_import.txt")), "a file, not a folder");

        // The cutoff is an hour ago and the folders were just made, so none is old enough: the
        // four working folders and "qv_preview" make 5.
        await(app::removeLeftoverWorkingFolders(QDateTime::currentDateTimeUtc().addSecs(-3600), dir.path()));
        QCOMPARE(QDir(dir.path()).entryList({s("qv_*")}, QDir::Dirs | QDir::NoDotAndDotDot).size(), 5);

        // With the cutoff an hour ahead the same folders count as old and go. Moving the cutoff
        // spares the test from changing folder times.
        await(app::removeLeftoverWorkingFolders(QDateTime::currentDateTimeUtc().addSecs(3600), dir.path()));
        // Lists files as well as folders; QDir sorts by name by default, which fixes the order of
        // the expected list.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{s("qv_import.txt"), s("qv_preview")}));
    }
};

// The class is defined in this source file and not in a header, so its moc output has to be
// included below it.
QV_TEST_CLASS(BackupImportTest)
#include "backup_import_test.moc"
