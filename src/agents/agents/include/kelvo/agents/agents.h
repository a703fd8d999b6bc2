#pragma once
// The agents area's front door: the store the agent, thread and message
// commands call (each call takes one pooled connection and gives it back
// before it answers), the silent answers' cache, and the install that
// registers both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/agents/lifecycle.h"
#include "kelvo/agents/operations.h"
#include "kelvo/agents/response_cache.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::agents {

using storage::agents::RunOrigin;

class AgentsStore {
 public:
  AgentsStore(storage::DataStore store, std::shared_ptr<const Clock> clock)
      : store_(std::move(store)), clock_(std::move(clock)) {}

  const Clock& clock() const { return *clock_; }

  Expected<AgentRow, AppError> create(const AgentCreateInput& input) const;
  Expected<AgentRow, AppError> update(const AgentUpdateInput& input) const;
  Expected<void, AppError> remove(std::string_view id) const;
  Expected<std::vector<AgentRow>, AppError> list() const;
  Expected<std::optional<AgentRow>, AppError> get(std::string_view id) const;
  // Null for an absent or blank id; never another agent.
  Expected<std::optional<AgentRow>, AppError> resolve_default(
      const std::optional<std::string>& default_agent_id) const;
  Expected<AgentRow, AppError> upsert_default(const std::optional<std::string>& default_agent_id,
                                              std::string_view provider_id,
                                              std::string_view model_id) const;
  Expected<AgentRow, AppError> seed_grammar_fix(std::string_view provider_id,
                                                std::string_view model_id) const;
  Expected<AgentRow, AppError> seed_emoji_fallback(std::string_view provider_id,
                                                   std::string_view model_id) const;

  Expected<std::vector<ThreadRow>, AppError> threads(std::string_view agent_id) const;
  Expected<ThreadRow, AppError> create_thread(const ThreadCreateInput& input) const;
  Expected<void, AppError> rename_thread(std::string_view id, std::string_view title) const;
  Expected<void, AppError> pin_thread(std::string_view id, bool pinned) const;
  Expected<void, AppError> set_thread_provider(std::string_view id,
                                               const std::optional<std::string>& provider_id,
                                               const std::optional<std::string>& model_id) const;
  Expected<void, AppError> delete_thread(std::string_view id) const;
  Expected<std::uint64_t, AppError> prune(std::uint64_t max_retained,
                                          const std::optional<std::string>& active_thread_id) const;
  Expected<std::uint64_t, AppError> backfill_titles() const;

  // The thread's messages as the JSON text of their records.
  Expected<std::string, AppError> messages_json(std::string_view thread_id) const;
  Expected<MessageRow, AppError> insert_message(const MessageInsertInput& input) const;
  Expected<std::optional<RunOrigin>, AppError> find_run_origin(std::string_view run_id) const;

 private:
  storage::DataStore store_;
  std::shared_ptr<const Clock> clock_;
};

// "Input \"<input>\" is not in the cache for agent \"<agent>\"" when nothing
// is cached; else the answer, removed.
Expected<std::string, AppError> take_cached_for_promotion(AgentResponseCache& cache,
                                                          std::string_view agent_id,
                                                          std::string_view input);

// Registers AgentsStore (on the main database and the timers' clock) and the
// one AgentResponseCache.
Expected<void, std::string> install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::agents
