/*
 * Builds the message that a scheduled tick queues for an extension's worker, and turns the answer
 * to that queueing into an event or a log line.
 */
#include "kelvo/scheduler/scheduled_dispatch.h"

#include <variant>

#include "kelvo/base/log.h"
#include "kelvo/extension_runtime/emitter.h"

namespace kelvo::scheduler {

namespace runtime = extension_runtime;

extension_runtime::PendingMessage build_scheduled_command_message(const std::string& command_id) {
  // The scheduledTick argument and the Schedule source let the receiver tell a timed run from
  // others.
  return {runtime::MessageKind::Command,
          kelvo::Json{{"commandId", command_id}, {"args", {{"scheduledTick", true}}}},
          runtime::TriggerSource::Schedule};
}

// At most one branch runs, since get_if gives null for an alternative the variant does not hold. A
// degraded worker leads to a warning alone, with nothing sent to the emitter.
void handle_dispatch_outcome(runtime::EventEmitter& emitter, const std::string& extension_id,
                             const std::string& command_id,
                             const runtime::DispatchOutcome& outcome) {
  constexpr auto kWorker = runtime::ContextRole::Worker;
  if (const auto* ready = std::get_if<runtime::ReadyDeliverNow>(&outcome)) {
    runtime::emit_deliver(emitter, extension_id, kWorker, ready->messages);
  } else if (const auto* mount = std::get_if<runtime::NeedsMount>(&outcome)) {
    runtime::emit_mount(emitter, extension_id, mount->mount_token, kWorker);
  } else if (const auto* degraded = std::get_if<runtime::Degraded>(&outcome)) {
    log_warn("scheduler", "Scheduler: worker machine degraded for " + extension_id + "::" +
                              command_id + " (strikes=" + std::to_string(degraded->strikes) + ")");
  }
}

}  // namespace kelvo::scheduler
