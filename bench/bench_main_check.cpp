// A benchmark program whose one benchmark reports an error: `make bench` runs it first and requires it to fail, so
// that a benchmark whose answer is wrong can never pass unseen.
#include <benchmark/benchmark.h>

namespace {

void BM_ReportsAnError(benchmark::State& state) {
  for (auto _ : state) {
    state.SkipWithError("a wrong answer");
    break;
  }
}
BENCHMARK(BM_ReportsAnError);

}  // namespace
