/*
 * Turns log entries into lines of a text file. Entries gather in a string buffer on the sink's own
 * thread; a one-shot timer, a warning or a full buffer moves that string into a queue, and one
 * writer thread empties the queue in order. Removal, replay and the end marker of a flush travel
 * through the same queue as functions, so each sees the file as the earlier operations left it.
 * The writer's state remembers where this run's lines begin, so that a replay reads back earlier
 * runs alone and can shorten an oversized file while keeping the new lines.
 */
#include "tallowby/src/log_file_sink.h"

#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tallowby {

namespace {

constexpr auto kWriteFailureText = u"Quillvane: the log file cannot be written; log lines are being lost: ";
// Batches that queue up behind a slow disk are joined into one write up to this size.
constexpr qsizetype kMaxJoinedWrite = 4 * 1024 * 1024;

std::optional<QString> nonEmpty(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// flush() hands QFile's own buffer to the system, and on Unix fdatasync() then waits until the
// data is on the disk. Both have to succeed there; elsewhere the flush alone decides.
bool syncToDisk(QFile& file)
{
    if (!file.flush()) {
        return false;
    }
#ifdef Q_OS_UNIX
    return ::fdatasync(file.handle()) == 0;
#else
    return true;
#endif
}

} // namespace

namespace detail {

// What the writer thread alone touches.
struct WriterState
{
    // The file's size before this run first wrote to it: what lies beyond it is this run's own lines.
    std::optional<qint64> sizeBeforeRun;
    bool failing = false;
};

// One thread that runs the sink's file operations in the order they were queued.
class LogWriter final
{
public:
    LogWriter() : _thread([this] { loop(); }) {}

    // Sets the flag under the mutex, so the writer cannot miss it between testing its condition
    // and going to sleep. The join then lasts until the queue is empty, because loop() leaves only
    // when nothing is left to run.
    ~LogWriter()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        _thread.join();
    }

    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void append(QString folder, QString path, QString text)
    {
        enqueue(Job{std::move(folder), std::move(path), std::move(text), {}});
    }

    template<typename R>
    QFuture<R> run(std::function<R(WriterState&)> op)
    {
        // std::function needs a copyable target and QPromise can only be moved, so the promise is
        // held through a shared pointer. An exception from the operation reaches the caller
        // through the future instead of ending in loop().
        auto promise = std::make_shared<QPromise<R>>();
        promise->start();
        QFuture<R> future = promise->future();
        enqueue(Job{{}, {}, {}, [promise, op = std::move(op)](WriterState& state) {
                        try {
                            if constexpr (std::is_void_v<R>) {
                                op(state);
                            } else {
                                promise->addResult(op(state));
                            }
                        } catch (...) {
                            promise->setException(std::current_exception());
                        }
                        promise->finish();
                    }});
        return future;
    }

    // Blocks until every queued operation has run.
    void drain()
    {
        std::unique_lock lock(_mutex);
        // An empty queue is not enough: the job being run has already been taken out of it, and
        // _busy covers that time.
        _idle.wait(lock, [this] { return _queue.empty() && !_busy; });
    }

    [[nodiscard]] std::uint64_t writes() const { return _writes.load(std::memory_order_relaxed); }

    // Appends the texts to the file in one go, creating it and its folder when missing.
    void appendToFile(WriterState& state, const QString& folder, const QString& path, const QStringList& texts)
    {
        // The size has to be taken before the first append of the run; afterwards old and new
        // lines could no longer be told apart. A missing file counts as 0, which makes all its
        // later content this run's own.
        if (!state.sizeBeforeRun) {
            const QFileInfo info(path);
            state.sizeBeforeRun = info.exists() ? info.size() : 0;
        }
        QFile file(path);
        bool ok = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Append);
        for (qsizetype i = 0; ok && i < texts.size(); ++i) {
            const QByteArray utf8 = texts[i].toUtf8();
            // A short write counts as a failure and ends the loop, so the texts after it are not
            // attempted.
            ok = file.write(utf8) == utf8.size();
        }
        ok = ok && syncToDisk(file);
        if (ok) {
            _writes.fetch_add(1, std::memory_order_relaxed);
        }
        report(state, ok, file.errorString());
    }

