#pragma once
// The front door of the agent tools: the one catalogue (tool_registry.h),
// installed empty when the application is built, and filled during start-up.

#include "kelvo/agent_tools/tool_registry.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::agent_tools {

// Registers the empty ToolRegistry, also as the extension lifecycle's tool
// registry, so enabling, disabling, discovering and uninstalling an
// extension replace or drop its tools.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::agent_tools
