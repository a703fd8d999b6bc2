/*
 * Runs chat turns on a real async runtime and records the events they send as a window's page
 * would receive them. A started turn becomes a coroutine whose sink turns its events into JSON and
 * emits them on the bus; the page's subscription files them under the turn's number, and a thread
 * of the page wakes those waiting for them. The turn's result travels apart from this, through a
 * shared future that is settled even if the coroutine is dropped.
 */
#include "chat_turn_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "kelvo/base/json_text.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/event_bus.h"

namespace kelvo::testing {

namespace {

using Result = Expected<void, ai_types::AiError>;

// Settles the turn's future however its task ends: with the turn's result,
// or, when the task unwinds or is destroyed first, as abandoned.
struct TurnEnd {
  std::promise<Result> promise;
  bool settled = false;

  void settle(Result result) {
    settled = true;
    promise.set_value(std::move(result));
  }
  // Runs when the last owner lets go, which includes the coroutine frame being destroyed after a
  // cancel. The flag keeps a settled promise from being set twice, which would throw.
  ~TurnEnd() {
    if (!settled) promise.set_value(Unexpected(ai_types::AiError::other("abandoned")));
  }
};

// The parameters are taken by value so that the coroutine frame owns them; start has returned long
// before a turn ends. If the awaited turn throws, settle is not reached and TurnEnd reports the
// turn as abandoned.
boost::asio::awaitable<void> drive(ai::ChatTransport transport, ai::ChatTurnInputs inputs,
                                   ai_types::ChatEventSink sink, std::shared_ptr<TurnEnd> end) {
  auto turn = ai::ai_stream_chat_impl(std::move(transport), std::move(inputs), std::move(sink));
  auto result = co_await std::move(turn);
  end->settle(std::move(result));
}

}  // namespace

kelvo::Json payload_json(const ai_types::ChatStreamEventPayload& payload) {
  namespace event = ai_types::chat_event;
  return std::visit(
      [](const auto& variant) -> kelvo::Json {
        using Variant = std::decay_t<decltype(variant)>;
        // The chain ends in a plain else, so an alternative not named here is written as an error
        // and must have an error member to compile.
        if constexpr (std::is_same_v<Variant, event::Token>)
          return {{"type", "token"}, {"token", variant.token}};
        else if constexpr (std::is_same_v<Variant, event::Status>)
          return {{"type", "status"}, {"status", variant.status}};
        else if constexpr (std::is_same_v<Variant, event::ToolCall>)
          return {{"type", "toolCall"},
                  {"id", variant.id},
                  {"name", variant.name},
                  {"input", variant.input}};
        else if constexpr (std::is_same_v<Variant, event::ProviderContext>)
          return {{"type", "providerContext"}, {"item", variant.item}};
        else if constexpr (std::is_same_v<Variant, event::Done>)
          return {{"type", "done"}};
        else
          return {{"type", "error"}, {"error", variant.error}};
      },
      payload);
}

std::string describe(const ChatPayloads& payloads) {
  kelvo::Json out = kelvo::Json::array();
  for (const auto& payload : payloads) out.push_back(payload_json(payload));
  return kelvo::dump_lossy(out);
}

void StartedTurn::cancel() const { cancellation->cancel(); }

// Running out of time fails the test and returns an error, but does not cancel the turn. The
// future is shared, so waiting again is allowed.
Result StartedTurn::wait(std::chrono::seconds limit) const {
  if (ended.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "turn " << number << " did not end within " << limit.count() << " s";
    return Unexpected(ai_types::AiError::other("did not end"));
  }
  return ended.get();
}

constexpr const char* kWindow = "main";

// What the window's page received, each turn's events in order with when
// each arrived. Each turn has its own lock, as the bare reader it is
// measured against has: with one lock for all, the writers waiting on 50
// turns held up the workers delivering to the others. Waking a waiting
// thread costs the waker a system call and, here, an interrupt to another
// processor; the page's own thread does it, as a web view's does, so the
// emitting worker only queues, as it does for a real page.
struct ChatTurnHarness::Page {
  using Clock = std::chrono::steady_clock;

  struct Turn {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<kelvo::Json> events;
    std::vector<Clock::time_point> arrivals;
  };

  // The thread starts while the page is being built, so the mutexes and the list it uses must be
  // declared before it.
  Page() : waker([this](const std::stop_token& stop) { wake_waiters(stop); }) {}

  // The turn's record, made on first use; records live as long as the page.
  Turn& turn(std::size_t number) {
    {
      const std::shared_lock lookup(turns_mutex);
      if (const auto found = turns.find(number); found != turns.end()) return *found->second;
    }
    // Another thread may have added the record between the two locks, so the slot is looked up
    // again and filled only if still empty.
    const std::unique_lock adding(turns_mutex);
    auto& slot = turns[number];
    if (!slot) slot = std::make_unique<Turn>();
    return *slot;
  }

