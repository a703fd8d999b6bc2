#pragma once
// The command-line turns of the CLI benchmarks: a claude stand-in that is a
// shell script (`exec cat` of a file, or a program of its own), and one turn
// of it at a time on a real runtime and reactor, its events handed to the
// benchmark's sink as the run loop's callback gets them.

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "kelvo/ai_cli/cli_chat_turn.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"

namespace kelvo::bench::ai_cli {

// One claude stream line carrying `text` as a partial text delta.
inline std::string delta_line(const std::string& text) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         text + "\"}}}\n";
}

// An executable script at `path` with `body` after its "#!/bin/sh" line.
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

inline double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class CliTurnRunner {
 public:
  explicit CliTurnRunner(std::filesystem::path workspace) : workspace_(std::move(workspace)) {
    std::filesystem::create_directories(workspace_);
  }

  // One claude turn of the agent at `program`; answers its result once it ended.
  Expected<void, ai_types::AiError> run(const std::filesystem::path& program,
                                        ai_types::ChatEventSink sink) {
    kelvo::ai_cli::CliTurnInputs inputs;
    inputs.provider_id = "anthropic";
    inputs.config.connection_mode = "cli";
    inputs.config.cli_binary_path = program.string();
    inputs.messages = {ai_types::ChatMessage{.role = "user", .content = "go"}};
    inputs.workspace_dir = workspace_;
    kelvo::ai_cli::CliChatTurn turn(reactor_, runtime_.blocking());
    std::promise<Expected<void, ai_types::AiError>> ended;
    auto result = ended.get_future();
    runtime_.coroutines().spawn(drive(&turn, std::move(inputs), std::move(sink), &ended));
    return result.get();
  }

 private:
  static boost::asio::awaitable<void> drive(
      kelvo::ai_cli::CliChatTurn* turn, kelvo::ai_cli::CliTurnInputs inputs,
      ai_types::ChatEventSink sink, std::promise<Expected<void, ai_types::AiError>>* ended) {
    auto running = turn->run(std::move(inputs), std::move(sink));
    auto result = co_await std::move(running);
    ended->set_value(std::move(result));
  }

  std::filesystem::path workspace_;
  host::AsyncRuntime runtime_;
  std::shared_ptr<platform::ProcessReactor> reactor_ = std::make_shared<platform::ProcessReactor>();
};

}  // namespace kelvo::bench::ai_cli
