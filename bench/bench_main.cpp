// SPDX-License-Identifier: MIT
// Runs the benchmarks and then reports the ratios that they are run for.
//
// The machine may be shared, so every benchmark runs nine times, the runs
// of all benchmarks interleaved at random, and the ratios are taken from
// the medians. Command-line flags override these defaults.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Collects the figures of each successful benchmark run while the console report is printed, then
// sets benchmarks against each other. The main function supplies default flags, hands a
// RatioReporter to the benchmark library and prints the ratios only after the run, since they need
// the samples of all repetitions. ReportRuns files samples under a key made of function name and
// arguments, and PrintRatios looks up the same keys as literal strings, so renaming a benchmark or
// counter silently drops its line. Each vector holds one value per run.
struct Samples {
    std::vector<double> realNs, cpuNs, bytesPerSecond;
    std::map<std::string, std::vector<double>> counters;
};

// The argument is a copy, so sorting leaves the stored samples in run order. {3, 1, 2} gives 2,
// and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. An empty series gives 0, which Throughput and Time
// refuse as a divisor.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The console report, plus the figures of every run by benchmark function.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean and standard
            // deviation as runs; counting them as samples would distort the medians.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // A benchmark with arguments is one entry per argument.
            const std::string& args = run.run_name.args;
            // Argument 10 of BM_PlanesThenCommand_Paired gives the key
            // "BM_PlanesThenCommand_Paired/10"; settings such as the minimum time stay out of it.
            Samples& s = samples_[run.run_name.function_name + (args.empty() ? "" : "/" + args)];
            // Adjusted times are per iteration in the benchmark's own time unit, nanoseconds by
            // default; the conversions to microseconds further down rely on that default.
            s.realNs.push_back(run.GetAdjustedRealTime());
            s.cpuNs.push_back(run.GetAdjustedCPUTime());
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) s.bytesPerSecond.push_back(rate->second);
            for (const auto& [name, counter] : run.counters) s.counters[name].push_back(counter.value);
        }
    }

    void PrintRatios() const {
        std::printf("\nRatios of the medians\n");
        Throughput("P_ImageOut / direct send (want >= 0.98)", "BM_ImageOut_Library", "BM_ImageOut_DirectSend");
        Throughput("P_ImageOut / allocate-copy-send", "BM_ImageOut_Library", "BM_ImageOut_AllocateCopySend");
        Throughput("allocate-copy-send / direct send", "BM_ImageOut_AllocateCopySend", "BM_ImageOut_DirectSend");
        // A paired benchmark computes its ratio within each run, so this line is a median of
        // ratios, not a ratio of medians.
        Counter("P_ImageOut / direct send, sent in turns (want >= 0.98)", "BM_ImageOut_Paired", "library_over_direct");
        Time("P_TestUnitReady + P_CheckReply / plain round trip (want <= 1.05)", "BM_RoundTrip_Library",
             "BM_RoundTrip_PlainSocket");
        Counter("P_TestUnitReady + P_CheckReply / plain, in turns (want <= 1.05)", "BM_RoundTrip_Paired",
                "library_over_plain");
        Time("the same with a wait of 100 ms / plain with poll and receive", "BM_RoundTrip_LibraryShortWait",
             "BM_RoundTrip_PlainPollReceive");
        Time("plain with poll and receive / plain round trip", "BM_RoundTrip_PlainPollReceive",
             "BM_RoundTrip_PlainSocket");
        Counter("command after a keep-alive / command alone, in turns (want <= 1.05)",
                "BM_CommandAfterKeepAlive_Paired/0", "after_keep_alive_over_alone");
        Counter("the same, plain program's bytes on the same socket", "BM_CommandAfterKeepAlive_Paired/1",
                "after_keep_alive_over_alone");
        for (const char* planes : {"1", "10", "100"}) {
            const std::string what = std::string(planes) +
                                     " planes and a command: library / direct, in turns (want >= 0.98)";
            Counter(what.c_str(), (std::string("BM_PlanesThenCommand_Paired/") + planes).c_str(),
                    "library_over_direct");
        }
        Counter("the guide's card job: library / plain program, in turns", "BM_CardJob_Paired", "library_over_plain");
        Counter("the guide's card job through the library, us", "BM_CardJob_Paired", "job_us");
    }

private:
    // Searches without inserting. Null means that no run was kept, for instance because a filter
    // left the benchmark out, and the callers then omit the line.
    const Samples* Find(const char* name) const {
        const auto it = samples_.find(name);
        return it == samples_.end() ? nullptr : &it->second;
    }

    // Divides rates, so a higher figure favours a: 980 against 1000 MiB/s prints 0.980.
    void Throughput(const char* what, const char* a, const char* b) const {
        const Samples* sa = Find(a);
        const Samples* sb = Find(b);
        if (sa == nullptr || sb == nullptr || Median(sb->bytesPerSecond) <= 0) return;
        const double ra = Median(sa->bytesPerSecond), rb = Median(sb->bytesPerSecond);
        std::printf("  %-66s %.3f  (%.0f / %.0f MiB/s; sender CPU per plane %.0f / %.0f us)\n", what, ra / rb,
                    ra / (1 << 20), rb / (1 << 20), Median(sa->cpuNs) / 1000, Median(sb->cpuNs) / 1000);
    }

    void Counter(const char* what, const char* benchmark, const char* counter) const {
        const Samples* s = Find(benchmark);
        if (s == nullptr) return;
        const auto it = s->counters.find(counter);
        if (it == s->counters.end()) return;
        std::printf("  %-66s %.3f  (median of %zu runs)\n", what, Median(it->second), it->second.size());
    }

    // Divides times, so a lower figure favours a: medians of 21000 and 20000 ns print 1.050 (21.0
    // / 20.0 us).
    void Time(const char* what, const char* a, const char* b) const {
        const Samples* sa = Find(a);
        const Samples* sb = Find(b);
        if (sa == nullptr || sb == nullptr || Median(sb->realNs) <= 0) return;
        const double ta = Median(sa->realNs), tb = Median(sb->realNs);
        std::printf("  %-66s %.3f  (%.1f / %.1f us)\n", what, ta / tb, ta / 1000, tb / 1000);
    }

    std::map<std::string, Samples> samples_;
};

// Compares only as many characters as the flag has, so "--benchmark_repetitions=3" counts as
// giving "--benchmark_repetitions".
bool Given(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays, because args holds char pointers; they last as long as main does.
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!Given(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
    if (!Given(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
    int count = static_cast<int>(args.size());
    // Takes out the flags it recognises and lowers count, so anything left after the program name
    // is an unknown argument.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
