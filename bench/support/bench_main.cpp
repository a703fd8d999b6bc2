// The benchmarks' main: the process-wide signal set-up the program makes at
// its start, then the benchmarks.

#include <signal.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  // As kelvo::main does: a write to a pipe or socket whose reader has gone
  // fails with EPIPE instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
