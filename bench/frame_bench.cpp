// CPU time a frame costs from its race state to its bytes handed to the
// system: the game's drawing and presenter, the drawing and the literal
// painter, and ncurses alone (fed cells prepared ahead). Prints, after the
// runs, each painter's time a frame as a ratio to the game's, within this
// one run: on a busy machine only the ratios mean much. With repetitions
// (bench/run asks for them, interleaved) the ratios are of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "timed_races.h"

namespace {

template <typename Race> void wholeRaces(benchmark::State &state) {
    Race race(GlyphSet::utf8);
    for (auto _ : state) {
        race.run();
    }
    state.counters["frame"] =
        benchmark::Counter(race.frames(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE(wholeRaces, OurRace)->Name("game")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(wholeRaces, LiteralRace)->Name("literal")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(wholeRaces, NcursesRace)->Name("ncurses")->Unit(benchmark::kMicrosecond);

// The console report, then the CPU time a frame of each against the game's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred) {
                perFrame_[run.run_name.function_name] = run.counters.at("frame").value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto game = perFrame_.find("game");
        if (game == perFrame_.end()) {
            return;
        }
        for (const auto &[name, seconds] : perFrame_) {
            std::printf("%-8s %8.2f us a frame, %6.1f times the game's\n", name.c_str(), seconds * 1e6,
                        seconds / game->second);
        }
    }

  private:
    std::map<std::string, double> perFrame_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
