#include "runner/platform/linux/core_dumps.h"

#include "tests/support/test_main.h"

#include <QTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the child reports through its exit code.
enum ChildOutcome
{
    kNoCoreDumps = 0,
    kRefused = 1,
    kCoreLimitLeft = 2,
    kStillDumpable = 3,
};

// Whether /proc/self/limits gives core files a soft and a hard limit of 0.
bool coreLimitIsZero()
{
    const int descriptor = ::open("/proc/self/limits", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    char text[8192] = {};
    const ssize_t read = ::read(descriptor, text, sizeof(text) - 1);
    ::close(descriptor);
    if (read <= 0) {
        return false;
    }
    const char* line = std::strstr(text, "Max core file size");
    char soft[32] = {};
    char hard[32] = {};
    return line != nullptr && std::sscanf(line, "Max core file size %31s %31s", soft, hard) == 2 &&
           std::strcmp(soft, "0") == 0 && std::strcmp(hard, "0") == 0;
}

} // namespace

class CoreDumpsTest final : public QObject
{
    Q_OBJECT

private slots:
    // The start-up step runs in a child, whose limits it changes for good: the
    // child then writes no core file and cannot be dumped or attached to.
    void theStartUpStepTurnsCoreDumpsOff()
    {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            int outcome = kNoCoreDumps;
            if (!runner::platform::disableCoreDumps()) {
                outcome = kRefused;
            } else if (!coreLimitIsZero()) {
                outcome = kCoreLimitLeft;
            } else if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) {
                outcome = kStillDumpable;
            }
            ::_exit(outcome);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), int(kNoCoreDumps));
    }
};

QV_TEST_CLASS(CoreDumpsTest)
#include "core_dumps_test.moc"
