#pragma once
// The tear-down of an extension that is disabled or uninstalled: one table of
// steps (teardown.cpp), each marked with the paths that run it, in one order.

#include <string>

#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_lifecycle::detail {

enum class TeardownPath { Disable, Uninstall };

// `record` is the extension's registry record, or null when the registry no
// longer knows the extension (an uninstall that clears leftovers). Nothing
// here fails: each step calls one neighbour when it is registered, logs
// counts when not zero and failures with the extension id, and the next step
// runs. The path's own event ("kelvo:extension-enabled-changed",
// "extensions_updated") follows from the caller, once everything is down.
void tear_down(const host::ManagedState& app, const std::string& id, const RecordPtr& record,
               TeardownPath path);

}  // namespace kelvo::extension_lifecycle::detail
