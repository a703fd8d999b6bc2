#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/power_backend.h"
#include "kelvo/power/power.h"
#include "kelvo/power/power_registry.h"

namespace kelvo::power {

namespace {

class PowerNeighbour final : public extension_lifecycle::neighbours::PowerHolds {
 public:
  explicit PowerNeighbour(std::shared_ptr<PowerRegistry> registry)
      : registry_(std::move(registry)) {}
  extension_lifecycle::neighbours::Count clear_for_extension(
      const std::string& extension_id) override {
    return registry_->release_all_for_extension(extension_id);
  }

 private:
  std::shared_ptr<PowerRegistry> registry_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto backend = registry.try_get<platform::PowerBackend>();
  if (!backend) return;
  auto tokens = std::make_shared<PowerRegistry>(backend, env.clock);
  registry.manage(tokens);
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::PowerHolds>(
      std::make_shared<PowerNeighbour>(tokens)));
}

}  // namespace kelvo::power
