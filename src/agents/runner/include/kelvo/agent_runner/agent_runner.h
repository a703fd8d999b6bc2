#pragma once
// The agent runner's front door: its managed state (the registry of runs
// and the silent answers' cache) and the small text rules of a run.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvo/agent_runner/runner_state.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::agent_runner {

// Silent answers per agent and exact input, kept in memory only.
class AgentResponseCache {
 public:
  static constexpr std::size_t kMaxAnswersPerAgent = 256;

  std::optional<std::string> get(std::string_view agent_id, std::string_view input) const;
  // Replaces an older answer for the same input; past the bound one other
  // answer of the agent goes.
  void set(std::string_view agent_id, std::string_view input, std::string answer);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unordered_map<std::string, std::string>, std::less<>> answers_;
};

// The text's words joined by single spaces, "New thread" when there are
// none; past 40 characters cut at the last blank among characters 21 to 40
// (else at 40) with "…" appended.
std::string derive_thread_title(std::string_view text);

// The trimmed text when it is one grapheme cluster starting outside ASCII
// (one emoji); otherwise the empty text.
std::string sanitize_emoji_fallback_output(std::string_view text);

// Registers AgentRunnerState, AgentResponseCache and the run commands' AgentRunHost.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::agent_runner
