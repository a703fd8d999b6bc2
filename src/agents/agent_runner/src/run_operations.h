#pragma once
// What the two run commands do once their arguments are read: a thread run
// (the user's message and a first title stored, the loop on the thread's
// rows, null) and a silent run (the cache first, the loop in memory, the
// final text). Each registers the run under its key, sends the closing event
// and unregisters it on every path.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/agent_runner/agent_runner.h"
#include "run_loop.h"

namespace kelvo::agent_runner {

// Whether the provider can serve a run now, for choosing a fallback.
bool provider_is_usable(storage::Connection& connection,
                        storage::crypto::cipher::DataKeyView data_key, std::string_view provider_id,
                        const AgentRunConfig& config);

struct ResolvedAgent {
  storage::agents::AgentRow agent;
  bool fallback_applied = false;  // the agent took the default agent's provider and was saved
};

// The agent to run; when its provider is not usable and the default agent's
// is, it takes the default agent's provider and model, saved.
Expected<ResolvedAgent, AppError> resolve_runnable_agent(
    storage::Connection& connection, storage::crypto::cipher::DataKeyView data_key,
    std::string_view agent_id, const AgentRunConfig& config, const Clock& clock);

struct RunPlace {
  RunKey key;
  std::filesystem::path data_dir;  // the command-line workspaces go under it
  std::shared_ptr<const WebViewToolRuntime> tool_runtime;
  // Tells every window that stored agents changed ("agents:changed").
  std::function<void()> announce_agents_changed;
  AgentResponseCache* cache = nullptr;  // silent runs; may be absent
};

struct ThreadRunArgs {
  std::string agent_id;
  std::string thread_id;
  std::string user_text;
  std::optional<std::string> run_id;
  AgentRunConfig config;
};

struct SilentRunArgs {
  std::string agent_id;
  std::string user_text;
  AgentRunConfig config;
};

boost::asio::awaitable<Expected<void, AppError>> run_thread(const RunServices& services,
                                                            RunPlace place, ThreadRunArgs args,
                                                            EventSender on_event);

boost::asio::awaitable<Expected<std::string, AppError>> run_silent(const RunServices& services,
                                                                   RunPlace place,
                                                                   SilentRunArgs args,
                                                                   EventSender on_event);

}  // namespace kelvo::agent_runner
