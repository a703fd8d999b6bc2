#pragma once
// The mount decisions for one role: which contexts are mounting, ready or put
// aside, the messages waiting for a mount, and the strikes of failed mounts.
// Pure: it never reads the clock (callers pass `now`), never talks to the
// front end and never fails. Not thread-safe; the manager guards each one.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/extension_runtime/types.h"

namespace kelvo::extension_runtime {

struct ContextMachineConfig {
  Duration mount_timeout = std::chrono::seconds(3);
  Duration strike_window = std::chrono::seconds(300);
  Duration degraded_cooldown = std::chrono::seconds(3600);
  std::optional<Duration> idle_unmount_after;  // none: never
  std::uint32_t max_strikes = 3;

  static ContextMachineConfig worker();
  static ContextMachineConfig view();  // idle limit 120 s
};

class ContextMachine {
 public:
  ContextMachine(ContextMachineConfig config, ContextRole role);

  DispatchOutcome enqueue(const std::string& extension_id, PendingMessage message, TimePoint now);
  std::vector<PendingMessage> on_ready_ack(const std::string& extension_id,
                                           std::uint64_t mount_token, TimePoint now);
  void on_unmount_ack(const std::string& extension_id);
  TimeoutOutcome on_mount_timeout(const std::string& extension_id, std::uint64_t mount_token,
                                  TimePoint now);
  // Whether the machine had a state for the id.
  bool on_extension_removed(const std::string& extension_id);
  // A new mount token when the context was unknown or dormant; nothing is queued.
  std::optional<std::uint64_t> transition_dormant_to_mounting(const std::string& extension_id,
                                                              TimePoint now);
  TickActions tick(TimePoint now);
  std::vector<ContextSnapshotEntry> snapshot_entries() const;

  ContextRole role() const { return role_; }
  std::size_t context_count() const { return states_.size(); }

 private:
  std::uint64_t take_token() { return next_mount_token_++; }
  void queue_unless_warm(const std::string& extension_id, PendingMessage message);

  ContextMachineConfig config_;
  ContextRole role_;
  std::unordered_map<std::string, LifecycleState> states_;
  std::unordered_map<std::string, std::deque<PendingMessage>> mailboxes_;
  std::unordered_map<std::string, std::deque<TimePoint>> strike_times_;
  std::uint64_t next_mount_token_ = 1;
};

}  // namespace kelvo::extension_runtime
