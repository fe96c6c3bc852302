#pragma once
// The benchmarks' common figure: rt_factor, seconds of audio rendered per second of CPU time
// spent by the benchmark thread, as a plain ratio (150 means 150 times faster than real time).

#include <benchmark/benchmark.h>

#include <ctime>

namespace benchsupport
{

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

// Measures the CPU time of a benchmark's timed loop: start it right before the loop and call
// report() right after it.
class RtFactor
{
public:
    RtFactor() noexcept : start(threadCpuSeconds()) {}

    void report(benchmark::State& state, double audioSeconds) const
    {
        const double cpuSeconds = threadCpuSeconds() - start;
        state.counters["rt_factor"] = benchmark::Counter(cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0,
                                                         benchmark::Counter::kDefaults);
    }

private:
    double start;
};

} // namespace benchsupport