    // Tells stderr once when writes start failing, and again only after one has succeeded.
    static void report(WriterState& state, bool ok, const QString& reason)
    {
        if (ok) {
            state.failing = false;
            return;
        }
        if (!state.failing) {
            state.failing = true;
            const QByteArray line = (QString::fromUtf16(kWriteFailureText) + reason + QLatin1Char('\n')).toLocal8Bit();
            std::fputs(line.constData(), stderr);
        }
    }

private:
    struct Job
    {
        QString folder;
        QString path;
        QString text;
        std::function<void(WriterState&)> op; // empty for an append
    };

    void enqueue(Job job)
    {
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(std::move(job));
        }
        _wake.notify_one();
    }

    void loop()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_queue.empty()) {
                return; // stopping, and everything queued has run
            }
            Job job = std::move(_queue.front());
            _queue.pop_front();
            QStringList texts;
            if (!job.op) {
                // Appends waiting behind this one for the same file go out in the same write.
                qsizetype size = job.text.size();
                texts.append(std::move(job.text));
                // Joining stops at the first function job, since a removal or replay must run
                // between the appends around it. The limit counts UTF-16 units, not bytes, and
                // does not apply to the first text: after one of 3,000,000 units, a second of
                // 1,500,000 would make 4,500,000, above 4,194,304, and waits for the next round.
                while (!_queue.empty() && !_queue.front().op && _queue.front().path == job.path &&
                       size + _queue.front().text.size() <= kMaxJoinedWrite) {
                    size += _queue.front().text.size();
                    texts.append(std::move(_queue.front().text));
                    _queue.pop_front();
                }
            }
            _busy = true;
            lock.unlock();
            try {
                if (job.op) {
                    job.op(_state);
                } else {
                    appendToFile(_state, job.folder, job.path, texts);
                }
            } catch (...) {
                // A failed operation loses its own work only; the queue goes on.
            }
            // Frees the captured objects and strings before the lock is taken again and before
            // drain() can return.
            job = Job{};
            texts.clear();
            lock.lock();
            _busy = false;
            if (_queue.empty()) {
                _idle.notify_all();
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Job> _queue;
    bool _busy = false;
    bool _stopping = false;
    std::atomic<std::uint64_t> _writes{0};
    WriterState _state;
    std::thread _thread; // last: starts once everything above exists
};

} // namespace detail

namespace {

// keptLines is the raw text that may be written back; entries holds those of the lines that could
// be parsed, so it can be shorter.
struct Tail
{
    QStringList keptLines;
    QList<LogEntry> entries;
};

// Reads the last lines written before this run. Any failure gives nothing.
std::optional<Tail> readTail(QFile& file, qint64 length)
{
    QByteArray bytes;
    if (length <= LogFileSink::kTailSize) {
        bytes = file.read(length);
        if (bytes.size() != length) {
            return std::nullopt;
        }
    } else {
        // With 6,000,000 bytes the read starts at 6,000,000 - 1,048,576 = 4,951,424.
        if (!file.seek(length - LogFileSink::kTailSize)) {
            return std::nullopt;
        }
        bytes = file.read(LogFileSink::kTailSize);
        if (bytes.size() != LogFileSink::kTailSize) {
            return std::nullopt;
        }
        // The tail starts inside a line: drop up to and including its end.
        const qsizetype cut = bytes.indexOf('\n');
        // Cutting at a newline byte before decoding also removes a UTF-8 character split by the
        // seek, since that byte never occurs inside a longer sequence. A tail without any newline
        // is part of one huge line and gives nothing.
        bytes = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
    }
    const QString text = QString::fromUtf8(bytes);
    Tail tail;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (!line.trimmed().isEmpty()) {
            tail.keptLines.append(line.toString());
        }
    }
    // Blank lines were left out above, so they do not count: of 1,200 lines the first 200 go and
    // the newest 1,000 stay.
    if (tail.keptLines.size() > LogFileSink::kReplayLines) {
        tail.keptLines.remove(0, tail.keptLines.size() - LogFileSink::kReplayLines);
    }
    for (const QString& line : tail.keptLines) {
        if (auto entry = LogEntry::tryParseLine(line)) {
            tail.entries.append(std::move(*entry));
        }
    }
    return tail;
}

// The start-up pass over the file, run as one writer operation so that no write
// of this run falls between reading the file and cutting it down.
QList<LogEntry> replayInWriter(detail::WriterState& state, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        state.sizeBeforeRun = state.sizeBeforeRun.value_or(0);
        return {};
    }
    const qint64 current = info.size();
    // When no append has come first, the whole present file is from earlier runs. With 4,000 bytes
    // noted and 4,600 present, length becomes 4,000 and the last 600 bytes are this run's.
    if (!state.sizeBeforeRun) {
        state.sizeBeforeRun = current;
    }
    // Lines of this run are already in the store: only earlier runs are read back.
    const qint64 length = std::min(*state.sizeBeforeRun, current);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::optional<Tail> tail = readTail(file, length);
    if (!tail) {
        return {};
    }
    // Rewrites the file as the kept tail followed by this run's lines. QSaveFile writes to a
    // temporary file and commit() renames it over the old one, so a failure at any step leaves the
    // old file in place.
    if (length > LogFileSink::kMaxFileSize) {
        QByteArray kept = tail->keptLines.join(QLatin1Char('\n')).toUtf8();
        if (!kept.isEmpty()) {
            kept += '\n';
        }
        bool ok = file.seek(length);
        const QByteArray ownLines = ok ? file.readAll() : QByteArray();
        // Closed before the commit, because Windows does not replace a file that is still open
        // this way.
        file.close();
        QSaveFile out(path);
        ok = ok && out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size() &&
             out.write(ownLines) == ownLines.size() && out.commit();
        if (ok) {
            // The boundary moves with the shortened content, so a second replay again stops before
            // this run's lines.
            state.sizeBeforeRun = kept.size();
        }
        detail::LogWriter::report(state, ok, out.errorString());
    }
    return tail->entries;
}

} // namespace

QString currentOperatingSystem()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QStringLiteral("other");
#endif
}

bool documentsDirIsShared(const std::optional<QString>& os)
{
    const QString name = os.value_or(currentOperatingSystem());
    return name == u"windows" || name == u"linux";
}

std::optional<QString> supportDirectory()
{
    return nonEmpty(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

std::optional<QString> documentsDirectory()
{
    return nonEmpty(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

std::optional<QString> defaultLogDirectory(const std::optional<QString>& os, const DirectoryProvider& support,
                                           const DirectoryProvider& documents)
{
    return documentsDirIsShared(os) ? support() : documents();
}

LogFileSink::LogFileSink(LogFileSinkOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)),
      _timers(_options.timers ? *_options.timers : base::QtTimerService::instance()),
      _writer(std::make_unique<detail::LogWriter>())
{
    if (!_options.directoryProvider) {
        _options.directoryProvider = [] { return defaultLogDirectory(); };
    }
    if (!_options.documentsDirectoryProvider) {
        _options.documentsDirectoryProvider = documentsDirectory;
    }
    _buffer.reserve(kFlushThreshold + 1024);
}

// The timer goes first so its callback cannot run on a sink being torn down; resetting the writer
// joins its thread while the other members still exist.
LogFileSink::~LogFileSink()
{
    cancelTimer();
    flushPending();
    _writer.reset(); // runs what is queued, then stops
}

// Looks for the folder until one is found and then keeps it for the sink's lifetime. An exception,
// nothing and an empty path all count as not found. cleanPath() drops redundant separators, so
// knownFilePath() can join with a slash.
void LogFileSink::ensureInitNow()
{
    if (_folderPath) {
        return;
    }
    try {
        if (auto folder = _options.directoryProvider(); folder && !folder->isEmpty()) {
            _folderPath = QDir::cleanPath(*folder);
        }
    } catch (...) {
        // No folder this time; the next operation asks again.
    }
}

QFuture<void> LogFileSink::ensureInit()
{
    ensureInitNow();
    return QtFuture::makeReadyFuture();
}

std::optional<QString> LogFileSink::knownFilePath() const
{
    if (!_folderPath) {
        return std::nullopt;
    }
    return *_folderPath + QLatin1Char('/') + _options.fileName;
}

std::uint64_t LogFileSink::fileWrites() const
{
    return _writer->writes();
}

// A call from another thread is posted with a copy of the entry to the sink's thread, which keeps
// _buffer and the timer free of locks. Posted entries are buffered once that thread's event loop
// gets to them, so a flush before then does not include them.
void LogFileSink::append(const LogEntry& entry)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, entry] { append(entry); }, Qt::QueuedConnection);
        return;
    }
    _buffer += entry.formatLine();
    _buffer += QLatin1Char('\n');
    if (entry.level() >= AppLogLevel::warning || _buffer.size() >= kFlushThreshold) {
        cancelTimer();
        flushPending();
        return;
    }
    // A running timer is left alone: with entries at 0, 200 and 400 ms the batch goes out at 500
    // ms, not 900.
    if (!_timerPending) {
        _timerPending = true;
        _timer = _timers.startOneShot(kFlushDelay, [this] { flushPending(); });
    }
}

