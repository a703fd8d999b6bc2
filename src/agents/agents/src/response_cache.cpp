#include "kelvo/agents/response_cache.h"

namespace kelvo::agents {

std::optional<std::string> AgentResponseCache::get(std::string_view agent_id,
                                                   std::string_view input) const {
  const std::lock_guard lock(mutex_);
  const auto agent = agents_.find(agent_id);
  if (agent == agents_.end()) return std::nullopt;
  const auto found = agent->second.by_input.find(std::string(input));
  if (found == agent->second.by_input.end()) return std::nullopt;
  return found->second.answer;
}

void AgentResponseCache::set(std::string_view agent_id, std::string_view input,
                             std::string answer) {
  if (input.size() > kMaxCachedBytes || answer.size() > kMaxCachedBytes) return;
  const std::lock_guard lock(mutex_);
  auto agent = agents_.find(agent_id);
  if (agent == agents_.end()) agent = agents_.emplace(std::string(agent_id), AgentAnswers{}).first;
  auto& answers = agent->second;
  std::string key(input);
  if (auto found = answers.by_input.find(key); found != answers.by_input.end()) {
    found->second.answer = std::move(answer);
    answers.order.splice(answers.order.end(), answers.order, found->second.place);
    return;
  }
  answers.order.push_back(key);
  answers.by_input.emplace(std::move(key),
                           AgentAnswers::Entry{std::move(answer), std::prev(answers.order.end())});
  if (answers.by_input.size() > kMaxAnswersPerAgent) {
    answers.by_input.erase(answers.order.front());
    answers.order.pop_front();
  }
}

std::vector<std::pair<std::string, std::string>> AgentResponseCache::list(
    std::string_view agent_id) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto agent = agents_.find(agent_id);
  if (agent == agents_.end()) return pairs;
  pairs.reserve(agent->second.order.size());
  for (const auto& input : agent->second.order)
    pairs.emplace_back(input, agent->second.by_input.at(input).answer);
  return pairs;
}

void AgentResponseCache::forget(std::string_view agent_id, std::string_view input) {
  static_cast<void>(take(agent_id, input));
}

void AgentResponseCache::clear(std::string_view agent_id) {
  const std::lock_guard lock(mutex_);
  const auto agent = agents_.find(agent_id);
  if (agent == agents_.end()) return;
  agent->second.order.clear();
  agent->second.by_input.clear();
}

std::optional<std::string> AgentResponseCache::take(std::string_view agent_id,
                                                    std::string_view input) {
  const std::lock_guard lock(mutex_);
  const auto agent = agents_.find(agent_id);
  if (agent == agents_.end()) return std::nullopt;
  auto& answers = agent->second;
  const auto found = answers.by_input.find(std::string(input));
  if (found == answers.by_input.end()) return std::nullopt;
  auto answer = std::move(found->second.answer);
  answers.order.erase(found->second.place);
  answers.by_input.erase(found);
  return answer;
}

}  // namespace kelvo::agents
