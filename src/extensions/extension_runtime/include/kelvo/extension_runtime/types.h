#pragma once
// The value types every path of the extension runtime passes around: which
// context a message is for, what it asks, what caused it, the answer to a
// dispatch and the state of one context. Their JSON forms are in wire.h.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::extension_runtime {

// Readings of the monotonic clock, never the wall clock.
using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

enum class ContextRole { Worker, View };
enum class MessageKind { Command, Action, ViewSubmit, ViewSearch, PredictiveWarm };
enum class TriggerSource {
  Search,
  Argument,
  Schedule,
  Timer,
  Deeplink,
  Notification,
  Invoke,
  UserHighlight,
};

// True for search, argument, deeplink and userHighlight.
bool is_user_initiated(TriggerSource source);

std::string_view name_of(ContextRole role);
std::string_view name_of(MessageKind kind);
std::string_view name_of(TriggerSource source);

struct PendingMessage {
  MessageKind kind = MessageKind::Command;
  kelvo::Json payload;  // opaque to the runtime, null included
  TriggerSource source = TriggerSource::Search;
};
KELVO_FIELDS(PendingMessage, kind, payload, source);

// The answer of a state machine to one enqueued message.
struct ReadyDeliverNow {
  std::vector<PendingMessage> messages;  // in delivery order, possibly empty
};
struct NeedsMount {
  std::uint64_t mount_token = 0;
};
struct MountingWaitForReady {};
struct Degraded {
  std::uint32_t strikes = 0;
};
using DispatchOutcome = std::variant<ReadyDeliverNow, NeedsMount, MountingWaitForReady, Degraded>;

// The state of one context (one extension in one role).
struct Dormant {};
struct Mounting {
  std::uint64_t mount_token = 0;
  TimePoint since;
};
struct Ready {
  TimePoint last_activity;
};
struct DegradedState {
  std::uint32_t strikes = 0;
  TimePoint until;
};
using LifecycleState = std::variant<Dormant, Mounting, Ready, DegradedState>;

// "dormant", "mounting", "ready" or "degraded".
std::string_view state_name(const LifecycleState& state);

struct ContextSnapshotEntry {
  std::string extension_id;
  std::string state;
  std::uint64_t mailbox_len = 0;
  ContextRole role = ContextRole::Worker;
};
KELVO_FIELDS(ContextSnapshotEntry, extension_id, state, mailbox_len, role);

// What a settled mount time-out did: `strikes` is 0 when it was ignored.
struct TimeoutOutcome {
  std::uint32_t strikes = 0;
  bool became_degraded = false;
};

struct TickActions {
  std::vector<std::string> idle_unmounts;
  std::vector<std::pair<std::string, std::uint64_t>> mount_timeouts;
};

// An elapsed time that is never negative.
inline Duration elapsed(TimePoint from, TimePoint to) {
  return to > from ? Duration(to - from) : Duration::zero();
}

}  // namespace kelvo::extension_runtime
