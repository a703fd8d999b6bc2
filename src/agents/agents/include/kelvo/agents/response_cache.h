#pragma once
// Silent agents' answers per agent and exact input (bytes compared, nothing
// trimmed or folded), in memory only: every start begins empty.

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo::agents {

class AgentResponseCache {
 public:
  static constexpr std::size_t kMaxAnswersPerAgent = 256;
  // Longer inputs or answers are not kept: the run still answers them.
  static constexpr std::size_t kMaxCachedBytes = std::size_t{1} << 20;

  std::optional<std::string> get(std::string_view agent_id, std::string_view input) const;
  // Replaces an older answer for the same input. Past the bound the agent's
  // oldest answer goes, never the one just stored.
  void set(std::string_view agent_id, std::string_view input, std::string answer);
  // (input, answer) pairs, oldest first.
  std::vector<std::pair<std::string, std::string>> list(std::string_view agent_id) const;
  void forget(std::string_view agent_id, std::string_view input);
  void clear(std::string_view agent_id);
  // The answer, removed under the same lock that found it.
  std::optional<std::string> take(std::string_view agent_id, std::string_view input);

 private:
  struct AgentAnswers {
    std::list<std::string> order;  // inputs, oldest first
    struct Entry {
      std::string answer;
      std::list<std::string>::iterator place;
    };
    std::unordered_map<std::string, Entry> by_input;
  };

  mutable std::mutex mutex_;
  std::map<std::string, AgentAnswers, std::less<>> agents_;
};

}  // namespace kelvo::agents
