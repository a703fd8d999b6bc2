/*
 * Moves each extension's context, in one role, between dormant, mounting, ready and degraded.
 * enqueue starts a mount and hands out a token; on_ready_ack with that token makes the context
 * ready and drains its mailbox, while on_mount_timeout with it counts a strike and ends in dormant
 * or degraded. An unmount report or the idle limit in tick leads back to dormant. States,
 * mailboxes and strikes sit in three maps keyed by extension id, and strikes outlive a single
 * mount.
 */
#include "kelvo/extension_runtime/context.h"

#include <utility>

namespace kelvo::extension_runtime {

// The defaults leave the idle limit unset, so tick does not unmount idle workers.
ContextMachineConfig ContextMachineConfig::worker() { return {}; }

ContextMachineConfig ContextMachineConfig::view() {
  ContextMachineConfig config;
  config.idle_unmount_after = std::chrono::seconds(120);
  return config;
}

ContextMachine::ContextMachine(ContextMachineConfig config, ContextRole role)
    : config_(config), role_(role) {}

// A warming message asks only for the mount itself, so it leaves nothing to deliver once the
// context is ready.
void ContextMachine::queue_unless_warm(const std::string& extension_id, PendingMessage message) {
  if (message.kind == MessageKind::PredictiveWarm) return;
  mailboxes_[extension_id].push_back(std::move(message));
}

DispatchOutcome ContextMachine::enqueue(const std::string& extension_id, PendingMessage message,
                                        TimePoint now) {
  auto& state = states_.try_emplace(extension_id, Dormant{}).first->second;
  if (std::holds_alternative<Mounting>(state)) {
    queue_unless_warm(extension_id, std::move(message));
    return MountingWaitForReady{};
  }
  if (auto* ready = std::get_if<Ready>(&state)) {
    // A warming message also counts as activity and restarts the idle time.
    ready->last_activity = now;
    ReadyDeliverNow deliver;
    if (message.kind == MessageKind::PredictiveWarm) return deliver;
    // Anything still queued goes ahead of the new message, which keeps arrival order.
    if (auto queued = mailboxes_.find(extension_id); queued != mailboxes_.end()) {
      deliver.messages.assign(std::make_move_iterator(queued->second.begin()),
                              std::make_move_iterator(queued->second.end()));
      mailboxes_.erase(queued);
    }
    deliver.messages.push_back(std::move(message));
    return deliver;
  }
  if (auto* degraded = std::get_if<DegradedState>(&state)) {
    // During the cooldown the message is not queued. At exactly `until` the cooldown is over, and
    // the old strikes are dropped so that the next failure counts as the first, even where the
    // cooldown is shorter than the strike window.
    if (now < degraded->until) return Degraded{degraded->strikes};
    strike_times_.erase(extension_id);
  }
  // Dormant, or a cooldown that is over: mount afresh.
  const auto token = take_token();
  state = Mounting{token, now};
  queue_unless_warm(extension_id, std::move(message));
  return NeedsMount{token};
}

std::vector<PendingMessage> ContextMachine::on_ready_ack(const std::string& extension_id,
                                                         std::uint64_t mount_token, TimePoint now) {
  auto found = states_.find(extension_id);
  if (found == states_.end()) return {};
  auto* mounting = std::get_if<Mounting>(&found->second);
  // A stale token changes nothing, so the queue stays for the mount that is really pending.
  if (!mounting || mounting->mount_token != mount_token) return {};
  // Strikes are not cleared by a successful mount; they only age out of the window.
  found->second = Ready{now};
  std::vector<PendingMessage> messages;
  if (auto queued = mailboxes_.find(extension_id); queued != mailboxes_.end()) {
    messages.assign(std::make_move_iterator(queued->second.begin()),
                    std::make_move_iterator(queued->second.end()));
    mailboxes_.erase(queued);
  }
  return messages;
}

void ContextMachine::on_unmount_ack(const std::string& extension_id) {
  auto found = states_.find(extension_id);
  if (found == states_.end()) return;
  found->second = Dormant{};
  mailboxes_.erase(extension_id);
}

TimeoutOutcome ContextMachine::on_mount_timeout(const std::string& extension_id,
                                                std::uint64_t mount_token, TimePoint now) {
  auto found = states_.find(extension_id);
  if (found == states_.end()) return {};
  auto* mounting = std::get_if<Mounting>(&found->second);
  if (!mounting || mounting->mount_token != mount_token) return {};
  // Messages queued for the failed mount are dropped, not carried over to the next one.
  mailboxes_.erase(extension_id);
  auto& strikes = strike_times_[extension_id];
  strikes.push_back(now);
  // Sliding window, by the defaults of 300 s and 3 strikes: failures at 0, 200 and 400 s leave two
  // strikes, since the first is too old, and the context turns dormant. Failures at 0, 100 and 200
  // s count three and degrade it until 3800 s. A strike exactly 300 s old still counts.
  while (!strikes.empty() && elapsed(strikes.front(), now) > config_.strike_window)
    strikes.pop_front();
  const auto counted = static_cast<std::uint32_t>(strikes.size());
  if (counted < config_.max_strikes) {
    found->second = Dormant{};
    return {counted, false};
  }
  found->second = DegradedState{counted, now + config_.degraded_cooldown};
  return {counted, true};
}

// The token counter is not reset, so a late report about the removed context cannot match a mount
// made after the id returns.
bool ContextMachine::on_extension_removed(const std::string& extension_id) {
  mailboxes_.erase(extension_id);
  strike_times_.erase(extension_id);
  return states_.erase(extension_id) > 0;
}

std::optional<std::uint64_t> ContextMachine::transition_dormant_to_mounting(
    const std::string& extension_id, TimePoint now) {
  auto& state = states_.try_emplace(extension_id, Dormant{}).first->second;
  // A degraded context gets no token here, even after its cooldown; only enqueue compares `until`
  // with the time.
  if (!std::holds_alternative<Dormant>(state)) return std::nullopt;
  const auto token = take_token();
  state = Mounting{token, now};
  return token;
}

// The two lists differ: an idle context is already dormant when this returns, but a timed-out
// mount is only reported. The caller must settle it through on_mount_timeout, or the next tick
// lists the same token again.
TickActions ContextMachine::tick(TimePoint now) {
  TickActions actions;
  for (auto& [id, state] : states_) {
    if (const auto* mounting = std::get_if<Mounting>(&state)) {
      if (elapsed(mounting->since, now) >= config_.mount_timeout)
        actions.mount_timeouts.emplace_back(id, mounting->mount_token);
    } else if (const auto* ready = std::get_if<Ready>(&state)) {
      // The limit is inclusive: with 120 s, a view last active at 10 s is unmounted by a tick at
      // 130 s.
      if (config_.idle_unmount_after &&
          elapsed(ready->last_activity, now) >= *config_.idle_unmount_after) {
        actions.idle_unmounts.push_back(id);
        state = Dormant{};
      }
    }
  }
  for (const auto& id : actions.idle_unmounts) mailboxes_.erase(id);
  return actions;
}

// Dormant contexts keep their rows until the extension is removed, and the order of rows is
// unspecified because the map is unordered.
std::vector<ContextSnapshotEntry> ContextMachine::snapshot_entries() const {
  std::vector<ContextSnapshotEntry> entries;
  entries.reserve(states_.size());
  for (const auto& [id, state] : states_) {
    auto queued = mailboxes_.find(id);
    entries.push_back({id, std::string(state_name(state)),
                       queued == mailboxes_.end() ? 0 : queued->second.size(), role_});
  }
  return entries;
}

}  // namespace kelvo::extension_runtime
