#pragma once
// One command-line chat turn on a real runtime and reactor, and the payloads
// it delivers.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvo/ai_cli/cli_chat_turn.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"

namespace kelvo::ai_cli::turn_rig {

using Payloads = std::vector<ai_types::ChatStreamEventPayload>;

inline ai_types::ChatStreamEventPayload token(std::string text) {
  return ai_types::chat_event::Token{std::move(text)};
}
inline ai_types::ChatStreamEventPayload error(std::string text) {
  return ai_types::chat_event::Error{std::move(text)};
}
const ai_types::ChatStreamEventPayload kDone = ai_types::chat_event::Done{};

struct Outcome {
  Payloads events;
  std::optional<std::string> failure;  // the error's message
};

// One turn on a real runtime and reactor; `on_event` sees each payload as it comes.
class TurnRig {
 public:
  TurnRig() : reactor_(std::make_shared<platform::ProcessReactor>()) {}

  CliChatTurn& turn() { return *turn_; }
  // The owner lets go of the turn while it runs.
  void drop_turn() { turn_.reset(); }

  // `keep_events` false: the payloads are only shown to `on_event`.
  std::future<Outcome> start(
      CliTurnInputs inputs,
      std::function<void(const ai_types::ChatStreamEventPayload&)> on_event = {},
      bool keep_events = true) {
    auto sink = [this, on_event = std::move(on_event),
                 keep_events](ai_types::ChatStreamEventPayload payload) {
      if (on_event) on_event(payload);
      if (!keep_events) return;
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(payload));
    };
    runtime_.coroutines().spawn(drive(this, std::move(inputs), std::move(sink)));
    return done_.get_future();
  }

  Outcome run(CliTurnInputs inputs) {
    auto outcome = start(std::move(inputs));
    if (outcome.wait_for(std::chrono::seconds(300)) != std::future_status::ready)
      throw std::runtime_error("the turn did not end");
    return outcome.get();
  }

 private:
  static boost::asio::awaitable<void> drive(TurnRig* rig, CliTurnInputs inputs,
                                            ai_types::ChatEventSink sink) {
    auto turn = rig->turn_->run(std::move(inputs), std::move(sink));
    auto result = co_await std::move(turn);
    Outcome outcome;
    {
      std::lock_guard lock(rig->mutex_);
      outcome.events = std::move(rig->events_);
    }
    if (!result) outcome.failure = result.error().message();
    rig->done_.set_value(std::move(outcome));
  }

  host::AsyncRuntime runtime_;
  std::shared_ptr<platform::ProcessReactor> reactor_;
  std::unique_ptr<CliChatTurn> turn_ = std::make_unique<CliChatTurn>(reactor_, runtime_.blocking());
  std::mutex mutex_;
  Payloads events_;
  std::promise<Outcome> done_;
};

}  // namespace kelvo::ai_cli::turn_rig
