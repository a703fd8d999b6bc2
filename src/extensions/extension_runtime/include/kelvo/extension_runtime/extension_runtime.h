#pragma once
// The extension runtime's front door: the shared manager and its ticker.

#include "kelvo/extension_runtime/emitter.h"
#include "kelvo/extension_runtime/manager.h"
#include "kelvo/extension_runtime/ticker.h"
#include "kelvo/extension_runtime/types.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_runtime {

// Registers the one ExtensionRuntimeManager; nothing of it outlives the process.
void install(host::ManagedState& registry, const host::InstallEnv& env);
// Starts the one-second ticker over the registered manager.
void start(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::extension_runtime
