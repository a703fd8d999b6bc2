/*
 * Queues events for one polling window and sends them directly to the others. deliver appends to
 * queue_ and wakes the polls in waiting_; attempt either drains the whole queue into a poll's
 * reply or registers the poll and starts a timer, and expire answers with an empty list if that
 * timer comes first. The mutex guards the queue, the waiting list and the state of each poll,
 * while replies are called after it is released.
 */
#include "kelvo/event_bridge/event_bridge.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/log.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/timer_service.h"
#include "log_source.h"

namespace kelvo::event_bridge {

// One outstanding "bridge_poll". Guarded by the bridge's mutex; `wait`
// numbers its registrations so a timer of an earlier wait does nothing.
struct EventBridge::PendingPoll {
  PollReply reply;
  bool answered = false;
  std::uint64_t wait = 0;
  host::TimerHandle timer;
};

KELVO_FIELDS(BridgeEvent, event, payload);
KELVO_FIELDS_TO_JSON(BridgeEvent);

EventBridge::EventBridge(std::shared_ptr<host::EventBus> bus, WindowLabels window_labels,
                         std::string poller_window, std::shared_ptr<host::TimerService> timers,
                         host::TaskExecutor& workers)
    : bus_(std::move(bus)),
      window_labels_(std::move(window_labels)),
      poller_window_(std::move(poller_window)),
      timers_(std::move(timers)),
      workers_(workers) {}

// Timer callbacks hold weak pointers, so one that still fires after the cancel finds no bridge and
// does nothing.
EventBridge::~EventBridge() {
  for (auto& pending : waiting_) pending->timer.cancel();
}

void EventBridge::deliver(std::string_view event, const kelvo::Json& payload) {
  emit_to_non_poller_windows(event, payload);

  std::vector<std::shared_ptr<PendingPoll>> woken;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
      log_warn(kLogSource, "[event_bridge] queue full (" + std::to_string(kQueueLimit) +
                               "); dropping oldest " + queue_.front().event);
      queue_.pop_front();
    }
    queue_.push_back(BridgeEvent{std::string(event), payload});
    // The swap empties waiting_ under the same lock that added the event, so a poll is woken once
    // per registration; attempt registers it again if it finds nothing.
    woken.swap(waiting_);
  }
  // A woken poll drains on a worker, so the emitting thread never answers a
  // page; a poll that finds the queue already taken waits anew.
  for (auto& pending : woken) {
    workers_.post([weak = weak_from_this(), pending = std::move(pending)] {
      if (auto self = weak.lock()) self->attempt(pending);
    });
  }
}

void EventBridge::emit_to_non_poller_windows(std::string_view event, const kelvo::Json& payload) {
  const std::string name(event);
  for (const auto& label : window_labels_()) {
    if (label == poller_window_) continue;
    try {
      bus_->emit_to_window_only(label, name, payload);
    } catch (const std::exception& e) {
      log_warn(kLogSource, "[event_bridge] emit_to " + label + " " + name + " failed: " + e.what());
    }
  }
  // The core's own listeners hear each event once, however many windows it went to.
  try {
    bus_->notify_listeners(name, payload);
  } catch (const std::exception& e) {
    log_warn(kLogSource, "[event_bridge] a core listener of " + name + " failed: " + e.what());
  }
}

void EventBridge::poll(PollReply reply) {
  // exchange returns the earlier value, so only the first poll logs. From then on bridge_emit uses
  // deliver instead of the fallback.
  if (!poller_connected_.exchange(true))
    log_info(kLogSource, "[event_bridge] poller connected; eval transport retired");
  auto pending = std::make_shared<PendingPoll>();
  pending->reply = std::move(reply);
  attempt(pending);
}

void EventBridge::attempt(const std::shared_ptr<PendingPoll>& pending) {
  std::vector<BridgeEvent> taken;
  host::TimerHandle earlier_wait;
  std::uint64_t wait = 0;
  bool took = false;
  {
    // Registering and draining under one lock: an event appended in between
    // cannot be missed.
    std::lock_guard lock(mutex_);
    // A wake-up and a timer can race for one poll. If expire answers after deliver took the poll
    // off the list, the queued task stops here and the event stays queued for the next poll.
    if (pending->answered) return;
    earlier_wait = std::exchange(pending->timer, {});
    if (queue_.empty()) {
      wait = ++pending->wait;
      waiting_.push_back(pending);
    } else {
      taken.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      pending->answered = took = true;
    }
  }
  earlier_wait.cancel();
  if (took) {
    pending->reply(std::move(taken));
    return;
  }

  auto timer = timers_->schedule_after(
      kPollWait, [weak = weak_from_this(), weak_pending = std::weak_ptr(pending), wait] {
        auto self = weak.lock();
        auto pending = weak_pending.lock();
        if (self && pending) self->expire(pending, wait);
      });
  // The lock was free while the timer was being scheduled, so the poll may have moved on. If this
  // was wait 1 and a wake-up has already registered wait 2, storing this timer would overwrite the
  // newer one.
  std::lock_guard lock(mutex_);
  if (pending->answered || pending->wait != wait) {
    timer.cancel();
    return;
  }
  pending->timer = std::move(timer);
}

void EventBridge::expire(const std::shared_ptr<PendingPoll>& pending, std::uint64_t wait) {
  {
    std::lock_guard lock(mutex_);
    if (pending->answered || pending->wait != wait) return;
    pending->answered = true;
    // Removes nothing when deliver has already swapped the poll out of the list.
    std::erase(waiting_, pending);
  }
  pending->reply({});
}

std::size_t EventBridge::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace kelvo::event_bridge
