#pragma once

// Peak memory of a benchmark's work, measured in a child process of the same
// benchmark executable so that nothing the parent allocated counts.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qvbench {

// Prints this process's peak resident set (VmHWM, in KiB) for the parent to read;
// gives the child's exit code (3 when the kernel reports none).
inline int printPeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::printf("%lld\n", std::stoll(line.substr(6)));
            return 0;
        }
    }
    return 3;
}

// Runs this executable again with `flag` and `size` and gives the peak the child
// printed, in MiB; -1 when the child failed, whose error output then goes to stderr.
inline double childPeakMiB(const char* flag, qint64 size)
{
    QProcess child;
    const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
    child.start(self, {QString::fromLatin1(flag), QString::number(size)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        // What the child said on its way out is the only account of the failure.
        std::fprintf(stderr, "%s", child.readAllStandardError().constData());
        return -1;
    }
    return child.readAllStandardOutput().trimmed().toDouble() / 1024.0;
}

} // namespace qvbench
