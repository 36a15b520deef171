#pragma once

#include "fenwold/src/update_check.h"

#include "base/preference_store.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

namespace qvtest {

// Manifests are written with single quotes, which become double quotes.
inline QByteArray j(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// One machine for a test: its preferences in a fresh folder, a clock, timers, and
// the checker's log lines (a failure's text joined after ": ").
struct CheckerEnvironment
{
    qvtest::TempDir dir;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    QStringList log;

    // The configuration of build 104 with its manifest at `manifestUrl`.
    fenwold::UpdateCheckConfig config(const QUrl& manifestUrl)
    {
        fenwold::UpdateCheckConfig c;
        c.manifestUrl = manifestUrl;
        c.downloadPageUrl = QUrl(QStringLiteral("https://updates.test/download"));
        c.build = 104;
        c.installerPrefix = QStringLiteral("Quillvane-");
        c.log = [this](const QString& text, const std::optional<QString>& error) {
            log.append(error ? text + QStringLiteral(": ") + *error : text);
        };
        return c;
    }
};

} // namespace qvtest
