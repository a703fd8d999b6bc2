// The start-up's crash step after a crashed run: the run marker, a crash file
// and a 2 MB log to read.
//
//   build/bench/guide/feedback/kelvo-feedback-bench --benchmark_filter=InitDiagnostics

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "crash_reports.h"
#include "kelvo/base/log.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace {

namespace fs = std::filesystem;

// init_diagnostics after a crashed run: the marker, a crash file, a 2 MB log.
void BM_InitDiagnostics(benchmark::State& state) {
  const fs::path root =
      fs::temp_directory_path() / ("kelvo-diag-bench-" + std::to_string(::getpid()));
  kelvo::host::AppPaths paths;
  paths.data_dir = root / "data";
  paths.log_dir = root / "logs";
  fs::create_directories(paths.log_dir);
  {
    std::ofstream log(paths.log_dir / kelvo::feedback::kLogFile, std::ios::binary);
    const std::string line = "[2026-12-17][21:00:00][kelvo::bench][INFO] a line of the log\n";
    while (log.tellp() < (2 << 20)) log << line;
  }
  // The step's log lines would measure the terminal, not the step.
  auto previous = kelvo::set_log_sink([](const kelvo::LogRecord&) {});
  kelvo::host::AsyncRuntime runtime;
  const std::map<std::string, std::string> variables;
  const kelvo::host::InstallEnv env{paths,   variables,          nullptr,
                                    runtime, runtime.blocking(), runtime.coroutines()};
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream(paths.data_dir / kelvo::feedback::kRunMarkerFile) << "1";
      std::ofstream(paths.data_dir / kelvo::feedback::kCrashFile)
          << R"({"backtrace":"frame 1\nframe 2","panic":"panicked at a.cpp:1: boom"})";
    }
    kelvo::host::ManagedState registry;
    state.ResumeTiming();
    kelvo::feedback::init_diagnostics(registry, env);
  }
  runtime.shutdown();
  kelvo::set_log_sink(std::move(previous));
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_InitDiagnostics)->Unit(benchmark::kMicrosecond);

}  // namespace
