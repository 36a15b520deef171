#include "tests/support/test_main.h"

#ifdef QV_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <vector>

namespace qvtest {
namespace {

struct Entry
{
    const char* name;
    std::function<std::unique_ptr<QObject>()> factory;
};

std::vector<Entry>& entries()
{
    static std::vector<Entry> all;
    return all;
}

} // namespace

bool registerTestClass(const char* name, std::function<std::unique_ptr<QObject>()> factory)
{
    entries().push_back({name, std::move(factory)});
    return true;
}

} // namespace qvtest

// Usage: test_<library> [--class Name] [QtTest options]
int main(int argc, char** argv)
{
    // Each test process has a cache folder of its own, and with it its own private
    // temporary folder: tests that compare that folder's listing must not see the
    // files of another test process running at the same time. Child processes
    // inherit it.
    QTemporaryDir cacheHome;
    if (cacheHome.isValid()) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    }
#ifdef QV_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const char* only = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    int failed = 0;
    int ran = 0;
    for (const auto& entry : qvtest::entries()) {
        if (only && std::strcmp(only, entry.name) != 0) {
            continue;
        }
        auto test = entry.factory();
        failed += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data()) != 0 ? 1 : 0;
        ++ran;
    }
    std::printf("%d test classes, %d failed\n", ran, failed);
    return failed == 0 ? 0 : 1;
}
