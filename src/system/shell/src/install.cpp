/*
 * Wires the shell area into the host in two steps. The first builds the process registry with
 * callbacks onto the event bus and, if there is a data store, registers a trust object over it
 * under the extension_permissions interface. The second looks the registry up again and hands its
 * cleanup job to the scheduler, so it has an effect only once the first has run.
 */
#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/shell_trust.h"
#include "kelvo/host/backpressure.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/shell/shell.h"
#include "kelvo/shell/trust.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::shell {

namespace {

class ConsentTrust final : public extension_permissions::ShellTrust {
 public:
  ConsentTrust(std::shared_ptr<const storage::DataStore> store, std::shared_ptr<const Clock> clock)
      : store_(std::move(store)), clock_(std::move(clock)) {}

  // The one-argument overload searches the PATH of this process, read anew at each call.
  Expected<std::string, AppError> resolve_program(const std::string& program) const override {
    return resolve_path(program);
  }
  Expected<void, AppError> grant(const std::string& extension_id,
                                 const std::string& binary_path) override {
    // Storage errors are turned into AppError here, as the interface knows only that type.
    if (auto granted = trust::grant(*store_, *clock_, extension_id, binary_path); !granted)
      return Unexpected(granted.error().to_app_error());
    return {};
  }
  Expected<void, AppError> forget_extension(const std::string& extension_id) override {
    if (auto forgotten = trust::forget_extension(*store_, extension_id); !forgotten)
      return Unexpected(forgotten.error().to_app_error());
    return {};
  }

 private:
  std::shared_ptr<const storage::DataStore> store_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  // Shell events go straight to every window, not through the launcher's
  // queue; a window's subscriber that falls behind holds the output back.
  ShellEmit emit;
  ShellHoldBack hold_back;
  // Without a bus both callbacks stay empty, and the registry's emit then drops its events.
  if (auto bus = registry.try_get<host::EventBus>()) {
    emit = [bus](std::string_view event, const kelvo::Json& payload) {
      bus->emit(std::string(event), payload);
    };
    hold_back = [backpressure = bus->backpressure()](const std::function<void()>& resume) {
      return backpressure->defer(resume);
    };
  }
  registry.manage(std::make_shared<ShellProcessRegistry>(
      env.clock, std::make_shared<platform::ProcessReactor>(), std::move(emit),
      std::move(hold_back)));
  // Without a data store no ShellTrust is registered here.
  if (auto store = registry.try_get<storage::DataStore>())
    registry.manage<extension_permissions::ShellTrust>(
        std::make_shared<ConsentTrust>(std::move(store), env.clock));
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  auto shells = registry.try_get<ShellProcessRegistry>();
  auto scheduler = registry.try_get<host::Scheduler>();
  // Either one may be missing, and then no cleanup job is registered.
  if (shells && scheduler) scheduler->register_job(gc_job(shells, env.clock));
}

}  // namespace kelvo::shell
