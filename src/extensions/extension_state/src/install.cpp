#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_state/extension_state.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::extension_state {

namespace {

// What the uninstall of an extension clears here: its rows and its live subscriptions.
class StateStoreNeighbour final : public extension_lifecycle::neighbours::ExtensionStateStore {
 public:
  explicit StateStoreNeighbour(std::shared_ptr<ExtensionStateService> service)
      : service_(std::move(service)) {}
  extension_lifecycle::neighbours::Count clear_for_extension(
      const std::string& extension_id) override {
    return service_->clear(extension_id);
  }

 private:
  std::shared_ptr<ExtensionStateService> service_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto store = host::host_state<storage::DataStore>(registry, "main database");
  auto service = std::make_shared<ExtensionStateService>(*store, env.clock);
  service->set_emitter(std::make_unique<BridgeStateEmitter>(registry));
  registry.manage(service);
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::ExtensionStateStore>(
      std::make_shared<StateStoreNeighbour>(service)));
}

}  // namespace kelvo::extension_state