void LogFileSink::cancelTimer()
{
    if (_timer) {
        _timer->cancel();
    }
    _timerPending = false;
}

void LogFileSink::flushPending()
{
    // The timer object stays until the next one replaces it: this may run inside its callback.
    _timerPending = false;
    if (_buffer.isEmpty()) {
        return;
    }
    QString text = std::move(_buffer);
    _buffer = QString();
    _buffer.reserve(kFlushThreshold + 1024);
    ++_batches;
    ensureInitNow();
    // While no folder is known the batch is dropped, so the buffer cannot grow without end.
    if (const auto path = knownFilePath()) {
        _writer->append(*_folderPath, *path, std::move(text));
    }
}

// The empty function takes its place behind the append just queued; when it runs, that append and
// everything before it has been tried.
QFuture<void> LogFileSink::flush()
{
    cancelTimer();
    flushPending();
    return _writer->run<void>([](detail::WriterState&) {});
}

void LogFileSink::flushNow()
{
    cancelTimer();
    flushPending();
    _writer->drain();
}

QFuture<std::optional<QString>> LogFileSink::filePath()
{
    ensureInitNow();
    return base::readyFuture(knownFilePath());
}

// Batches already queued are still written, and then go with the file. After the removal the
// boundary is 0, so whatever follows counts as this run's and a replay finds no older lines. A
// failed removal leaves the boundary alone.
QFuture<bool> LogFileSink::clear()
{
    cancelTimer();
    _buffer.clear();
    ensureInitNow();
    const auto path = knownFilePath();
    if (!path) {
        return base::readyFuture(false);
    }
    return _writer->run<bool>([path = *path](detail::WriterState& state) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            return false;
        }
        state.sizeBeforeRun = 0;
        return true;
    });
}

QFuture<QList<LogEntry>> LogFileSink::replayTail()
{
    ensureInitNow();
    const auto path = knownFilePath();
    if (!path) {
        return base::readyFuture(QList<LogEntry>());
    }
    return _writer->run<QList<LogEntry>>(
        [path = *path](detail::WriterState& state) { return replayInWriter(state, path); });
}

// The file name is part of the key, so sinks with different names each do their own removal. A
// missing file counts as removed; a failed removal leaves the key unset. The file work goes
// through the writer's queue, while the key is set in the continuation.
QFuture<void> LogFileSink::removeLegacySharedFile()
{
    const QString key = kLegacySharedFileRemovedKey.toString() + _options.fileName;
    try {
        if (base::PreferenceStore::instance().getBool(key).value_or(false)) {
            return QtFuture::makeReadyFuture();
        }
        const auto documents = _options.documentsDirectoryProvider();
        if (!documents || documents->isEmpty()) {
            return QtFuture::makeReadyFuture();
        }
        const QString legacy = QDir(*documents).filePath(_options.fileName);
        QFuture<bool> removed = _writer->run<bool>(
            [legacy](detail::WriterState&) { return !QFileInfo::exists(legacy) || QFile::remove(legacy); });
        return removed.then(base::continuationContext(), base::whileAlive(this, [key](bool ok) {
                                if (ok) {
                                    try {
                                        base::PreferenceStore::instance().setBool(key, true);
                                    } catch (...) {
                                        // Not recorded: the removal is simply tried again at the next start.
                                    }
                                }
                            }));
    } catch (...) {
        // Tried again at the next start.
        return QtFuture::makeReadyFuture();
    }
}

} // namespace tallowby
