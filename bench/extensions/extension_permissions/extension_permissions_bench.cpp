// The permission gate per call among 200 registered extensions, allowed and
// refused, on 1 and 8 threads, with the heap allocations an allowed check
// makes (counted by the replaced global operator new); and path coverage
// against 5 declared patterns.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/files_scope.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The operator new above takes its blocks from malloc: free is their match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using kelvo::extension_permissions::ExtensionPermissionRegistry;

constexpr int kExtensions = 200;

const ExtensionPermissionRegistry& registry() {
  static const auto* filled = [] {
    auto* r = new ExtensionPermissionRegistry;
    for (int i = 0; i < kExtensions; ++i)
      r->register_permissions("ext-" + std::to_string(i),
                              {"network", "clipboard:read", "files:read", "storage:read",
                               "storage:write", "ai", "notifications:send", "cache:read"},
                              {});
    return r;
  }();
  return *filled;
}

const std::vector<std::optional<std::string>>& ids() {
  static const auto* all = [] {
    auto* out = new std::vector<std::optional<std::string>>;
    for (int i = 0; i < kExtensions; ++i) out->push_back("ext-" + std::to_string(i));
    return out;
  }();
  return *all;
}

// Allocations per iteration, measured on the first thread only.
template <class F>
void run(benchmark::State& state, F check) {
  const auto& r = registry();
  const auto& all = ids();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  const auto before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(check(r, all[i % all.size()]));
    ++i;
  }
  if (state.thread_index() == 0 && state.threads() == 1)
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_CheckAllowed(benchmark::State& state) {
  run(state, [](const ExtensionPermissionRegistry& r, const std::optional<std::string>& id) {
    return r.check(id, "storage:write").has_value();
  });
}
void BM_CheckRefused(benchmark::State& state) {
  run(state, [](const ExtensionPermissionRegistry& r, const std::optional<std::string>& id) {
    return r.check(id, "shell:spawn").has_value();
  });
}
void BM_CheckCallAllowed(benchmark::State& state) {
  run(state, [](const ExtensionPermissionRegistry& r, const std::optional<std::string>& id) {
    return r.check_call(*id, "kelvo:api:network:fetch").allowed;
  });
}
void BM_CheckCallRefused(benchmark::State& state) {
  run(state, [](const ExtensionPermissionRegistry& r, const std::optional<std::string>& id) {
    return r.check_call(*id, "kelvo:api:shell:spawn").allowed;
  });
}
BENCHMARK(BM_CheckAllowed)->Threads(1)->Threads(8);
BENCHMARK(BM_CheckRefused)->Threads(1)->Threads(8);
BENCHMARK(BM_CheckCallAllowed)->Threads(1)->Threads(8);
BENCHMARK(BM_CheckCallRefused)->Threads(1)->Threads(8);

void BM_PathCoverage(benchmark::State& state) {
  namespace scope = kelvo::extension_permissions::files_scope;
  const std::filesystem::path home = "/home/user";
  auto patterns = scope::DeclaredPatterns::compile(
      {"~/Documents/**/*.{md,txt}", "~/Notes/**", "~/Projects/*/README*", "/tmp/kelvo-[0-9]*/**",
       "~/Pictures/Screenshots/*.png"},
      home);
  const std::filesystem::path paths[] = {
      "/home/user/Documents/work/2024/report.md",   // covered
      "/home/user/Projects/kelvo/README.md",        // covered
      "/home/user/Downloads/archive/data.bin",      // not covered
      "/home/user/Pictures/Screenshots/shot1.PNG",  // covered, other case
  };
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(patterns->covers(paths[i++ % 4]).has_value());
  state.SetLabel("4 paths in turn, 1 not covered");
}
BENCHMARK(BM_PathCoverage);

// The same through the list form the file commands call, which finds the
// compiled set of an earlier call.
void BM_PathCoverageByList(benchmark::State& state) {
  namespace scope = kelvo::extension_permissions::files_scope;
  const std::filesystem::path home = "/home/user";
  const std::vector<std::string> patterns = {"~/Documents/**/*.{md,txt}", "~/Notes/**",
                                             "~/Projects/*/README*", "/tmp/kelvo-[0-9]*/**",
                                             "~/Pictures/Screenshots/*.png"};
  const std::filesystem::path path = "/home/user/Projects/kelvo/README.md";
  for (auto _ : state)
    benchmark::DoNotOptimize(scope::path_covered_by_patterns(patterns, path, home).has_value());
}
BENCHMARK(BM_PathCoverageByList);

}  // namespace
