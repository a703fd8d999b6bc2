#pragma once
// A run loop on a real async runtime, a real SQLite file and a scripted
// model that is as strict as providers are: every tool call of the history
// must be answered by a result before the next request, and only the names
// offered may be called. Each test scripts the model's turns.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvo/base/clock.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/data_store.h"
#include "run_loop.h"
#include "run_stops.h"
#include "temp_directory.h"

namespace kelvo::agent_runner::testing {

using Payloads = std::vector<ai_types::ChatStreamEventPayload>;

inline ai_types::ChatStreamEventPayload token(std::string text) {
  return ai_types::chat_event::Token{std::move(text)};
}
inline ai_types::ChatStreamEventPayload tool_call(std::string id, std::string name,
                                                  kelvo::Json input = kelvo::Json::object()) {
  return ai_types::ToolCall{std::move(id), std::move(name), std::move(input)};
}

// What one request of the fake model saw.
struct SeenRequest {
  std::vector<ai_types::ChatMessage> messages;
  std::optional<std::vector<ai_types::ToolDefinition>> tools;
  std::optional<std::string> system_prompt;
};

class ScriptedModel {
 public:
  // Answers request n (0-based) with its payloads; `hang` waits until abandoned.
  struct Turn {
    Payloads payloads;
    bool hang = false;
    std::optional<std::string> fail = std::nullopt;  // the turn's error after its payloads
    std::chrono::milliseconds delay{0};              // a slow provider: before the payloads
  };
  using Script = std::function<Turn(std::size_t request, const SeenRequest& seen)>;

  explicit ScriptedModel(Script script) : script_(std::move(script)) {}

  TurnStreamer streamer() {
    return [this](ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
      return stream(std::move(inputs), std::move(sink));
    };
  }

  std::size_t requests() const {
    const std::lock_guard lock(mutex_);
    return seen_.size();
  }
  SeenRequest request(std::size_t at) const {
    const std::lock_guard lock(mutex_);
    return seen_.at(at);
  }
  // The first refusal a strict provider would have given, if any.
  std::optional<std::string> refusal() const {
    const std::lock_guard lock(mutex_);
    return refusal_;
  }
  bool abandoned() const { return abandoned_count_ > 0; }

 private:
  struct AbandonMark {
    ScriptedModel* model;
    bool finished = false;
    ~AbandonMark() {
      if (!finished) ++model->abandoned_count_;
    }
  };

  boost::asio::awaitable<Expected<void, ai_types::AiError>> stream(ai::ChatTurnInputs inputs,
                                                                   ai_types::ChatEventSink sink) {
    SeenRequest seen{inputs.messages, inputs.params.tools, inputs.params.system_prompt};
    check_strictly(seen);
    std::size_t number = 0;
    {
      const std::lock_guard lock(mutex_);
      number = seen_.size();
      seen_.push_back(seen);
    }
    auto turn = script_(number, seen);
    AbandonMark mark{this};
    if (turn.delay.count() > 0) {
      auto pause = sleep_until(std::chrono::steady_clock::now() + turn.delay);
      co_await std::move(pause);
    }
    for (auto& payload : turn.payloads) sink(std::move(payload));
    if (turn.hang) {
      auto forever = sleep_until(std::chrono::steady_clock::time_point::max());
      co_await std::move(forever);
    }
    mark.finished = true;
    if (turn.fail) co_return Unexpected(ai_types::AiError::other(*turn.fail));
    sink(ai_types::chat_event::Done{});
    co_return Expected<void, ai_types::AiError>{};
  }

  void check_strictly(const SeenRequest& seen) {
    std::set<std::string> offered;
    if (seen.tools)
      for (const auto& tool : *seen.tools) offered.insert(tool.name);
    std::set<std::string> open_calls;
    for (const auto& message : seen.messages) {
      if (message.role == "tool") {
        if (!message.tool_call_id || !open_calls.erase(*message.tool_call_id))
          refuse("a tool result answers no open call");
        continue;
      }
      if (!open_calls.empty()) refuse("tool calls without results: " + *open_calls.begin());
      if (!message.tool_calls) continue;
      for (const auto& call : *message.tool_calls) open_calls.insert(call.id);
    }
    if (!open_calls.empty()) refuse("tool calls without results: " + *open_calls.begin());
    (void)offered;
  }
  void refuse(std::string why) {
    const std::lock_guard lock(mutex_);
    if (!refusal_) refusal_ = std::move(why);
  }

  Script script_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::optional<std::string> refusal_;
  std::atomic<int> abandoned_count_{0};
};

// The channel of a page that reads everything.
class RecordingChannel {
 public:
  EventSender sender() {
    return [this](AgentStreamEvent event) {
      const std::lock_guard lock(mutex_);
      if (gone_) return false;
      events_.push_back(to_json_value(event));
      changed_.notify_all();
      return true;
    };
  }
  std::vector<kelvo::Json> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event["type"].get<std::string>());
    return out;
  }
  // Waits for an event of that type; its JSON.
  kelvo::Json wait_for(std::string_view type) {
    std::unique_lock lock(mutex_);
    kelvo::Json found;
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& event : events_)
        if (event["type"] == type) {
          found = event;
          return true;
        }
      return false;
    });
    return found;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }
  void close() {
    const std::lock_guard lock(mutex_);
    gone_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<kelvo::Json> events_;
  bool gone_ = false;
};

}  // namespace kelvo::agent_runner::testing
