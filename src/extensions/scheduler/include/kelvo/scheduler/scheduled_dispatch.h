#pragma once
// What one tick of a schedule sends to the worker and announces.

#include <string>

#include "kelvo/extension_runtime/types.h"

namespace kelvo::extension_runtime {
class EventEmitter;
}

namespace kelvo::scheduler {

// Kind command, source schedule, payload {"commandId", "args": {"scheduledTick": true}}.
extension_runtime::PendingMessage build_scheduled_command_message(const std::string& command_id);

// Delivers a ready worker's messages, asks for a mount, or logs a degraded worker.
void handle_dispatch_outcome(extension_runtime::EventEmitter& emitter,
                             const std::string& extension_id, const std::string& command_id,
                             const extension_runtime::DispatchOutcome& outcome);

}  // namespace kelvo::scheduler
