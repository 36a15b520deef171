#pragma once

// The main of a benchmark of widgets: an application on the offscreen platform
// (which takes none of the benchmark's arguments), then the benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>

namespace benchui {

inline int runOffscreen(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchui
