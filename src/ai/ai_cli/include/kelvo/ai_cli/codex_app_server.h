#pragma once
// The codex tool's app server, started for one question and stopped after it
// (the model listing asks it which models the signed-in account offers). Its
// JSON-RPC client comes with the command-line agents; until then no app
// server starts and the callers fall back to what they know.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/base/expected.h"

namespace kelvo::ai {

class CodexAppServer {
 public:
  virtual ~CodexAppServer() = default;
  // The opening handshake, then "model/list", read until its answer. It sets
  // no time limit of its own: once stop() has run it ends, failing.
  virtual boost::asio::awaitable<Expected<std::vector<ModelInfo>, AiError>> list_models() = 0;
  // Kills the app server's process group and waits for it to end. Any thread,
  // any number of times.
  virtual void stop() = 0;
};

// Starts the executable as an app server ("app-server" "--stdio"), or fails
// with "Failed to spawn codex app-server '<path>': <reason>".
using CodexAppServerLauncher = std::function<Expected<std::shared_ptr<CodexAppServer>, AiError>(
    const std::filesystem::path& executable)>;

// The launcher until the app-server client is in: every start fails.
CodexAppServerLauncher unavailable_codex_app_server();

}  // namespace kelvo::ai
