// Scoped globbing and range reads of the file access service, beside the
// tools a user would reach for, in one run: fd --glob (one thread and its
// default), bash with globstar, and dd. The trees and the big file come from
// run_bench.sh (on tmpfs).
//
//   KELVO_FILE_ACCESS_TREE      a home of just under the visit limit
//   KELVO_FILE_ACCESS_BIG_TREE  a larger home, where globbing is refused
//   KELVO_FILE_ACCESS_BIG_FILE  a 1 GiB file inside KELVO_FILE_ACCESS_TREE

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inline_executor.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/file_access/file_access.h"
#include "kelvo/platform/process.h"

namespace {

namespace fs = std::filesystem;
using kelvo::file_access::FileAccess;

// An unset variable and one set to the empty string come back alike, so callers need only test
// empty(). The null check matters because a std::string must not be built from a null pointer.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One file access service over `home`, with the extension "bench" registered in its registry. Each
// benchmark builds it before its loop, so the set-up stays out of the times.
struct Service {
  explicit Service(const fs::path& home) : access(directories(home), executor, nullptr) {
    registry.register_permissions("bench", {"files:read"},
                                  {{"files:read", kelvo::Json::array({"~/**"})}});
  }
  // Static because the constructor calls it in its initializer list, where it must not depend on
  // members that are not built yet.
  static kelvo::file_access::HostDirectories directories(const fs::path& home) {
    kelvo::file_access::HostDirectories dirs;
    dirs.home = home;
    dirs.app_data = home / ".local/share/org.kelvo";
    dirs.temp = "/tmp";
    return dirs;
  }
  // `executor` must stay above `access`: members are built in this order, and the initializer of
  // `access` uses `executor`. Destruction runs the other way, so `access` goes first.
  kelvo::extension_permissions::ExtensionPermissionRegistry registry;
  kelvo::testing::InlineExecutor executor;
  FileAccess access;
};

// Patterns with their fd and bash forms (the three agree on these).
struct Pattern {
  const char* ours;
  const char* fd;
  const char* bash;
};
// The benchmarks index this table with range(0), so their DenseRange(0, 2) and {0, 1, 2} have to
// change with the number of rows. The third fd form carries no folder; its benchmarks pass
// Documents as the search root instead.
const Pattern kPatterns[] = {
    {"~/**/*.pdf", "*.pdf", "**/*.pdf"},
    {"~/**/report*", "report*", "**/report*"},
    {"~/Documents/**/*.{md,txt}", "*.{md,txt}", "Documents/**/*.@(md|txt)"},
};

void BM_Glob(benchmark::State& state) {
  const fs::path home = env_or_empty("KELVO_FILE_ACCESS_TREE");
  if (home.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_TREE is not set");
  Service service(home);
  const auto& pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern.ours);
  for (auto _ : state) {
    auto found = service.access.glob(service.registry, "bench", pattern.ours, 256);
    // A failed glob ends the benchmark with the service's own message, so the time of an error is
    // not reported as a result.
    if (!found) return state.SkipWithError(found.error().message().c_str());
    benchmark::DoNotOptimize(found);
  }
}
// DenseRange includes both ends, so 0, 1 and 2 run the three rows of kPatterns.
BENCHMARK(BM_Glob)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);

// Starts the tool anew in every iteration, so the time includes process start and the collecting
// of its output, not only the search or the copy.
void run_tool(benchmark::State& state, kelvo::platform::ProcessSpec spec) {
  for (auto _ : state) {
    auto ran = kelvo::platform::run(spec);
    // Exit code 1 still counts as a run. A tool that could not be run, or a code of 2 or more,
    // ends the benchmark.
    if (!ran || ran->exit_code > 1)
      return state.SkipWithError(("cannot run " + spec.program).c_str());
    benchmark::DoNotOptimize(ran->stdout_text);
  }
}

