/*
 * Runs scripts/run-quillvane under bash against a temporary build folder and home, then checks the
 * exit code and the printed text. The program in that build folder is a small shell probe that
 * reports whether org.freedesktop.secrets has an owner on its bus, so the output shows what
 * surroundings the script gave it. The home and the probe must be in place before the first run.
 * Both tests share that home, so a keyring made by one run is there for the next.
 */
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A build folder whose program only says whether a Secret Service is on its bus.
const QByteArray kProbeProgram = R"(#!/bin/sh
if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    echo "secret service: yes"
else
    echo "secret service: no"
fi
)";

struct Run
{
    // Stays -1 for a script that did not start, crashed or was killed at the time limit, which no
    // normal exit code equals.
    int exitCode = -1;
    QString output;
};

} // namespace

class RunScriptTest final : public QObject
{
    Q_OBJECT

    qvtest::TempDir _dir;

    [[nodiscard]] QString build() const { return _dir.filePath(u"build"_s); }

    // The script as `make run` starts it, without a session bus, the password on
    // standard input (not a terminal).
    Run run(const QByteArray& input) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the test's own environment, so a desktop's bus, keyring or display
        // would otherwise leak in and the result would depend on the machine.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "GNOME_KEYRING_CONTROL", "DISPLAY",
                                 "WAYLAND_DISPLAY"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(u"HOME"_s, _dir.filePath(u"home"_s));
        QProcess script;
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(u"bash"_s, {qEnvironmentVariable("QV_SOURCE_DIR") + u"/scripts/run-quillvane"_s, build()});
        if (!script.waitForStarted()) {
            return {};
        }
        script.write(input);
        // End of input after the password line: a further read in the script ends instead of
        // waiting.
        script.closeWriteChannel();
        // Two minutes at most. The second wait lets the killed process end, so its status and
        // output can be read below.
        if (!script.waitForFinished(120000)) {
            script.kill();
            script.waitForFinished();
        }
        // Qt gives a meaningful exit code for a normal exit only, hence the check first.
        return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
                QString::fromUtf8(script.readAll())};
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, not just this step.
        for (const QString& tool : {u"dbus-run-session"_s, u"gnome-keyring-daemon"_s, u"dbus-send"_s}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                QSKIP("the keyring tools are not installed (scripts/install-deps installs them)");
            }
        }
        QDir().mkpath(_dir.filePath(u"home"_s));
        const QString program = _dir.write(u"build/runner/quillvane"_s, kProbeProgram);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // No bus: a private one with an unlocked Secret Service; the keyring stays
    // for the next run, and another password is said not to unlock it.
    void withoutABusTheProgramGetsAPrivateKeyring()
    {
        const Run first = run("first password\n");
        QVERIFY2(first.exitCode == 0, qPrintable(first.output));
        QVERIFY2(first.output.contains(u"no keyring (Secret Service) on the session bus"_s), qPrintable(first.output));
        QVERIFY2(first.output.contains(u"secret service: yes"_s), qPrintable(first.output));
        QVERIFY2(!first.output.contains(u"did not unlock"_s), qPrintable(first.output));
        QVERIFY(QFile::exists(_dir.filePath(u"home/.local/share/keyrings/login.keyring"_s)));

        // Same home, same password: the keyring left by the first run has to open without
        // complaint.
        const Run again = run("first password\n");
        QVERIFY2(again.exitCode == 0 && !again.output.contains(u"did not unlock"_s), qPrintable(again.output));

        const Run wrong = run("another password\n");
        QVERIFY2(wrong.output.contains(u"the keyring did not unlock with this password"_s), qPrintable(wrong.output));
    }

    void anEmptyPasswordIsRefused()
    {
        const Run empty = run("\n");
        QCOMPARE(empty.exitCode, 1);
        QVERIFY2(empty.output.contains(u"must not be empty"_s), qPrintable(empty.output));
        // The probe prints "secret service" in lower case in both its branches, so its absence
        // shows that the program never ran. The comparison is case-sensitive: a script message
        // with "Secret Service" would not match.
        QVERIFY(!empty.output.contains(u"secret service"_s));
    }
};

// The .moc include below is needed because a Q_OBJECT class is defined in a .cpp file.
QV_TEST_CLASS(RunScriptTest)
#include "run_script_test.moc"