  void receive(std::size_t number, const kelvo::Json& event) {
    // Taken before any lock, so time spent waiting for one does not count as arrival time.
    const auto arrived = Clock::now();
    auto& record = turn(number);
    {
      // Both lists grow under one lock, so an event and its arrival time share an index.
      const std::lock_guard lock(record.mutex);
      record.events.push_back(event);
      record.arrivals.push_back(arrived);
    }
    {
      const std::lock_guard lock(wake_mutex);
      to_wake.push_back(&record);
    }
    wake_needed.notify_one();
  }

  void wake_waiters(const std::stop_token& stop) {
    std::unique_lock lock(wake_mutex);
    while (wake_needed.wait(lock, stop, [&] { return !to_wake.empty(); })) {
      // The batch is taken out and the lock released before notifying, so receive can go on
      // queueing meanwhile. No wake-up is lost: the event was stored under the record's mutex
      // before the record was queued, and a waiter tests its condition under that mutex.
      const auto woken = std::exchange(to_wake, {});
      lock.unlock();
      for (Turn* record : woken) record->changed.notify_all();
      lock.lock();
    }
  }

  std::shared_mutex turns_mutex;
  std::map<std::size_t, std::unique_ptr<Turn>> turns;
  std::mutex wake_mutex;
  std::condition_variable_any wake_needed;
  std::vector<Turn*> to_wake;
  host::EventSubscription subscription;
  std::jthread waker;  // last: stopped and joined before the rest goes
};

ChatTurnHarness::ChatTurnHarness(std::size_t worker_threads)
    : events_(std::make_unique<host::EventBus>()),
      page_(std::make_shared<Page>()),
      runtime_(std::make_unique<host::AsyncRuntime>(
          host::AsyncRuntimeOptions{.worker_threads = worker_threads, .blocking_threads = 2})) {
  // The page keeps this subscription, so the callback takes a plain pointer and not a share in its
  // own owner.
  page_->subscription = events_->subscribe_window(
      kWindow, [page = page_.get()](const std::string& name, const kelvo::Json& payload) {
        if (name == kChatTurnPayloadEvent)
          page->receive(payload["turn"].get<std::size_t>(), payload["event"]);
      });
}

// The sinks of running turns hold a plain pointer to the bus, so the runtime is stopped before the
// members are destroyed.
ChatTurnHarness::~ChatTurnHarness() { runtime_->shutdown(); }

StartedTurn ChatTurnHarness::start(ai::ChatTransport transport, ai::ChatTurnInputs inputs) {
  StartedTurn started;
  started.number = ++next_;
  auto end = std::make_shared<TurnEnd>();
  // The future must be taken before end is moved into the coroutine, which then holds the sole
  // reference.
  started.ended = end->promise.get_future().share();
  ai_types::ChatEventSink sink =
      [events = events_.get(), number = started.number](ai_types::ChatStreamEventPayload payload) {
        events->emit_to(kWindow, kChatTurnPayloadEvent,
                        {{"turn", number}, {"event", payload_json(payload)}});
      };
  started.cancellation = runtime_->coroutines().spawn_cancellable(
      drive(std::move(transport), std::move(inputs), std::move(sink), std::move(end)));
  return started;
}

ChatPayloads ChatTurnHarness::payloads(std::size_t turn) const {
  auto& record = page_->turn(turn);
  std::vector<kelvo::Json> received;
  {
    // Copies under the lock and parses after it, so a worker delivering events is not held up. An
    // event that cannot be read back fails the test and is left out.
    const std::lock_guard lock(record.mutex);
    received = record.events;
  }
  ChatPayloads out;
  for (const auto& event : received) {
    auto payload = ai_types::read_chat_stream_event_payload(event);
    EXPECT_TRUE(payload) << payload.error().message;
    if (payload) out.push_back(std::move(*payload));
  }
  return out;
}

std::size_t ChatTurnHarness::payload_count(std::size_t turn) const {
  auto& record = page_->turn(turn);
  const std::lock_guard lock(record.mutex);
  return record.events.size();
}

std::chrono::steady_clock::time_point ChatTurnHarness::wait_for_payloads(std::size_t turn,
                                                                         std::size_t count) const {
  auto& record = page_->turn(turn);
  std::unique_lock lock(record.mutex);
  // There is no time limit here, so a turn that sends fewer events blocks the caller.
  record.changed.wait(lock, [&] { return record.events.size() >= count; });
  // Gives the arrival of the event asked for, even if more have come: for a count of 3 that is
  // arrivals[2]. A count of 0 has no such entry, so the present time is returned.
  return count == 0 ? std::chrono::steady_clock::now() : record.arrivals[count - 1];
}

void ChatTurnHarness::clear() {
  // The map itself does not change, so a shared lock is enough. The records stay because others
  // may hold references to them; counting starts again from zero.
  const std::shared_lock lookup(page_->turns_mutex);
  for (auto& [number, record] : page_->turns) {
    const std::lock_guard lock(record->mutex);
    record->events.clear();
    record->arrivals.clear();
  }
}

}  // namespace kelvo::testing
