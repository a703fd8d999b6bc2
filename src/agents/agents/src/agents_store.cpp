/*
 * Runs each store call as a lambda on a connection lent from the pool and hands back its result.
 * Work that checks input, fills defaults or seeds agents goes through with_connection to functions
 * that already answer with AppError; plain row reads and writes go through on_connection to the
 * storage functions, whose StorageError leaves here as AppError. The object holds just the store
 * handle and the clock, so its methods are const and keep nothing between calls. The last function
 * works on the silent answers' cache and touches no database.
 */
#include <utility>

#include "kelvo/agents/agents.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::agents {

namespace rows = storage::agents;
using storage::Connection;
using storage::StorageError;

Expected<AgentRow, AppError> AgentsStore::create(const AgentCreateInput& input) const {
  // The lambda borrows input and the clock by reference; that holds because its result is this
  // call's own result, so it has run before the caller's input can go away.
  return storage::with_connection(
      store_, [&](Connection& c) { return agents_create_impl(c, *clock_, input); });
}

Expected<AgentRow, AppError> AgentsStore::update(const AgentUpdateInput& input) const {
  return storage::with_connection(
      store_, [&](Connection& c) { return agents_update_impl(c, *clock_, input); });
}

Expected<void, AppError> AgentsStore::remove(std::string_view id) const {
  return storage::on_connection(store_, [&](Connection& c) { return rows::delete_agent(c, id); });
}

Expected<std::vector<AgentRow>, AppError> AgentsStore::list() const {
  return storage::on_connection(store_, [&](Connection& c) { return rows::list_agents(c); });
}

Expected<std::optional<AgentRow>, AppError> AgentsStore::get(std::string_view id) const {
  return storage::on_connection(store_, [&](Connection& c) { return rows::get_agent(c, id); });
}

Expected<std::optional<AgentRow>, AppError> AgentsStore::resolve_default(
    const std::optional<std::string>& default_agent_id) const {
  // The return type is spelled out because the branches return different types, an empty optional
  // and get_agent's Expected, from which a lambda cannot deduce one.
  return storage::on_connection(
      store_, [&](Connection& c) -> Expected<std::optional<AgentRow>, StorageError> {
        // The trim only decides whether the id is blank: "  " answers null without a lookup, while
        // " a1 " is looked up with its spaces, as given.
        if (!default_agent_id || utf8::trim_white_space(*default_agent_id).empty())
          return std::optional<AgentRow>{};
        return rows::get_agent(c, *default_agent_id);
      });
}

Expected<AgentRow, AppError> AgentsStore::upsert_default(
    const std::optional<std::string>& default_agent_id, std::string_view provider_id,
    std::string_view model_id) const {
  return storage::with_connection(store_, [&](Connection& c) {
    // Lookup and write share this one connection because they sit under one write lock; split over
    // two store calls, concurrent callers could each find nothing and each insert.
    return upsert_default_agent(c, *clock_, default_agent_id, provider_id, model_id);
  });
}

Expected<AgentRow, AppError> AgentsStore::seed_grammar_fix(std::string_view provider_id,
                                                           std::string_view model_id) const {
  return storage::with_connection(store_, [&](Connection& c) {
    return seed_grammar_fix_agent(c, *clock_, provider_id, model_id);
  });
}

Expected<AgentRow, AppError> AgentsStore::seed_emoji_fallback(std::string_view provider_id,
                                                              std::string_view model_id) const {
  return storage::with_connection(store_, [&](Connection& c) {
    return seed_emoji_fallback_agent(c, *clock_, provider_id, model_id);
  });
}

Expected<std::vector<ThreadRow>, AppError> AgentsStore::threads(std::string_view agent_id) const {
  return storage::on_connection(
      store_, [&](Connection& c) { return rows::list_threads_for_agent(c, agent_id); });
}

Expected<ThreadRow, AppError> AgentsStore::create_thread(const ThreadCreateInput& input) const {
  // With a retention cap above 0 this can also delete other threads on the same connection; a
  // success speaks for the insert alone.
  return storage::with_connection(
      store_, [&](Connection& c) { return agents_thread_create_impl(c, *clock_, input); });
}

Expected<void, AppError> AgentsStore::rename_thread(std::string_view id,
                                                    std::string_view title) const {
  return storage::with_connection(store_, [&](Connection& c) {
    return agents_thread_update_title_impl(c, *clock_, id, title);
  });
}

Expected<void, AppError> AgentsStore::pin_thread(std::string_view id, bool pinned) const {
  // Pinning goes straight to the row, with no text to check and no time handed over, unlike a
  // rename.
  return storage::on_connection(
      store_, [&](Connection& c) { return rows::set_thread_pinned(c, id, pinned); });
}

Expected<void, AppError> AgentsStore::set_thread_provider(
    std::string_view id, const std::optional<std::string>& provider_id,
    const std::optional<std::string>& model_id) const {
  return storage::with_connection(store_, [&](Connection& c) {
    // A provider without a model, or the reverse, is refused in the operation, so the pair is
    // passed on just as it came.
    return agents_thread_set_provider_impl(c, id, provider_id, model_id);
  });
}

Expected<void, AppError> AgentsStore::delete_thread(std::string_view id) const {
  return storage::on_connection(store_, [&](Connection& c) { return rows::delete_thread(c, id); });
}

Expected<std::uint64_t, AppError> AgentsStore::prune(
    std::uint64_t max_retained, const std::optional<std::string>& active_thread_id) const {
  return storage::on_connection(store_, [&](Connection& c) {
    // The count of deleted threads matters to the prune command, which takes 0 to mean that
    // nothing changed.
    return rows::prune_sessions_with_active(c, max_retained, active_thread_id);
  });
}

Expected<std::uint64_t, AppError> AgentsStore::backfill_titles() const {
  // The clock is read once per backfill, so its threads are all handled with a single time.
  return storage::on_connection(
      store_, [&](Connection& c) { return rows::backfill_thread_titles(c, now_ms(*clock_)); });
}

Expected<std::string, AppError> AgentsStore::messages_json(std::string_view thread_id) const {
  return storage::on_connection(
      store_, [&](Connection& c) { return rows::list_messages_json_for_thread(c, thread_id); });
}

Expected<MessageRow, AppError> AgentsStore::insert_message(const MessageInsertInput& input) const {
  return storage::with_connection(
      store_, [&](Connection& c) { return agents_message_insert_impl(c, *clock_, input); });
}

Expected<std::optional<RunOrigin>, AppError> AgentsStore::find_run_origin(
    std::string_view run_id) const {
  return storage::on_connection(store_,
                                [&](Connection& c) { return rows::find_run_origin(c, run_id); });
}

Expected<std::string, AppError> take_cached_for_promotion(AgentResponseCache& cache,
                                                          std::string_view agent_id,
                                                          std::string_view input) {
  // Lookup and removal are one step under the cache's lock, so of two promotions of the same input
  // one gets the answer and the other the error below. A get followed by a forget could let both
  // have it.
  auto answer = cache.take(agent_id, input);
  // Inputs compare byte for byte, so with "Hi" cached, asking for "hi" ends here; the message
  // quotes the input untouched to show such differences.
  if (!answer)
    return Unexpected(AppError::platform("Input \"" + std::string(input) +
                                         "\" is not in the cache for agent \"" +
                                         std::string(agent_id) + "\""));
  // Moves the text out of the optional, which is about to go; an answer can run to 1,048,576
  // bytes, so a copy would cost.
  return std::move(*answer);
}

}  // namespace kelvo::agents
