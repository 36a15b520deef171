#pragma once

#include "tallowby/src/log_file_sink.h"

#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "base/preference_store.h"

#include <QFile>
#include <QFuture>

namespace qvtest {

// What a log test stands on: a folder with "support/" (the log's folder) and
// "documents/", a fake clock with its timers, and a preference store of its own
// that stands in for the process's while the fixture lives.
class LogFixture final
{
public:
    LogFixture() : _timers(_clock), _prefs(_dir.filePath(QStringLiteral("prefs.json")))
    {
        base::PreferenceStore::setInstanceForTesting(&_prefs);
    }
    ~LogFixture() { base::PreferenceStore::setInstanceForTesting(nullptr); }
    LogFixture(const LogFixture&) = delete;
    LogFixture& operator=(const LogFixture&) = delete;

    [[nodiscard]] TempDir& dir() { return _dir; }
    [[nodiscard]] FakeClock& clock() { return _clock; }
    [[nodiscard]] FakeTimerService& timers() { return _timers; }
    [[nodiscard]] base::PreferenceStore& prefs() { return _prefs; }

    [[nodiscard]] QString supportFolder() const { return _dir.filePath(QStringLiteral("support")); }
    [[nodiscard]] QString documentsFolder() const { return _dir.filePath(QStringLiteral("documents")); }
    [[nodiscard]] QString logPath() const { return _dir.filePath(QStringLiteral("support/app_log.log")); }
    [[nodiscard]] tallowby::DirectoryProvider supportFinder() const
    {
        return [folder = supportFolder()] { return std::optional(folder); };
    }
    [[nodiscard]] tallowby::DirectoryProvider documentsFinder() const
    {
        return [folder = documentsFolder()] { return std::optional(folder); };
    }

    // A sink over the fixture's folders and timers.
    [[nodiscard]] tallowby::LogFileSinkOptions sinkOptions()
    {
        tallowby::LogFileSinkOptions options;
        options.directoryProvider = supportFinder();
        options.documentsDirectoryProvider = documentsFinder();
        options.timers = &_timers;
        return options;
    }

    [[nodiscard]] QByteArray logBytes() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] QList<QByteArray> logLines() const
    {
        QList<QByteArray> lines = logBytes().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

private:
    TempDir _dir;
    FakeClock _clock;
    FakeTimerService _timers;
    base::PreferenceStore _prefs;
};

} // namespace qvtest
