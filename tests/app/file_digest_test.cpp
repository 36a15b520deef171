#include "app/services/file_digest.h"

#include "base/errors.h"
#include "tests/support/await_future.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

namespace {

// Bytes that differ from chunk to chunk, so that a chunk read twice or skipped shows.
QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The digest as an independent implementation computes it.
QString pythonDigest(const QString& path)
{
    QProcess python;
    python.start(qvtest::systemPython(),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())"),
                  path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qFatal("python digest failed");
    }
    return QString::fromLatin1(python.readAllStandardOutput().trimmed());
}

} // namespace

class FileDigestTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheStandardDigest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("one chunk exactly") << app::kFileDigestChunkBytes;
        QTest::newRow("one chunk and one byte") << app::kFileDigestChunkBytes + 1;
        QTest::newRow("a few MiB, ragged end") << qint64(3 * 1024 * 1024 + 17);
    }
    void matchesTheStandardDigest()
    {
        QFETCH(qint64, size);
        qvtest::TempDir dir;
        const QString path = dir.write(QStringLiteral("f.bin"), patterned(size));
        const QString digest = qvtest::await(app::fileSha256(path));
        QCOMPARE(digest, pythonDigest(path));
        QCOMPARE(digest.size(), 64);
        QCOMPARE(digest, digest.toLower());
    }

    void unreadableFilesFailWithoutADigest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("absent.bin");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }
    void unreadableFilesFailWithoutADigest()
    {
        QFETCH(QString, name);
        qvtest::TempDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QFuture<QString> digest = app::fileSha256(dir.filePath(name));
        try {
            (void)qvtest::await(digest);
            QFAIL("a digest came back");
        } catch (const base::FileSystemError&) {
        }
        QCOMPARE(digest.resultCount(), 0);
    }

    // A stream that never ends stops at the next chunk once the caller cancels.
    void cancellingStopsBetweenChunks()
    {
        qvtest::TempDir dir;
        const QString fifo = dir.filePath(QStringLiteral("stream"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFuture<QString> digest = app::fileSha256(fifo);
        QFile writer(fifo);
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered)); // meets the worker's open
        // A worker that already stopped closes its end: the write then fails instead of ending the test.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        const QByteArray chunk = patterned(app::kFileDigestChunkBytes);
        QCOMPARE(writer.write(chunk), chunk.size());
        digest.cancel();
        (void)writer.write(chunk); // wakes a read that waits for data

        // No more is written: a worker that kept reading would wait here for ever.
        QDeadlineTimer deadline(20000);
        while (!digest.isFinished() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const bool finished = digest.isFinished();
        writer.close(); // lets a worker that ignored the cancellation end
        std::signal(SIGPIPE, previous);
        QVERIFY2(finished, "the worker kept reading after the cancellation");
        QVERIFY(digest.isCanceled());
        QCOMPARE(digest.resultCount(), 0);
    }
};

QV_TEST_CLASS(FileDigestTest)
#include "file_digest_test.moc"
