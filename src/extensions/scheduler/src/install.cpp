/*
 * Gives the extension lifecycle a handle on the scheduler's timers. Install makes one
 * SchedulerState and manages it both directly and inside an adapter, whose calls go on to the
 * scheduler's free functions. Both routes therefore see the same set of timers.
 */
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/scheduler/scheduler.h"

namespace kelvo::scheduler {

namespace {

// The registry's view of the scheduler: discovery, enable, disable and
// uninstall start and stop timers, the listing asks which run.
class RegistryScheduler final : public extension_lifecycle::neighbours::CommandScheduler {
 public:
  RegistryScheduler(const host::ManagedState& app, std::shared_ptr<SchedulerState> state)
      : app_(app), state_(std::move(state)) {}

  Expected<void, AppError> start_all_tasks() override {
    // Inside the class the bare name would find this member, so the qualifier is what reaches the
    // free function.
    return scheduler::start_all_tasks(app_, *state_);
  }
  Expected<void, AppError> start_tasks_for_extension(const std::string& extension_id) override {
    return scheduler::start_tasks_for_extension(app_, *state_, extension_id);
  }
  Expected<void, AppError> stop_tasks_for_extension(const std::string& extension_id) override {
    return scheduler::stop_tasks_for_extension(*state_, extension_id);
  }
  bool is_active(const std::string& schedule_key) const override {
    return state_->is_active(schedule_key);
  }

 private:
  // Held by reference: the ManagedState must outlive this adapter, which it also manages.
  const host::ManagedState& app_;
  std::shared_ptr<SchedulerState> state_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto state = std::make_shared<SchedulerState>();
  registry.manage(state);
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::CommandScheduler>(
      std::make_shared<RegistryScheduler>(registry, state)));
}

}  // namespace kelvo::scheduler
