/*
 * Checks the file helpers: making received names fit for use, the private temporary folder,
 * copying and moving files, and opening links or paths. Copy and move are tested twice over, once
 * through the public functions on real files and once through the detail versions, which take the
 * system step as an argument so that a refusal can be staged. What the helpers report goes through
 * a log callback into Logged, and an empty log is the sign that the direct way worked. File tests
 * make their own TempDir, so they do not see each other's files.
 */
#include "mosswick/src/files/file_helpers.h"
#include "tests/mosswick_files/files_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <stdexcept>

namespace {

// Collects what a helper logs, so a test can tell which way a copy or move took.
struct Logged
{
    QStringList lines;
    // The callback holds a pointer to this object, so the object must stay in place and outlive
    // the call that receives it.
    mosswick::FileLog log()
    {
        return [this](const QString& text) { lines << text; };
    }
};

// Stands in for the one-step copy and refuses with the error type that leads to copying in blocks.
// Its text must reappear at the end of the log line.
void failingOneStep(const QString&, const QString&)
{
    throw base::FileSystemError(QStringLiteral("Invalid cross-device link"));
}

// Lists files whose names contain ".tmp.". Hidden is asked for because entryList() otherwise
// leaves out names that start with a dot.
QStringList temporaryLeftovers(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp."));
}

} // namespace

class FileHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other tests and points QStandardPaths to test locations, so the
    // temporary folder below the cache is not made in the user's real one.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void safeBaseName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("report 2024.pdf") << QStringLiteral("report 2024.pdf");
        // Everything up to the last separator goes. Backslashes count as separators on every
        // system, as the next two rows show, so "a\\b/c\\d.txt" ends up as "d.txt".
        QTest::newRow("climbing path") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
        QTest::newRow("windows path") << QStringLiteral("C:\\Users\\x\\photo.jpg") << QStringLiteral("photo.jpg");
        QTest::newRow("mixed separators") << QStringLiteral("a\\b/c\\d.txt") << QStringLiteral("d.txt");
        // Names with nothing usable left fall back to "file": "..", a path that ends in a
        // separator and the empty string all get there, so the result is never empty.
        QTest::newRow("parent only") << QStringLiteral("..") << QStringLiteral("file");
        QTest::newRow("folder only") << QStringLiteral("dir/") << QStringLiteral("file");
        QTest::newRow("empty") << QString() << QStringLiteral("file");
        // Control characters are taken out, not replaced, so the letters around them close up. The
        // dot after \x01 ends the hex escape.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01.txt") << QStringLiteral("abc.txt");
        // U+202E makes the text after it display from right to left, so this name would look like
        // "invoiceexe.pdf" while really ending in ".exe". Dropping the character shows the true
        // ending.
        QTest::newRow("direction override") << QStringLiteral("invoice\u202Efdp.exe")
                                            << QStringLiteral("invoicefdp.exe");
        QTest::newRow("blanks around") << QStringLiteral("  name.txt  ") << QStringLiteral("name.txt");
        QTest::newRow("non-Latin") << QStringLiteral("фото.png") << QStringLiteral("фото.png");
    }
    void safeBaseName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(mosswick::safeBaseName(name), expected);
    }

    void safeBaseNameKeepsLongNamesWithinBoundsAndTheirExtension()
    {
        // The letter takes two bytes in UTF-8, so this name has 604 bytes. The limit of 240 is
        // counted in bytes, not characters, and the shortening has to come out of the part before
        // the extension.
        const QString longName = QString(300, QChar(0x0444)) + QStringLiteral(".pdf");
        const QString safe = mosswick::safeBaseName(longName);
        QVERIFY(safe.toUtf8().size() <= 240);
        QVERIFY(safe.endsWith(QStringLiteral(".pdf")));
        QVERIFY(safe.startsWith(QChar(0x0444)));
    }

    // The temporary folder is the user's own (0700), never the shared one, and
    // names cannot lead out of it.
    void temporaryFolderIsPrivate()
    {
        const QString dir = mosswick::appTempDir();
        QCOMPARE(qvtest::modeOf(dir), 0700);
        QVERIFY(QDir(dir).absolutePath() != QDir(QDir::tempPath()).absolutePath());
        QVERIFY(dir.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));

        // Only makes up a path: no file exists afterwards. Folders in the given name are dropped,
        // so the second call stays inside the temporary folder as well.
        const QString file = mosswick::appTempFile(QStringLiteral("a.txt"));
        QCOMPARE(file, QDir(dir).filePath(QStringLiteral("a.txt")));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(mosswick::appTempFile(QStringLiteral("../../escape.txt")),
                 QDir(dir).filePath(QStringLiteral("escape.txt")));

        // Two calls with one prefix must give two folders, so that jobs running side by side do
        // not share files. They exist on return, and the caller has to remove them.
        const QString work = mosswick::createAppTempDir(QStringLiteral("qv-backup-"));
        const QString other = mosswick::createAppTempDir(QStringLiteral("qv-backup-"));
        QVERIFY(work != other);
        QCOMPARE(QFileInfo(work).absolutePath(), dir);
        QVERIFY(QFileInfo(work).fileName().startsWith(QStringLiteral("qv-backup-")));
        QCOMPARE(qvtest::modeOf(work), 0700);
        QDir(work).removeRecursively();
        QDir(other).removeRecursively();
    }

    void copyReplacesTheTargetAndKeepsItPrivate()
    {
        qvtest::TempDir dir;
        // The odd 7 bytes keep the size from being a round number, so a copy that loses its tail
        // would be noticed.
        const QString source = dir.write(QStringLiteral("source.bin"), QByteArray(3 * 1024 * 1024 + 7, 'q'));
        const QString target = dir.write(QStringLiteral("target.bin"), "old");
        Logged logged;
        QCOMPARE(mosswick::copyFileTo(source, target, logged.log()), target);
        QCOMPARE(qvtest::contentOf(target), qvtest::contentOf(source));
        // The copy is readable and writable by the owner alone, also where it replaces a file that
        // was there before.
        QCOMPARE(qvtest::modeOf(target), 0600);
        // No line was logged, so the copy was done in one step.
        QVERIFY(logged.lines.isEmpty());
        QVERIFY(temporaryLeftovers(dir.path()).isEmpty());
    }

    // A refused one-step copy is reported and done in blocks, also for an empty source.
    void refusedOneStepCopyFallsBackToBlocks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // The sizes surround the block boundary: nothing at all, a single block that is not quite
        // full, and two full blocks followed by a short third.
        QTest::newRow("one byte short of a block") << QByteArray(mosswick::kCopyBlockBytes - 1, 'a');
        QTest::newRow("two blocks and a bit") << QByteArray(2 * mosswick::kCopyBlockBytes + 3, 'b');
    }
    void refusedOneStepCopyFallsBackToBlocks()
    {
        QFETCH(QByteArray, content);
        qvtest::TempDir dir;
        const QString source = dir.write(QStringLiteral("source"), content);
        const QString target = dir.filePath(QStringLiteral("target"));
        Logged logged;
        mosswick::detail::copyFileTo(source, target, logged.log(), failingOneStep);
        QCOMPARE(qvtest::contentOf(target), content);
        // Exactly one line, made of the fixed prefix and the text of the refusal, so the reason
        // for the slower way is kept.
        QCOMPARE(logged.lines,
                 QStringList({mosswick::kCopyByBlocksLog + QStringLiteral("Invalid cross-device link")}));
        QVERIFY(temporaryLeftovers(dir.path()).isEmpty());
    }

    // Only a base::FileSystemError leads to the block copy. Any other exception goes through to
    // the caller, and the empty log shows that no fallback was begun.
    void otherFailuresOfTheOneStepCopyPassOn()
    {
        qvtest::TempDir dir;
        const QString source = dir.write(QStringLiteral("source"), "data");
        Logged logged;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 mosswick::detail::copyFileTo(source, dir.filePath(QStringLiteral("t")), logged.log(),
                                                              [](const QString&, const QString&) {
                                                                  throw std::runtime_error("programming error");
                                                              }));
        QVERIFY(logged.lines.isEmpty());
    }

    // A block copy that fails midway leaves no file behind and the old target as it was.
    void failedBlockCopyLeavesTheOldTarget()
    {
        qvtest::TempDir dir;
        const QString target = dir.write(QStringLiteral("target"), "the old content");
        qvtest::FailingReadDevice source(mosswick::kCopyBlockBytes + 10);
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, mosswick::detail::copyBlocks(source, target));
        QCOMPARE(qvtest::contentOf(target), QByteArray("the old content"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("target")}));

        // With the source absent, copying in blocks cannot help either, so the caller gets the
        // error and the old target stays. No log is given here, and the error must still be a
        // FileSystemError.
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError,
                                 mosswick::copyFileTo(dir.filePath(QStringLiteral("absent")), target, {}));
        QCOMPARE(qvtest::contentOf(target), QByteArray("the old content"));
    }

    void moveRenamesOnOneFileSystem()
    {
        qvtest::TempDir dir;
        const QString source = dir.write(QStringLiteral("a"), "moved");
        const QString target = dir.filePath(QStringLiteral("sub/b"));
        // A rename does not create missing folders, so the target's folder has to exist first.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sub"))));
        Logged logged;
        QCOMPARE(mosswick::moveFileTo(source, target, logged.log()), target);
        QCOMPARE(qvtest::contentOf(target), QByteArray("moved"));
        QVERIFY(!QFileInfo::exists(source));
        // An empty log means a plain rename; the way by copy and delete would have left a line.
        QVERIFY(logged.lines.isEmpty());
    }

    // Only EXDEV (another file system) turns a move into a copy and a delete; on
    // Linux 17 is EEXIST, which must never make a copy over the target.
    void onlyAnotherFileSystemMakesAMoveACopy_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<bool>("copies");
        QTest::newRow("EXDEV") << EXDEV << true;
        QTest::newRow("EEXIST (17)") << EEXIST << false;
        QTest::newRow("ENOTEMPTY") << ENOTEMPTY << false;
        QTest::newRow("EBUSY") << EBUSY << false;
        QTest::newRow("EACCES") << EACCES << false;
    }
    void onlyAnotherFileSystemMakesAMoveACopy()
    {
        QFETCH(int, refusal);
        QFETCH(bool, copies);
        qvtest::TempDir dir;
        const QString source = dir.write(QStringLiteral("source"), "new");
        const QString target = dir.write(QStringLiteral("target"), "existing");
        Logged logged;
        // The rename step reports by returning an errno value, unlike the copy step, which throws.
        // The stub refuses each time with the code of the row.
        auto refuse = [refusal](const QString&, const QString&) { return refusal; };
        if (copies) {
            // The rename is staged, but the copy is the real one. The target existed before and is
            // replaced, and the source is gone only because the move deletes it after copying.
            mosswick::detail::moveFileTo(source, target, logged.log(), refuse, mosswick::detail::oneStepCopy);
            QCOMPARE(qvtest::contentOf(target), QByteArray("new"));
            QVERIFY(!QFileInfo::exists(source));
            // One line for the change from move to copy and no second one, so the copy itself
            // needed no blocks.
            QCOMPARE(logged.lines.size(), 1);
            QVERIFY(logged.lines.first().startsWith(mosswick::kMoveByCopyLog));
        } else {
            QVERIFY_THROWS_EXCEPTION(base::FileSystemError,
                                     mosswick::detail::moveFileTo(source, target, logged.log(), refuse,
                                                                  mosswick::detail::oneStepCopy));
            // After a refusal both files are as they were: nothing was copied over the target and
            // the source was not deleted.
            QCOMPARE(qvtest::contentOf(target), QByteArray("existing"));
            QCOMPARE(qvtest::contentOf(source), QByteArray("new"));
            QVERIFY(logged.lines.isEmpty());
        }
    }

    void linksAndPathsOpenAsTheyShould_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("https link") << QStringLiteral("https://example.org/a?b=c")
                                    << QUrl(QStringLiteral("https://example.org/a?b=c"));
        // A scheme does not need "//" after it; this row and the mail address are still taken as
        // links.
        QTest::newRow("settings link") << QStringLiteral("ms-settings:privacy-microphone")
                                       << QUrl(QStringLiteral("ms-settings:privacy-microphone"));
        QTest::newRow("mailto") << QStringLiteral("mailto:a@example.org")
                                << QUrl(QStringLiteral("mailto:a@example.org"));
        // The blank shows why paths go through fromLocalFile(), which also adds the file scheme
        // that a bare path lacks.
        QTest::newRow("absolute path") << QStringLiteral("/home/u/a b.txt")
                                       << QUrl::fromLocalFile(QStringLiteral("/home/u/a b.txt"));
        // Read as a URL, "C:/x/y.txt" would have the scheme "c", so a single letter before the
        // colon must be taken as a drive.
        QTest::newRow("drive letter is no scheme") << QStringLiteral("C:/x/y.txt")
                                                   << QUrl::fromLocalFile(QStringLiteral("C:/x/y.txt"));
    }
    void linksAndPathsOpenAsTheyShould()
    {
        QFETCH(QString, target);
        QFETCH(QUrl, expected);
        QCOMPARE(mosswick::detail::systemOpenUrl(target), expected);
    }

    void openingWithoutADesktopReportsFailure()
    {
        // Failure comes back as a status the caller can check, not as an exception.
        QCOMPARE(mosswick::openFileWithSystem(QStringLiteral("/nonexistent")).status, mosswick::OpenFileStatus::failed);
    }
};

QV_TEST_CLASS(FileHelpersTest)
#include "file_helpers_test.moc"
