/*
 * Exercises the preview cache on a real temporary folder by following an entry through its life.
 * prepareDest creates the folder and returns a path, the test writes the file there, retain
 * registers it under a key, and release counts down until the file is deleted. Image bytes held in
 * memory live apart from the file and stay until clearSession. Each test makes its own folder and
 * cache, so no references carry over.
 */
#include "app/services/media_preview_cache.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

// Returns the permission bits without the file type, or -1 when stat fails, so a missing path
// cannot equal an expected mode.
int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

// The folder must exist already, as opening a file does not create it; call prepareDest first.
// resize sets the length without a buffer, which keeps the 40 MiB row cheap. qFatal ends the whole
// run, so no test goes on with a file that is not there.
void writeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

} // namespace

class MediaPreviewCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void lastReleaseDeletesTheFileAndItsEmptyFolder()
    {
        qvtest::TempDir tmp;
        app::MediaPreviewCache cache(tmp.path());
        const QString file = cache.prepareDest(QStringLiteral("photo.jpg"), QStringLiteral("1700-5"));
        QCOMPARE(file, tmp.filePath(QStringLiteral("qv_preview/1700-5/photo.jpg")));
        QCOMPARE(modeOf(cache.rootDir()), 0700);
        QCOMPARE(modeOf(QFileInfo(file).absolutePath()), 0700);
        writeFile(file, 10);

        QCOMPARE(cache.retain(file, QStringLiteral("1700-5")), file);
        // A second reference under the same key: the first release below must leave file and entry
        // alone, and the second one deletes them.
        cache.retain(file, QStringLiteral("1700-5"));
        cache.release(QStringLiteral("1700-5"));
        QVERIFY(QFile::exists(file));
        QCOMPARE(cache.cachedFile(QStringLiteral("1700-5")), std::optional<QString>(file));

        cache.release(QStringLiteral("1700-5"));
        QVERIFY(!QFile::exists(file));
        // The sub-folder was made for this one file, so it goes once it is empty.
        QVERIFY(!QDir(QFileInfo(file).absolutePath()).exists());
        QCOMPARE(cache.cachedFile(QStringLiteral("1700-5")), std::nullopt);

        cache.release(QStringLiteral("never")); // nothing registered: nothing happens
        QCOMPARE(cache.referenceCount(QStringLiteral("never")), 0);
    }

    // A name from a sealed file never leaves its sub-folder of the preview root.
    void namesFromOutsideStayInsideTheRoot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subFolder");
        QTest::addColumn<QString>("expected");
        // Just the last part of the name survives, so "../../etc/passwd" becomes "passwd" inside
        // m1.
        QTest::newRow("parent in name") << QStringLiteral("../../etc/passwd") << QStringLiteral("m1")
                                        << QStringLiteral("qv_preview/m1/passwd");
        // A sub-folder of ".." would climb out of the root, so the fixed name "file" takes its
        // place.
        QTest::newRow("parent as sub-folder")
            << QStringLiteral("a.png") << QStringLiteral("..") << QStringLiteral("qv_preview/file/a.png");
        // Backslashes separate path parts too: the name shrinks to "x.mp4", and the sub-folder
        // ends in "..", which again gives "file".
        QTest::newRow("backslashes") << QStringLiteral("..\\..\\x.mp4") << QStringLiteral("m\\..\\..")
                                     << QStringLiteral("qv_preview/file/x.mp4");
        QTest::newRow("empty name") << QString() << QStringLiteral("m2") << QStringLiteral("qv_preview/m2/file");
    }
    void namesFromOutsideStayInsideTheRoot()
    {
        QFETCH(QString, name);
        QFETCH(QString, subFolder);
        QFETCH(QString, expected);
        qvtest::TempDir tmp;
        app::MediaPreviewCache cache(tmp.path());
        const QString file = cache.prepareDest(name, subFolder);
        QCOMPARE(file, tmp.filePath(expected));
        writeFile(file, 3);
        // The lookup gets the raw name and sub-folder and must clean them just as prepareDest did,
        // or it would miss the file written above.
        QCOMPARE(cache.existingOnDisk(std::nullopt, name, subFolder), std::optional<QString>(file));
    }

    void existingOnDiskChecksTheSize()
    {
        qvtest::TempDir tmp;
        app::MediaPreviewCache cache(tmp.path());
        QCOMPARE(cache.existingOnDisk(std::nullopt, QStringLiteral("v.mp4"), QStringLiteral("m")), std::nullopt);
        const QString file = cache.prepareDest(QStringLiteral("v.mp4"), QStringLiteral("m"));
        writeFile(file, 100);
        // A given size must equal the length on disk: 100 finds the file and 99 does not. With
        // nullopt, as in the test above, the file's presence is enough.
        QCOMPARE(cache.existingOnDisk(100, QStringLiteral("v.mp4"), QStringLiteral("m")), std::optional<QString>(file));
        QCOMPARE(cache.existingOnDisk(99, QStringLiteral("v.mp4"), QStringLiteral("m")), std::nullopt);
    }

    void imageBytesAreKeptWithinTheirBounds_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        QTest::newRow("empty") << qint64(0) << false;
        QTest::newRow("one byte") << qint64(1) << true;
        // The upper bound is inclusive: 40 × 1024 × 1024 = 41,943,040 bytes are kept, and one more
        // is refused.
        QTest::newRow("40 MiB") << qint64(41'943'040) << true;
        QTest::newRow("one byte more") << qint64(41'943'041) << false;
    }
    void imageBytesAreKeptWithinTheirBounds()
    {
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        qvtest::TempDir tmp;
        app::MediaPreviewCache cache(tmp.path());
        const QString file = cache.prepareDest(QStringLiteral("i.png"), QStringLiteral("m"));
        writeFile(file, size);
        // Passing true makes the file's content available through imageBytes as well.
        cache.retain(file, QStringLiteral("m"), true);
        QCOMPARE(cache.imageBytes(QStringLiteral("m")).has_value(), kept);
        if (kept) {
            QCOMPARE(cache.imageBytes(QStringLiteral("m"))->size(), size);
        }
        // Bytes outside the bounds do not make retain fail; the reference counts either way.
        QCOMPARE(cache.referenceCount(QStringLiteral("m")), 1);
    }

    void droppingTheFileKeepsTheBytesUntilTheSessionIsCleared()
    {
        qvtest::TempDir tmp;
        app::MediaPreviewCache cache(tmp.path());
        const QString file = cache.prepareDest(QStringLiteral("i.png"), QStringLiteral("m"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The hex escape ends at P, which is no hex digit, so four bytes are written.
        f.write("\x89PNG");
        // Closing writes out the buffered bytes, so the cache finds the full content on disk.
        f.close();
        cache.retain(file, QStringLiteral("m"), true);
        cache.dropFileKeepImageBytes(QStringLiteral("m"));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(cache.imageBytes(QStringLiteral("m")), std::optional<QByteArray>(QByteArray("\x89PNG")));
        // Gives back the only reference. The bytes outlive both this and the deleted file.
        cache.release(QStringLiteral("m"));
        QVERIFY(cache.imageBytes(QStringLiteral("m")).has_value());

        cache.clearSession();
        QCOMPARE(cache.imageBytes(QStringLiteral("m")), std::nullopt);
    }

    void clearingRemovesBothFoldersAndToleratesTheirAbsence()
    {
        qvtest::TempDir tmp;
        app::MediaPreviewCache cache(tmp.path());
        cache.clearSession(); // nothing there yet
        const QString file = cache.prepareDest(QStringLiteral("a.mp3"), QStringLiteral("m"));
        writeFile(file, 5);
        cache.retain(file, QStringLiteral("m"));
        // This second folder lies beside the preview root and is not made by the calls above, yet
        // clearSession must remove it with its content.
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("qv_ipc_out/x"))));
        // A neighbour in the same temporary folder, which shows that clearing is limited to the
        // two named folders.
        const QString kept = tmp.write(QStringLiteral("other.txt"), "keep");

        cache.clearSession();
        QVERIFY(!QDir(cache.rootDir()).exists());
        QVERIFY(!QDir(tmp.filePath(QStringLiteral("qv_ipc_out"))).exists());
        QVERIFY(QFile::exists(kept));
        QCOMPARE(cache.cachedFile(QStringLiteral("m")), std::nullopt);
        // Clearing also drops the reference that was never released, so the key starts again from
        // zero.
        QCOMPARE(cache.referenceCount(QStringLiteral("m")), 0);
    }
};

QV_TEST_CLASS(MediaPreviewCacheTest)
#include "media_preview_cache_test.moc"
