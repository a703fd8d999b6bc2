#pragma once
// The language-runtimes area: one RuntimeManager in the registry, also
// answering uninstall's consumer removal and the MCP client's runtime
// resolver.

#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::runtimes {

void install(host::ManagedState& registry, const host::InstallEnv& env);
// Hands the MCP client's runtime resolver the manager.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::runtimes
