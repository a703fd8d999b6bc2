// 1,000 scheduled commands under the manual clock: starting them all (which
// first stops the previous set, as every discovery does) and one period in
// which every timer ticks and reaches its worker.

#include <benchmark/benchmark.h>

#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/scheduler/scheduler.h"

namespace {

using namespace std::chrono_literals;
using namespace kelvo;

constexpr int kExtensions = 100;
constexpr int kCommandsEach = 10;

struct Fixture {
  ManualClock clock;
  host::ManualTimerService timers{clock};
  host::ManagedState state;
  // The scheduler's install reads nothing of its environment.
  host::AsyncRuntime runtime{host::AsyncRuntimeOptions{.worker_threads = 1, .blocking_threads = 1}};
  host::AppPaths paths;
  std::map<std::string, std::string> variables;
  std::shared_ptr<extension_runtime::ExtensionRuntimeManager> manager =
      std::make_shared<extension_runtime::ExtensionRuntimeManager>(
          std::shared_ptr<const Clock>(&clock, [](auto*) {}));
  std::shared_ptr<extension_lifecycle::neighbours::CommandScheduler> scheduler;

  Fixture() {
    // The start and stop lines of 1,000 timers would be most of what is measured.
    set_log_sink([](const LogRecord&) {});
    // The events go out through the bus, as before the front end's bridge connects.
    state.manage(std::make_shared<host::EventBus>());
    state.manage(std::shared_ptr<host::TimerService>(std::shared_ptr<void>(), &timers));
    auto registry = std::make_shared<extension_lifecycle::ExtensionRegistryState>();
    std::vector<extension_lifecycle::RecordPtr> records;
    for (int e = 0; e < kExtensions; ++e) {
      auto record = std::make_shared<extension_discovery::ExtensionRecord>();
      record->manifest.id = "ext" + std::to_string(e);
      record->compatibility = extension_discovery::CompatibilityStatus::compatible();
      for (int c = 0; c < kCommandsEach; ++c) {
        extension_manifest::ExtensionCommand command;
        command.id = "cmd" + std::to_string(c);
        command.schedule = extension_manifest::ScheduleDeclaration{60};
        record->manifest.commands.push_back(command);
      }
      records.push_back(record);
    }
    registry->replace_all(records);
    state.manage(registry);
    state.manage(manager);
    scheduler::install(state, host::InstallEnv{paths, variables, nullptr, runtime,
                                               runtime.blocking(), runtime.coroutines()});
    scheduler = state.try_get<extension_lifecycle::neighbours::CommandScheduler>();
    // Ready workers, so that every tick is delivered at once and no mailbox grows.
    for (int e = 0; e < kExtensions; ++e) {
      const auto id = "ext" + std::to_string(e);
      const auto token = manager->ensure_worker_mounted(id, clock.now());
      manager->on_ready_ack(id, token.value_or(0), extension_runtime::ContextRole::Worker,
                            clock.now());
    }
  }
};

void BM_StartAllTasks(benchmark::State& bench) {
  Fixture fixture;
  for (auto _ : bench) {
    if (!fixture.scheduler->start_all_tasks()) bench.SkipWithError("start failed");
  }
  bench.SetItemsProcessed(bench.iterations() * kExtensions * kCommandsEach);
}
BENCHMARK(BM_StartAllTasks)->Unit(benchmark::kMillisecond);

void BM_OnePeriodOfTicks(benchmark::State& bench) {
  Fixture fixture;
  if (!fixture.scheduler->start_all_tasks()) bench.SkipWithError("start failed");
  std::size_t fired = 0;
  for (auto _ : bench) fired += fixture.timers.advance(60s);
  if (fired != static_cast<std::size_t>(bench.iterations()) * kExtensions * kCommandsEach) {
    bench.SkipWithError("not every timer ticked once per period");
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(fired));
}
BENCHMARK(BM_OnePeriodOfTicks)->Unit(benchmark::kMillisecond);

}  // namespace
