/*
 * Puts one empty catalogue into the managed state twice: under its own type, and behind an adapter
 * that implements the extension lifecycle's interface. Both entries share the same object, so a
 * tool list the lifecycle replaces is at once what the commands list.
 */
#include <memory>

#include "exported_types.h"
#include "kelvo/agent_tools/agent_tools.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::agent_tools {
namespace {

class LifecycleTools final : public extension_lifecycle::neighbours::ToolRegistry {
 public:
  explicit LifecycleTools(std::shared_ptr<agent_tools::ToolRegistry> tools)
      : tools_(std::move(tools)) {}
  Expected<void, AppError> register_tier2(
      const std::string& extension_id,
      const std::vector<extension_manifest::ManifestTool>& tools) override {
    return tools_->register_tier2(extension_id, tools);
  }
  Expected<void, AppError> unregister_tier2(const std::string& extension_id) override {
    return tools_->unregister_tier2(extension_id);
  }

 private:
  std::shared_ptr<agent_tools::ToolRegistry> tools_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto tools = std::make_shared<ToolRegistry>();
  registry.manage(tools);
  // Converted to the interface's pointer type first, so it is handed over as the neighbour
  // interface and not as LifecycleTools.
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::ToolRegistry>(
      std::make_shared<LifecycleTools>(tools)));
  // Optional: with no type catalogue managed by this point, the tool types are simply not added.
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_tool_types(*catalogue);
}

}  // namespace kelvo::agent_tools
