// The main of every benchmark program. It runs the benchmarks as the library's own main does, and exits non-zero
// when any of them reported an error (State::SkipWithError): a benchmark that checks its answers against another
// engine reports a wrong answer that way, and `make bench` must then fail rather than print a table.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Passes everything on to the reporter the command line asked for, noting the runs that ended in an error.
class ErrorNotingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorNotingReporter(benchmark::BenchmarkReporter* display) : FDisplay(display) {}

  bool ReportContext(const Context& context) override { return FDisplay->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) ++FErrors;
    }
    FDisplay->ReportRuns(runs);
  }
  void Finalize() override { FDisplay->Finalize(); }

  int Errors() const { return FErrors; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> FDisplay;
  int FErrors = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ErrorNotingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Errors() == 0 ? 0 : 1;
}
