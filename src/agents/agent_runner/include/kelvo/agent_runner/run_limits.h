#pragma once
// The bounds of one agent run, in one place.

#include <chrono>
#include <cstddef>

namespace kelvo::agent_runner {

inline constexpr int kMaxAgentTurns = 20;
inline constexpr std::size_t kMaxToolCallsPerRun = 100;
inline constexpr std::size_t kMaxTurnTextBytes = std::size_t{1} << 20;
inline constexpr std::chrono::minutes kMaxRunDuration{30};
// An answer from the page (a tier-2 result, a permission choice) and each
// silence of an extension provider's turn are awaited this long.
inline constexpr std::chrono::seconds kPageAnswerWait{120};

// The same bounds as values, so a test can shorten the waits.
struct RunLimits {
  int max_turns = kMaxAgentTurns;
  std::size_t max_tool_calls = kMaxToolCallsPerRun;
  std::size_t max_turn_text_bytes = kMaxTurnTextBytes;
  std::chrono::milliseconds run_duration = kMaxRunDuration;
  std::chrono::milliseconds page_answer_wait = kPageAnswerWait;
};

}  // namespace kelvo::agent_runner
