/*
 * Checks the sink that buffers log entries, writes them in batches to one file and reads the end
 * of that file back at the next start. The fixture supplies the clock and the timers, so the batch
 * delay passes when a test advances the timers. batchCount() tells that a batch has been handed
 * over; the file itself is compared after waiting on a future such as flush(). Replay tests put a
 * prepared file in place before the sink is made, with sizes chosen to lie exactly on a limit or
 * one byte past it.
 */
#include "tallowby/src/log_file_sink.h"

#include "tests/support/test_main.h"
#include "tests/tallowby/log_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;
using tallowby::AppLogLevel;
using tallowby::LogEntry;
using tallowby::LogFileSink;

namespace {

// Time and level with their tabs; a tag, a tab and the text have to follow to make a complete
// line.
constexpr auto kStamp = "2024-01-01T00:00:00.000Z\tinfo\t";

// A log file of exactly `total` bytes in lines of `lineBytes` (LF included),
// tagged n0, n1, ...; the first line takes the remainder.
QByteArray logFileOf(qint64 total, int lineBytes)
{
    const qint64 count = total / lineBytes;
    // For 1,048,577 bytes in lines of 2,048 this gives 512 lines and 1 byte over, so the first
    // line is 2,049 bytes long.
    const qint64 extra = total % lineBytes;
    QByteArray out;
    out.reserve(total);
    for (qint64 i = 0; i < count; ++i) {
        // kStamp is a plain pointer, so the QByteArray next to it is what makes + join text.
        QByteArray line = kStamp + QByteArray("n") + QByteArray::number(i) + '\t';
        const qint64 size = lineBytes + (i == 0 ? extra : 0);
        // Fills up with x and leaves one byte for the line feed. With 100 bytes per line, n0 has a
        // head of 33 bytes and gets 66 x. lineBytes must be larger than the head, or the total
        // comes out too long.
        line += QByteArray(size - 1 - line.size(), 'x');
        out += line + '\n';
    }
    return out;
}

// Collects what is written to stderr while it lives.
class StderrCapture final
{
public:
    // Redirects the descriptor itself, not just the C stream, so output written past stdio is
    // caught too. The first flush sends older text to the real stderr.
    explicit StderrCapture(const QString& path) : _path(path)
    {
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
        ::dup2(::fileno(file), STDERR_FILENO);
        // Descriptor 2 is now a duplicate of this file's and keeps it open after the close.
        std::fclose(file);
    }
    ~StderrCapture() { restore(); }
    // Puts stderr back before reading, so that buffered text is in the file and later output no
    // longer goes there.
    QByteArray finish()
    {
        restore();
        QFile file(_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (_saved >= 0) {
            // Flushed while the descriptor still points at the file; afterwards the text would
            // land on the real stderr.
            std::fflush(stderr);
            ::dup2(_saved, STDERR_FILENO);
            ::close(_saved);
            // Marks the work as done, so the destructor does nothing after finish() and the saved
            // descriptor is closed once.
            _saved = -1;
        }
    }
    QString _path;
    int _saved = -1;
};

} // namespace

class LogFileSinkTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::LogFixture> _fixture;

    QString logPath() const { return _fixture->logPath(); }
    qvtest::TempDir& dir() { return _fixture->dir(); }

    // Without an argument the fixture's own folder is used. An empty std::function tests as false,
    // which is how the default is recognised.
    std::unique_ptr<LogFileSink> makeSink(tallowby::DirectoryProvider folder = {})
    {
        tallowby::LogFileSinkOptions options = _fixture->sinkOptions();
        if (folder) {
            options.directoryProvider = std::move(folder);
        }
        return std::make_unique<LogFileSink>(std::move(options));
    }

    // Stamped with the fixture's time and marked as UTC, so lines do not depend on the machine's
    // time zone.
    LogEntry entry(AppLogLevel level, const QString& message) const
    {
        return LogEntry(_fixture->clock().nowMicros(), level, QStringLiteral("t"), message, std::nullopt, std::nullopt,
                        true);
    }

