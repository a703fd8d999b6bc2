#include <memory>
#include <string>

#include "kelvo/app_state/app_runtime_resolver.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_installer/staging.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/host_state.h"
#include "kelvo/runtimes/code_signer.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/runtimes/runtimes.h"

namespace kelvo::runtimes {

namespace {

// Uninstalling an extension forgets it as a consumer of the runtimes it declared.
class ConsumerNeighbour final : public extension_lifecycle::neighbours::RuntimeConsumers {
 public:
  explicit ConsumerNeighbour(std::shared_ptr<RuntimeManager> manager)
      : manager_(std::move(manager)) {}
  void remove_consumer(const std::string& runtime, const std::string& consumer) override {
    manager_->remove_consumer(runtime, consumer);
  }

 private:
  std::shared_ptr<RuntimeManager> manager_;
};

class ManagerRuntimeApp final : public app_state::RuntimeApp {
 public:
  explicit ManagerRuntimeApp(std::shared_ptr<RuntimeManager> manager)
      : manager_(std::move(manager)) {}
  std::optional<std::filesystem::path> resolve_runtime(std::string_view name) const override {
    return manager_->resolve(name);
  }

 private:
  std::shared_ptr<RuntimeManager> manager_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  RuntimeManagerOptions options;
  // Empty by default: only the built-in catalog, nothing fetched.
  options.catalog_endpoint =
      env.variable("KELVO_RUNTIMES_CATALOG_URL", KELVO_DEFAULT_RUNTIMES_CATALOG_URL);
  // Tests trust their loopback server's certificate instead of the system store.
  options.trust_anchor_pem = env.variable("KELVO_RUNTIMES_TRUST_ANCHOR_PEM");
  auto manager = std::make_shared<RuntimeManager>(
      RuntimeManagerDeps{
          .data_dir = env.paths.data_dir,
          .blocking = env.blocking,
          .clock = env.clock,
          .signer = accept_all_code_signer(),  // Linux has no code-signature policy
          .files = extension_installer::real_file_operations(),
          .emit_progress =
              [&registry](const RuntimeDownloadProgress& progress) {
                event_bridge::bridge_emit(registry, "runtime_download_progress", to_json(progress));
              },
      },
      std::move(options));
  registry.manage(manager);
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::RuntimeConsumers>(
      std::make_shared<ConsumerNeighbour>(manager)));
}

void start(host::ManagedState& registry, const host::InstallEnv&) {
  auto manager = host::host_state<RuntimeManager>(registry, "runtime manager");
  host::host_state<app_state::AppRuntimeResolver>(registry, "runtime resolver")
      ->set_app_handle(std::make_shared<ManagerRuntimeApp>(std::move(manager)));
}

}  // namespace kelvo::runtimes
