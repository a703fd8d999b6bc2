#pragma once
// The agent runner's front door: its managed state (the registry of runs)
// and the small text rules of a run.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/agents/response_cache.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::agent_runner {

// The silent answers' cache is the agents area's; the runner reads and fills it.
using ::kelvo::agents::AgentResponseCache;

// The text's words joined by single spaces, "New thread" when there are
// none; past 40 characters cut at the last blank among characters 21 to 40
// (else at 40) with "…" appended.
std::string derive_thread_title(std::string_view text);

// The trimmed text when it is one grapheme cluster starting outside ASCII
// (one emoji); otherwise the empty text.
std::string sanitize_emoji_fallback_output(std::string_view text);

// Registers AgentRunnerState and the run commands' AgentRunHost.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::agent_runner
