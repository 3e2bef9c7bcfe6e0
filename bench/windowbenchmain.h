// The main() of the benchmarks that drive real windows: offscreen unless a platform is chosen, and
// without the connection sound, and without asking the machine's router to forward ports.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

inline int runWindowBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CONFABO_NO_SOUND", "1");
    qputenv("CONFABO_NO_ROUTER", "1");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