// range(1): threads; 0 is fd's default.
void BM_FdGlob(benchmark::State& state) {
  const std::string home = env_or_empty("KELVO_FILE_ACCESS_TREE");
  if (home.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_TREE is not set");
  const auto& pattern = kPatterns[state.range(0)];
  const fs::path base = std::string(pattern.ours).starts_with("~/Documents")
                            ? fs::path(home) / "Documents"
                            : fs::path(home);
  // -u takes in hidden and ignored files, -i ignores case and -t f keeps regular files only.
  std::vector<std::string> args = {"--glob", "-u", "-i", "-t", "f", pattern.fd, base.string()};
  // With 0 the option is left out altogether and fd picks its own thread count.
  if (state.range(1) > 0) args.insert(args.begin(), {"-j", std::to_string(state.range(1))});
  state.SetLabel(std::string(pattern.fd) + (state.range(1) ? " -j1" : " default"));
  run_tool(state, kelvo::platform::ProcessSpec::of("fdfind", args));
}
// Six runs, each pattern with one thread and with the default: {2, 1} is the third pattern at -j
// 1, {2, 0} the same pattern at fd's default.
BENCHMARK(BM_FdGlob)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->MinTime(2);

// Ours and fd -j1 in turn in every iteration, so both meet the same load:
// the medians of both wall times, and ours over fd's (the aim is at most 1).
void BM_GlobBesideFd(benchmark::State& state) {
  const fs::path home = env_or_empty("KELVO_FILE_ACCESS_TREE");
  if (home.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_TREE is not set");
  Service service(home);
  const auto& pattern = kPatterns[state.range(0)];
  const fs::path base =
      std::string(pattern.ours).starts_with("~/Documents") ? home / "Documents" : home;
  // Built once before the loop, so putting the arguments together counts in neither time.
  const auto fd = kelvo::platform::ProcessSpec::of(
      "fdfind", {"-j", "1", "--glob", "-u", "-i", "-t", "f", pattern.fd, base.string()});
  state.SetLabel(std::string(pattern.ours) + " beside fd -j1");
  std::vector<double> ours_ms, fd_ms;
  auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto found = service.access.glob(service.registry, "bench", pattern.ours, 256);
    // Taken before the result is checked, so only the call lies between the two clock reads.
    ours_ms.push_back(since(start));
    if (!found) return state.SkipWithError(found.error().message().c_str());
    start = std::chrono::steady_clock::now();
    auto ran = kelvo::platform::run(fd);
    fd_ms.push_back(since(start));
    if (!ran || ran->exit_code > 1) return state.SkipWithError("cannot run fdfind");
  }
  // Sorts in place and takes the upper middle: of 30 values, index 15, the 16th smallest. It needs
  // at least one value, which the fixed iteration count provides, since a failed iteration returns
  // before this point.
  auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["ours_p50_ms"] = median(ours_ms);
  state.counters["fd_p50_ms"] = median(fd_ms);
  // Below 1 ours is faster: medians of 12 ms and 15 ms give 0.8.
  state.counters["ours_over_fd"] = state.counters["ours_p50_ms"] / state.counters["fd_p50_ms"];
}
// The time the library itself reports covers ours and fd together; the counters tell them apart.
BENCHMARK(BM_GlobBesideFd)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_BashGlobstar(benchmark::State& state) {
  const std::string home = env_or_empty("KELVO_FILE_ACCESS_TREE");
  if (home.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_TREE is not set");
  const auto& pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern.bash);
  // The second "bash" becomes $0 and `home` becomes $1, quoted in the script so that a path with
  // blanks stays one word. The pattern is pasted in unquoted because the shell has to expand it.
  // With nullglob a pattern without matches counts 0 files instead of itself.
  run_tool(state, kelvo::platform::ProcessSpec::of(
                      "bash", {"-c",
                               "shopt -s globstar nocaseglob dotglob extglob nullglob; cd \"$1\"; "
                               "files=(" +
                                   std::string(pattern.bash) + "); echo ${#files[@]}",
                               "bash", home}));
}
BENCHMARK(BM_BashGlobstar)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2);

// Here the error is the expected result: the time is how long glob() works before it gives up, and
// a successful glob fails the benchmark.
void BM_GlobRefusedAtTheVisitLimit(benchmark::State& state) {
  const fs::path home = env_or_empty("KELVO_FILE_ACCESS_BIG_TREE");
  if (home.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_BIG_TREE is not set");
  Service service(home);
  for (auto _ : state) {
    auto found = service.access.glob(service.registry, "bench", "~/**/*.pdf", 256);
    if (found) return state.SkipWithError("the larger tree was not refused");
  }
}
BENCHMARK(BM_GlobRefusedAtTheVisitLimit)->Unit(benchmark::kMillisecond)->MinTime(2);

// range(0): window bytes. Windows walk the file so each read is a new page run.
void BM_RangeRead(benchmark::State& state) {
  const std::string file = env_or_empty("KELVO_FILE_ACCESS_BIG_FILE");
  const fs::path home = env_or_empty("KELVO_FILE_ACCESS_TREE");
  if (file.empty() || home.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_BIG_FILE");
  Service service(home);
  const auto window = static_cast<std::uint32_t>(state.range(0));
  const auto size = fs::file_size(file);
  std::uint64_t offset = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    kelvo::file_access::FileReadRangeOptions options;
    options.max_bytes = window;
    options.offset = offset;
    const auto start = std::chrono::steady_clock::now();
    auto chunk = service.access.read_range(service.registry, std::string("bench"), file, options);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!chunk) return state.SkipWithError(chunk.error().message().c_str());
    benchmark::DoNotOptimize(chunk->text);
    // The offset stays below size - window, so a whole window is left to read at each offset. With
    // 1 GiB and 64 KiB windows it steps through 16,383 offsets and then returns to 0. The file
    // must be larger than the window, as an equal size would make the divisor zero.
    offset = (offset + window) % (size - window);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * window);
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  // With 1,000 samples this is index 990 of the sorted times.
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_RangeRead)->Arg(64 << 10)->Arg(1 << 20)->MinTime(2)->UseRealTime();

void BM_Dd1M(benchmark::State& state) {
  const std::string file = env_or_empty("KELVO_FILE_ACCESS_BIG_FILE");
  if (file.empty()) return state.SkipWithError("KELVO_FILE_ACCESS_BIG_FILE is not set");
  const auto size = fs::file_size(file);
  run_tool(state, kelvo::platform::ProcessSpec::of(
                      "dd", {"if=" + file, "of=/dev/null", "bs=1M", "status=none"}));
  // Each run copies the whole file, so the rate is in the same unit as that of BM_RangeRead.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// The copying happens in a child process, whose CPU time this thread's clock does not see, so the
// rate has to rest on wall time.
BENCHMARK(BM_Dd1M)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
