// TEMPORARY
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <cstdio>
#include "db/sqlite_image_stream.hpp"
namespace {
using clk = std::chrono::steady_clock;
double ms(clk::time_point a) { return std::chrono::duration<double, std::milli>(clk::now() - a).count(); }
void BM_ZZStream(benchmark::State& state) {
  for (auto _ : state) {
    auto t = clk::now();
    auto s = vorlane::SqliteImageStream::open("/tmp/webdav-exp/src.db");
    // All three times run from the same start, so "first" includes "open" and "all" includes both;
    // subtract to get a single phase.
    state.counters["open"] = ms(t);
    std::string buf(1 << 20, 0);
    // A small first read shows the delay until the first bytes arrive; the loop below then drains
    // the rest in steps of up to 1 MiB.
    auto got = (*s)->read(std::span<char>(buf.data(), 4096));
    state.counters["first"] = ms(t);
    std::size_t total = *got;
    while (true) { auto g = (*s)->read(std::span<char>(buf.data(), buf.size())); if (!g || *g == 0) break; total += *g; }
    state.counters["all"] = ms(t);
    state.counters["mib"] = total / 1048576.0;
  }
}
BENCHMARK(BM_ZZStream)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
}
