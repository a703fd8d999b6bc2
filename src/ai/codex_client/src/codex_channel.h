#pragma once
// The inside of a CodexClient: the child on the reactor, its lines, and why
// it was abandoned, shared with the abandon callbacks and time limits.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/child_lines.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"

namespace kelvo::codex_client {

struct CodexClient::Channel {
  std::shared_ptr<platform::ProcessReactor> reactor;
  platform::ProcessReactor::ChildId id = 0;
  std::shared_ptr<host::ChildLines> lines;

  mutable std::mutex mutex;
  std::optional<std::string> abandoned;

  void abandon(std::string reason) {
    {
      const std::lock_guard lock(mutex);
      if (!abandoned) abandoned = std::move(reason);
    }
    reactor->kill_group(id);
    lines->stop_reading();
  }
  std::optional<std::string> abandon_reason() const {
    const std::lock_guard lock(mutex);
    return abandoned;
  }
};

namespace codex_channel {

// Starts the child with its input and output piped and its error stream on
// the null device, watched by the reactor; fails with the launch's message.
Expected<CodexClient, ai_types::AiError> launch(
    std::shared_ptr<platform::ProcessReactor> reactor, const std::filesystem::path& executable,
    std::vector<std::string> args, std::optional<std::string> working_directory,
    std::optional<std::vector<std::string>> environment);

// Abandons the client with `reason` once `limit` has passed, unless cancelled first.
host::TimerHandle limit_client(const CodexClient& client, host::TimerService& timers,
                               std::chrono::milliseconds limit, std::string reason);

// One exchange of a client started for it alone: `asking` runs under `limit`
// (abandoned with `reason` past it), then the client is stopped either way.
template <typename Answer>
boost::asio::awaitable<Answer> ask_then_stop(CodexClient& client, host::TimerService& timers,
                                             std::chrono::milliseconds limit, std::string reason,
                                             boost::asio::awaitable<Answer> asking) {
  host::TimerHandle timer = limit_client(client, timers, limit, std::move(reason));
  auto answer = co_await std::move(asking);
  timer.cancel();
  auto stopping = client.stop();
  co_await std::move(stopping);
  co_return answer;
}

}  // namespace codex_channel

}  // namespace kelvo::codex_client
