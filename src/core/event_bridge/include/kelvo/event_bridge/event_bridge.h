#pragma once
// How the core tells the front end something: bridge_emit, from any thread.
//
// Until the launcher's page first polls (or while no bridge exists yet, early
// in start-up) every event is broadcast to all windows. From the first poll
// on, every other window receives it directly and the launcher's window only
// through its long poll, "bridge_poll", which the bridge answers from a
// bounded queue. The page listens on both channels, so events broadcast
// before that poll are not queued as well.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo::host {
class EventBus;
class ManagedState;
class TaskExecutor;
class TimerService;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::event_bridge {

// The most events waiting for the launcher's page; the oldest goes first.
inline constexpr std::size_t kQueueLimit = 1024;
// How long a poll with nothing to return stays open.
inline constexpr std::chrono::seconds kPollWait{45};

struct BridgeEvent {
  std::string event;
  kelvo::Json payload;
};
// {"event": name, "payload": value}
void to_json(kelvo::Json& out, const BridgeEvent& event);

class EventBridge : public std::enable_shared_from_this<EventBridge> {
 public:
  using WindowLabels = std::function<std::vector<std::string>()>;
  using PollReply = std::function<void(std::vector<BridgeEvent> events)>;

  // `poller_window` is the label of the window that polls; every other label
  // `window_labels` answers receives events directly. Woken polls resume on
  // `workers`, never on the emitting thread.
  EventBridge(std::shared_ptr<host::EventBus> bus, WindowLabels window_labels,
              std::string poller_window, std::shared_ptr<host::TimerService> timers,
              host::TaskExecutor& workers);
  ~EventBridge();
  EventBridge(const EventBridge&) = delete;
  EventBridge& operator=(const EventBridge&) = delete;

  // Set by the first poll, never cleared.
  bool poller_connected() const { return poller_connected_.load(); }

  // Queue mode: to every other window directly, then into the poller's queue.
  void deliver(std::string_view event, const kelvo::Json& payload);

  // Answers every queued event at once; with none, waits for one (or
  // kPollWait, then answers none). Each event goes to exactly one poll. A
  // waiting poll holds no thread: `reply` is kept and called later, from a
  // worker or the timer service. Dropped unanswered when the bridge goes.
  void poll(PollReply reply);

  std::size_t queued() const;

  struct PendingPoll;

 private:
  void emit_to_non_poller_windows(std::string_view event, const kelvo::Json& payload);
  // Drains into the poll, or registers it and (re)starts its wait.
  void attempt(const std::shared_ptr<PendingPoll>& pending);
  void expire(const std::shared_ptr<PendingPoll>& pending, std::uint64_t wait);

  std::shared_ptr<host::EventBus> bus_;
  WindowLabels window_labels_;
  std::string poller_window_;
  std::shared_ptr<host::TimerService> timers_;
  host::TaskExecutor& workers_;
  std::atomic<bool> poller_connected_{false};

  mutable std::mutex mutex_;
  std::deque<BridgeEvent> queue_;
  // The polls waiting for the next event; an event wakes them all.
  std::vector<std::shared_ptr<PendingPoll>> waiting_;
};

// The one event sink of every service. Every object of the payload, at any
// depth, goes out with its keys in ascending order, whatever order its writer
// gave them; events sent past the bridge, and replies, keep their writers'
// order. Never waits for the page and reports nothing: a payload that cannot
// be serialized (invalid UTF-8 text) is logged and sent nowhere.
void bridge_emit(const host::ManagedState& app, std::string_view event, kelvo::Json payload);

namespace detail {
void log_unserializable(std::string_view event, std::string_view reason);
}

// A typed payload is turned into JSON once, by its own serializer.
template <class T>
requires(!std::is_same_v<std::remove_cvref_t<T>, kelvo::Json>) void bridge_emit(
    const host::ManagedState& app, std::string_view event, const T& payload) {
  kelvo::Json value;
  try {
    value = payload;
  } catch (const std::exception& e) {
    detail::log_unserializable(event, e.what());
    return;
  }
  bridge_emit(app, event, std::move(value));
}

// Events broadcast because no poll had come yet, over the process's life.
std::uint64_t fallback_count();

// Registers the EventBridge over the application's EventBus, TimerService and windows; the
// launcher's window polls it.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::event_bridge
