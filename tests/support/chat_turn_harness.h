#pragma once
// Model turns driven as the agent runner drives them, on an async runtime of
// the host's: each turn a cancellable task, its sink emitting every payload
// through the host's event bus to the page of a window as
// "ai_chat_turn_payload", with the payload's relayed JSON form
// ({"type": ..., ...its fields}) under "event" beside the turn's number
// under "turn"; the page records what it receives:
//
//   kelvo::testing::ChatTurnHarness turns;
//   auto turn = turns.start(transport, std::move(inputs));
//   const auto ended = turn.wait();            // the turn's result
//   const auto payloads = turns.payloads(turn.number);
//
// The harness is thread-safe.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai/chat_turn.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::host {
class AsyncRuntime;
class EventBus;
class TaskCancellation;
}  // namespace kelvo::host

namespace kelvo::testing {

using ChatPayloads = std::vector<ai_types::ChatStreamEventPayload>;

inline constexpr const char* kChatTurnPayloadEvent = "ai_chat_turn_payload";

// The relayed JSON form of a payload, and back.
kelvo::Json payload_json(const ai_types::ChatStreamEventPayload& payload);
std::string describe(const ChatPayloads& payloads);

struct StartedTurn {
  std::size_t number = 0;
  std::shared_ptr<host::TaskCancellation> cancellation;
  // Ready once the turn's task has ended, cancelled ones included (an
  // abandoned turn gives ai_types::AiError::Variant::Other "abandoned").
  std::shared_future<Expected<void, ai_types::AiError>> ended;

  void cancel() const;
  // The result, failing the test when the turn has not ended within `limit`.
  Expected<void, ai_types::AiError> wait(
      std::chrono::seconds limit = std::chrono::seconds(60)) const;
};

class ChatTurnHarness {
 public:
  explicit ChatTurnHarness(std::size_t worker_threads = 2);
  ~ChatTurnHarness();
  ChatTurnHarness(const ChatTurnHarness&) = delete;
  ChatTurnHarness& operator=(const ChatTurnHarness&) = delete;

  host::AsyncRuntime& runtime() { return *runtime_; }

  StartedTurn start(ai::ChatTransport transport, ai::ChatTurnInputs inputs);
  // What the page received of the turn, in order, each event read back by
  // the payload reader the web view's relay uses.
  ChatPayloads payloads(std::size_t turn) const;
  std::size_t payload_count(std::size_t turn) const;
  // Waits until the page has received `count` payloads of the turn; gives
  // when the last of them arrived.
  std::chrono::steady_clock::time_point wait_for_payloads(std::size_t turn,
                                                          std::size_t count) const;
  // Forgets what the page received so far.
  void clear();

 private:
  struct Page;
  std::unique_ptr<host::EventBus> events_;
  std::shared_ptr<Page> page_;
  std::unique_ptr<host::AsyncRuntime> runtime_;  // last: its tasks use the rest
  std::atomic<std::size_t> next_{0};
};

}  // namespace kelvo::testing