    QByteArray fileBytes() const { return _fixture->logBytes(); }
    QList<QByteArray> fileLines() const { return _fixture->logLines(); }

private slots:
    void init() { _fixture = std::make_unique<qvtest::LogFixture>(); }
    // Sinks are local to the tests, so they are gone before the fixture whose options they were
    // made from.
    void cleanup() { _fixture.reset(); }

    void batchesOrdinaryEntriesFromTheFirstOfABatch()
    {
        auto sink = makeSink();
        sink->append(entry(AppLogLevel::info, QStringLiteral("one")));
        _fixture->timers().advance(100ms);
        sink->append(entry(AppLogLevel::debug, QStringLiteral("two")));
        // The first entry started the 500 ms delay and the second came at 100 ms. At 499 ms
        // nothing has been handed over; one more millisecond completes the delay.
        _fixture->timers().advance(399ms);
        QCOMPARE(sink->batchCount(), 0u); // the timer is not restarted by the second entry
        _fixture->timers().advance(1ms);
        QCOMPARE(sink->batchCount(), 1u);
        QVERIFY(!sink->isTimerPending());
        // The batch count rises before the lines are certain to be on disk; waiting here makes the
        // file ready to compare.
        qvtest::waitFor(sink->flush());
        const auto lines = fileLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith("\tinfo\tt\tone"));
        QVERIFY(lines[1].endsWith("\tdebug\tt\ttwo"));
    }

    void writesWarningsAndErrorsAtOnce_data()
    {
        QTest::addColumn<AppLogLevel>("level");
        QTest::newRow("warning") << AppLogLevel::warning;
        QTest::newRow("error") << AppLogLevel::error;
    }
    void writesWarningsAndErrorsAtOnce()
    {
        QFETCH(AppLogLevel, level);
        auto sink = makeSink();
        sink->append(entry(AppLogLevel::info, QStringLiteral("before")));
        _fixture->timers().advance(100ms);
        sink->append(entry(level, QStringLiteral("now")));
        // A single batch takes the waiting info entry along, which keeps the file in order. The
        // timer has to stop as well, or it would fire for an empty buffer.
        QCOMPARE(sink->batchCount(), 1u);
        QCOMPARE(sink->bufferedSize(), 0);
        QVERIFY(!sink->isTimerPending());
        QCOMPARE(_fixture->timers().activeTimers(), 0);
        qvtest::waitFor(sink->flush());
        QCOMPARE(fileLines().size(), 2);
    }

    void writesAFullBufferAtOnce_data()
    {
        QTest::addColumn<int>("shortBy");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("65,536 code units") << 0 << true;
        QTest::newRow("one short") << 1 << false;
    }
    void writesAFullBufferAtOnce()
    {
        QFETCH(int, shortBy);
        QFETCH(bool, atOnce);
        auto sink = makeSink();
        // Length of a line with an empty message, plus its line feed. Taking this off the
        // threshold lets the finished line hit it exactly.
        const qsizetype overhead = entry(AppLogLevel::info, QString()).formatLine().size() + 1;
        // The é is one UTF-16 unit but two bytes in UTF-8. Counted in bytes, the "one short" row
        // would be far over the limit, so this shows that code units are counted.
        sink->append(entry(AppLogLevel::info, QString(LogFileSink::kFlushThreshold - overhead - shortBy, u'é')));
        QCOMPARE(sink->batchCount(), atOnce ? 1u : 0u);
        QCOMPARE(sink->isTimerPending(), !atOnce);
    }

    void clearDiscardsTheWaitingBatchAndRemovesTheFile()
    {
        auto sink = makeSink();
        sink->append(entry(AppLogLevel::error, QStringLiteral("written")));
        sink->append(entry(AppLogLevel::info, QStringLiteral("waiting")));
        QVERIFY(qvtest::waitFor(sink->clear()).result()); // after the running write
        QVERIFY(!QFileInfo::exists(logPath()));
        // Far beyond the batch delay: if clear() had left the timer or the buffer alone, a second
        // batch would appear and create the file again.
        _fixture->timers().advance(1s);
        QCOMPARE(sink->batchCount(), 1u);
        QVERIFY(!QFileInfo::exists(logPath()));
        // The next entry creates the file again; clearing a missing file is fine.
        sink->append(entry(AppLogLevel::warning, QStringLiteral("again")));
        qvtest::waitFor(sink->flush());
        QCOMPARE(fileLines().size(), 1);
        QVERIFY(qvtest::waitFor(sink->clear()).result());
        QVERIFY(qvtest::waitFor(sink->clear()).result());
    }

    void withoutAFolderDropsEverythingQuietly()
    {
        // A provider that returns nullopt means there is no folder. Logging still goes through
        // without an error, filePath() has no value, clear() reports false and the replay is
        // empty.
        auto sink = makeSink([] { return std::optional<QString>(); });
        sink->append(entry(AppLogLevel::error, QStringLiteral("lost")));
        qvtest::waitFor(sink->flush());
        QVERIFY(!qvtest::waitFor(sink->filePath()).result());
        QVERIFY(!qvtest::waitFor(sink->clear()).result());
        QVERIFY(qvtest::waitFor(sink->replayTail()).result().isEmpty());
        QVERIFY(dir().listFiles().filter(QStringLiteral("app_log")).isEmpty());
    }

    void looksForTheFolderAgainAfterAFailure()
    {
        // Declared before the sink because the provider keeps a reference to it.
        int asked = 0;
        const QString support = _fixture->supportFolder();
        auto sink = makeSink([&asked, support]() -> std::optional<QString> {
            if (++asked == 1) {
                throw std::runtime_error("not yet");
            }
            return support;
        });
        // An exception from the provider comes out as "no path", not as a failed future, and it is
        // not remembered: the next call asks again.
        QVERIFY(!qvtest::waitFor(sink->filePath()).result());
        QCOMPARE(qvtest::waitFor(sink->filePath()).result(), std::optional(logPath()));
        QCOMPARE(qvtest::waitFor(sink->filePath()).result(), std::optional(logPath()));
        QCOMPARE(asked, 2); // found once, then kept
    }

    void aFailingWriteIsReportedOnceAndNeverStopsTheSink()
    {
        // A folder that cannot be made: its parent is a file.
        dir().write(QStringLiteral("blocker"), "x");
        const QString folder = dir().filePath(QStringLiteral("blocker/logs"));
        auto sink = makeSink([folder] { return std::optional(folder); });
        // Started before the first failing write. Should a check leave the function early, the
        // destructor still gives stderr back.
        StderrCapture capture(dir().filePath(QStringLiteral("stderr.txt")));
        sink->append(entry(AppLogLevel::error, QStringLiteral("one")));
        qvtest::waitFor(sink->flush());
        sink->append(entry(AppLogLevel::error, QStringLiteral("two")));
        qvtest::waitFor(sink->flush());
        const QByteArray report = capture.finish();
        // Two writes fail, but the message appears once.
        QCOMPARE(report.count("log file cannot be written"), 1);
        QVERIFY(!report.contains("one") && !report.contains("two")); // no log text on stderr
        QCOMPARE(sink->fileWrites(), 0u);
        // Failed batches are counted like others, while fileWrites() stays at 0 because nothing
        // reached a file.
        QCOMPARE(sink->batchCount(), 2u);
    }

    void replaysTheTailAtItsBoundaries_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("lineBytes");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("firstTag");
        // 512 lines of 2,048 bytes fill the 1 MiB tail exactly, so reading starts at the beginning
        // of the file and n0 is complete.
        QTest::newRow("1 MiB: read whole") << qint64(1'048'576) << 2048 << 512 << QStringLiteral("n0");
        // The tail now starts at byte 1, in the middle of n0. That broken line is dropped, which
        // leaves 511 entries from n1 on.
        QTest::newRow("1 MiB + 1: first line cut") << qint64(1'048'577) << 2048 << 511 << QStringLiteral("n1");
        QTest::newRow("small file") << qint64(300) << 100 << 3 << QStringLiteral("n0");
    }
    void replaysTheTailAtItsBoundaries()
    {
        QFETCH(qint64, size);
        QFETCH(int, lineBytes);
        QFETCH(int, entries);
        QFETCH(QString, firstTag);
        const QByteArray original = logFileOf(size, lineBytes);
        QCOMPARE(original.size(), size);
        dir().write(QStringLiteral("support/app_log.log"), original);
        auto sink = makeSink();
        const QList<LogEntry> replayed = qvtest::waitFor(sink->replayTail()).result();
        QCOMPARE(replayed.size(), entries);
        QCOMPARE(replayed.first().tag(), firstTag);
        // Lines are numbered from 0, so the last is the line count minus one: 1,048,577 / 2,048 -
        // 1 = 511.
        QCOMPARE(replayed.last().tag(), QStringLiteral("n%1").arg(size / lineBytes - 1));
        QCOMPARE(fileBytes(), original); // under 5 MiB: left alone
    }

    void keepsTheLast1000NonBlankLines()
    {
        QByteArray file;
        for (int i = 0; i < 1001; ++i) {
            file += kStamp + QByteArray("n") + QByteArray::number(i) + "\tx\n";
            // Adds blank lines after n0, n100 and so on up to n1000. If they counted towards the
            // limit, fewer than 1,000 entries would come back.
            if (i % 100 == 0) {
                file += "\n \t \r\n";
            }
        }
        dir().write(QStringLiteral("support/app_log.log"), file);
        auto sink = makeSink();
        const QList<LogEntry> replayed = qvtest::waitFor(sink->replayTail()).result();
        QCOMPARE(replayed.size(), 1000);
        // 1,001 real lines are one too many, so n0 is left out.
        QCOMPARE(replayed.first().tag(), QStringLiteral("n1"));
        QCOMPARE(replayed.last().tag(), QStringLiteral("n1000"));
    }

    void cutsDownAFileGrownPast5MiB_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("5 MiB: kept") << qint64(5'242'880) << false;
        QTest::newRow("5 MiB + 1: rewritten") << qint64(5'242'881) << true;
    }
    void cutsDownAFileGrownPast5MiB()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rewritten);
        QByteArray original = logFileOf(size, 4096);
        // An unparsable line near the end gives no entry but stays in the file.
        const QByteArray junk = "no tabs here";
        // Overwrites the first 12 bytes of the last line and keeps its length, so the size under
        // test stays the same. The line still has its tabs; it is the spoilt time that makes it
        // unreadable.
        original.replace(original.size() - 4096, junk.size(), junk);
        dir().write(QStringLiteral("support/app_log.log"), original);
        auto sink = makeSink();
        const QList<LogEntry> replayed = qvtest::waitFor(sink->replayTail()).result();
        // The tail holds 256 lines of 4,096 bytes. In both rows it happens to start exactly at a
        // line, yet its first line is dropped, as whenever reading starts inside the file.
        QCOMPARE(replayed.size(), 255 - 1); // 1 MiB minus the cut line, minus the junk line
        if (!rewritten) {
            QCOMPARE(fileBytes(), original);
            return;
        }
        // Builds the expected file: the last 1 MiB without its first line. The raw bytes are kept,
        // so lines that give no entry survive the cut.
        QByteArray tail = original.mid(size - LogFileSink::kTailSize);
        tail = tail.mid(tail.indexOf('\n') + 1);
        QCOMPARE(fileBytes(), tail);
        QVERIFY(fileBytes().contains(junk));
    }

    void neitherRereadsNorLosesThisRunsLines()
    {
        const QByteArray original = logFileOf(5'242'881, 4096);
        dir().write(QStringLiteral("support/app_log.log"), original);
        auto sink = makeSink();
        // Written before the replay reaches the file.
        sink->append(entry(AppLogLevel::error, QStringLiteral("this run")));
        // The new line may already be in the file by now, but it belongs to this run and must not
        // come back as an earlier one.
        const QList<LogEntry> replayed = qvtest::waitFor(sink->replayTail()).result();
        QCOMPARE(replayed.size(), 255);
        QVERIFY(replayed.last().message() != QStringLiteral("this run"));
        const auto lines = fileLines();
        // The 255 earlier lines that were kept plus the one of this run, which the rewriting must
        // not lose.
        QCOMPARE(lines.size(), 256);
        QVERIFY(lines.last().endsWith("\terror\tt\tthis run"));
        // Later lines follow the rewritten file.
        sink->append(entry(AppLogLevel::warning, QStringLiteral("later")));
        qvtest::waitFor(sink->flush());
        QVERIFY(fileLines().last().endsWith("\twarning\tt\tlater"));
    }

    void replaysLinesOfEarlierFormatsAndBadBytes()
    {
        QByteArray file = kStamp + QByteArray("old\t[Chat] | 9:05:07 12ms | hello\n");
        file += kStamp + QByteArray("bad\t\xff\xfe broken\n");
        dir().write(QStringLiteral("support/app_log.log"), file);
        auto sink = makeSink();
        const QList<LogEntry> replayed = qvtest::waitFor(sink->replayTail()).result();
        QCOMPARE(replayed.size(), 2);
        // The old header of bracket, time and milliseconds is stripped on replay as well.
        QCOMPARE(replayed[0].message(), QStringLiteral("hello"));
        // Bytes that are not valid UTF-8 each turn into a replacement character, and the line is
        // still accepted.
        QCOMPARE(replayed[1].message(), QStringLiteral("\uFFFD\uFFFD broken"));
    }

    void removesTheEarlierSharedFileOnce()
    {
        const QString legacy = dir().write(QStringLiteral("documents/app_log.log"), "old");
        const QString key = QStringLiteral("tallowby.legacySharedFileRemoved.app_log.log");
        auto sink = makeSink();
        qvtest::waitFor(sink->removeLegacySharedFile());
        // The mark may be stored after the future has finished, so this runs the event loop until
        // it shows up.
        QTRY_VERIFY(_fixture->prefs().getBool(key).value_or(false));
        QVERIFY(!QFileInfo::exists(legacy));
        // A new file at the same path must stay: with the mark set, the sink no longer takes it
        // for its own.
        dir().write(QStringLiteral("documents/app_log.log"), "someone else's");
        qvtest::waitFor(sink->removeLegacySharedFile());
        QVERIFY(QFileInfo::exists(legacy));
    }

    void choosesTheFolderBySystem_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("folder");
        QTest::newRow("windows") << QStringLiteral("windows") << QStringLiteral("support");
        QTest::newRow("linux") << QStringLiteral("linux") << QStringLiteral("support");
        QTest::newRow("macos") << QStringLiteral("macos") << QStringLiteral("documents");
        // A system the function does not know is treated like macOS and gets the documents folder.
        QTest::newRow("other") << QStringLiteral("fuchsia") << QStringLiteral("documents");
    }
    void choosesTheFolderBySystem()
    {
        QFETCH(QString, os);
        QFETCH(QString, folder);
        // The two callbacks return plain words instead of paths, so the result shows directly
        // which of them was used.
        const auto chosen = tallowby::defaultLogDirectory(
            os, [] { return std::optional(QStringLiteral("support")); },
            [] { return std::optional(QStringLiteral("documents")); });
        QCOMPARE(chosen, std::optional(folder));
        QVERIFY(tallowby::documentsDirIsShared()); // this system keeps it in application support
    }

    void destroyingTheSinkWritesWhatIsBuffered()
    {
        auto sink = makeSink();
        sink->append(entry(AppLogLevel::info, QStringLiteral("last words")));
        // No flush and no timer come before this, so the destructor has to write the buffer and
        // finish before it returns; the file is read on the next line.
        sink.reset();
        QCOMPARE(fileLines().size(), 1);
    }
};

QV_TEST_CLASS(LogFileSinkTest)
#include "log_file_sink_test.moc"
