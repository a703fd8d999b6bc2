/*
 * Starts a codex app server as a child process and carries JSON messages over its pipes, one per
 * line. launch spawns the child, has the reactor watch it and hands the shared channel to a
 * CodexClient, whose methods write, read, shake hands and stop through that channel. After a wait
 * to read or write, the abandon reason is looked at before the result, so a time limit or a cancel
 * is reported as such and not as a broken pipe.
 */
#include <utility>

#include "codex_channel.h"
#include "codex_messages.h"
#include "kelvo/base/debug_form.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"
#include "kelvo/host/await_callback.h"

namespace kelvo::codex_client {

using platform::ProcessReactor;

namespace {

ai_types::AiError channel_failure(std::string message) {
  return ai_types::AiError::other(std::move(message));
}

// A line nested deeper than the cursor keeps is not JSON to us: bounded work
// for whatever the server prints.
std::optional<kelvo::Json> parsed_line(const std::string& line) {
  // The end is checked after the value, so a line with anything more behind it, like "{} x", is
  // refused as a whole. next_message then moves on to the following line.
  try {
    JsonCursor cursor(line, /*with_position=*/false);
    kelvo::Json value = cursor.read_value();
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure&) {
    return std::nullopt;
  }
}

}  // namespace

namespace codex_channel {

// Without a working directory or an environment the child gets ours. Its error output is
// discarded, so only the two pipes carry anything.
Expected<CodexClient, ai_types::AiError> launch(
    std::shared_ptr<ProcessReactor> reactor, const std::filesystem::path& executable,
    std::vector<std::string> args, std::optional<std::string> working_directory,
    std::optional<std::vector<std::string>> environment) {
  platform::PipedSpawnSpec spec;
  spec.program = executable.string();
  spec.args = std::move(args);
  spec.stdin_mode = platform::StreamMode::Pipe;
  spec.stdout_mode = platform::StreamMode::Pipe;
  spec.stderr_mode = platform::StreamMode::Null;
  spec.working_directory = std::move(working_directory);
  spec.environment = std::move(environment);
  spec.max_line_bytes = kCodexMaxLineBytes;
  auto started = ProcessReactor::start(spec);
  if (!started)
    return Unexpected(channel_failure("Failed to spawn codex app-server '" +
                                      debug_path(executable) + "': " + started.error().message()));
  // The id and the line queue must exist before watch, which ties the child to both. The client is
  // made last, so its destructor has a watched child to kill.
  auto channel = std::make_shared<CodexClient::Channel>();
  channel->reactor = std::move(reactor);
  channel->id = ProcessReactor::reserve_id();
  channel->lines = std::make_shared<host::ChildLines>(host::ChildLines::LongLines::Skip);
  channel->reactor->watch(channel->id, std::move(*started), channel->lines);
  return CodexClient::adopt_channel(std::move(channel));
}

// When the limit passes, the client is abandoned and `reason` becomes the failure text of its
// waits. The timer holds the channel only weakly and does not keep the client's child alive.
host::TimerHandle limit_client(const CodexClient& client, host::TimerService& timers,
                               std::chrono::milliseconds limit, std::string reason) {
  return timers.schedule_after(limit, client.abandoner(std::move(reason)));
}

}  // namespace codex_channel

CodexClient::CodexClient(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

CodexClient CodexClient::adopt_channel(std::shared_ptr<Channel> channel) {
  return CodexClient(std::move(channel));
}

// The source is left without a channel, so its destructor does nothing and the child lives on with
// the new owner. Nothing else may be called on a moved-from client, as the other methods use the
// channel without a test.
CodexClient::CodexClient(CodexClient&& other) noexcept : channel_(std::move(other.channel_)) {}

// Does not wait for the child to exit, since a destructor cannot await; a flow that needs it gone
// calls stop() first.
CodexClient::~CodexClient() {
  if (!channel_) return;
  channel_->reactor->kill_group(channel_->id);
  channel_->lines->stop_reading();
}

Expected<CodexClient, ai_types::AiError> CodexClient::spawn_codex_app_server(
    std::shared_ptr<ProcessReactor> reactor, const std::filesystem::path& executable) {
  return codex_channel::launch(std::move(reactor), executable, {"app-server", "--stdio"},
                               std::nullopt, std::nullopt);
}

// By value: the awaitable runs after the caller's temporaries have gone.
boost::asio::awaitable<Expected<void, ai_types::AiError>> CodexClient::send_json_rpc(
    kelvo::Json message) {
  std::string line = dump_sorted_lossy(message);
  line += '\n';
  // A copy of the pointer, so the channel outlives the wait even if the client is destroyed
  // meanwhile.
  const auto channel = channel_;
  auto writing = host::await_callback<std::optional<std::string>>(
      [channel, line = std::move(line)](host::Completion<std::optional<std::string>> done) mutable {
        channel->reactor->write_stdin(channel->id, std::move(line), std::move(done));
      });
  const std::optional<std::string> error = co_await std::move(writing);
  // Checked before the write error: killing the child can break the pipe too, and the caller
  // should hear of the abandon, not of its consequence.
  if (auto reason = channel->abandon_reason()) co_return Unexpected(channel_failure(*reason));
  if (error)
    co_return Unexpected(channel_failure("Failed to write to codex app-server stdin: " + *error));
  co_return Expected<void, ai_types::AiError>{};
}

boost::asio::awaitable<Expected<std::optional<kelvo::Json>, ai_types::AiError>>
CodexClient::next_message() {
  const auto channel = channel_;
  // Cancelling the task that waits for a line abandons the whole channel, not just this one read.
  const auto on_cancel = [channel] { channel->abandon("The codex app-server flow was cancelled"); };
  for (;;) {
    auto reading = channel->lines->next_line(on_cancel);
    const std::optional<std::string> line = co_await std::move(reading);
    // Comes first because a killed child's output ends as well, which would otherwise look like a
    // normal finish.
    if (auto reason = channel->abandon_reason()) co_return Unexpected(channel_failure(*reason));
    // The end of the output is a success holding no message; callers must test the inner optional
    // before using it.
    if (!line) co_return std::optional<kelvo::Json>();
    if (auto value = parsed_line(*line)) co_return std::optional<kelvo::Json>(std::move(*value));
  }
}

boost::asio::awaitable<Expected<void, ai_types::AiError>> CodexClient::perform_handshake() {
  kelvo::Json client_info = {{"name", "kelvo"}, {"title", "Kelvo Launcher"}, {"version", "0.1.2"}};
  kelvo::Json params = {{"capabilities", {{"experimentalApi", true}}},
                        {"clientInfo", std::move(client_info)}};
  auto sending = send_json_rpc(codex_messages::request(1, "initialize", std::move(params)));
  if (auto sent = co_await std::move(sending); !sent) co_return Unexpected(sent.error());
  // Messages that come before the response are dropped. Only the id is compared, so an error
  // response to "initialize" ends the wait too.
  for (;;) {
    auto reading = next_message();
    auto message = co_await std::move(reading);
    if (!message) {
      if (abandoned()) co_return Unexpected(message.error());
      co_return Unexpected(channel_failure("Read error: " + message.error().text()));
    }
    // If the output ends here, the loop is left as well, and the result of the write below is what
    // the caller gets.
    if (!*message || codex_messages::id_matches(**message, 1)) break;
  }
  // Carries no id, which in JSON-RPC makes it a notification: no answer will come, so none is
  // awaited.
  kelvo::Json initialized = kelvo::Json::object();
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "initialized";
  initialized["params"] = kelvo::Json::object();
  auto notifying = send_json_rpc(initialized);
  auto notified = co_await std::move(notifying);
  co_return notified;
}

// The kill comes before the wait, as a server idling on its input might never exit by itself. The
// client keeps its channel, so abandoned() can still be asked afterwards.
boost::asio::awaitable<void> CodexClient::stop() {
  const auto channel = channel_;
  channel->reactor->kill_group(channel->id);
  channel->lines->stop_reading();
  auto exiting = channel->lines->exit();
  co_await std::move(exiting);
}

CodexAbandon CodexClient::abandoner(std::string reason) const {
  // Weak: an abandon kept past the client (a timer) does nothing then.
  std::weak_ptr<Channel> weak = channel_;
  // The function owns its copy of the reason and may be called after the client has gone.
  return [weak, reason = std::move(reason)] {
    if (auto channel = weak.lock()) channel->abandon(reason);
  };
}

bool CodexClient::abandoned() const { return channel_->abandon_reason().has_value(); }

}  // namespace kelvo::codex_client
