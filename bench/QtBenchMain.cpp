// The entry of the benchmarks that need only an application object (the
// platform layer expects one) besides the benchmark library; built with
// CRATELOOM_BENCH_WIDGETS, the application is a widgets one on the
// offscreen platform unless another is named, for benchmarks that paint.
#include <benchmark/benchmark.h>
#ifdef CRATELOOM_BENCH_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
#ifdef CRATELOOM_BENCH_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
