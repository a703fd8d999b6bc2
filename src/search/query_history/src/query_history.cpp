/*
 * Keeps the browsing session of the query history and steps through it. The service holds at most
 * one session behind a lock; navigate starts it from the stored list and moves its index, where 0
 * is the newest entry. The free functions supply the connection, and record and remove end the
 * session before they change the store, so the next older step loads a fresh list.
 */
#include "kelvo/query_history/query_history.h"

#include <algorithm>

#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/pooled_connection.h"
#include "kelvo/storage/query_history.h"

namespace kelvo::query_history {

void QueryHistoryService::reset() {
  static_cast<void>(session_.with([](std::optional<Session>& session) { session.reset(); }));
}

Expected<std::optional<std::string>, AppError> QueryHistoryService::navigate(
    storage::Connection& connection, const std::string& session_id, std::int32_t direction) {
  using Answer = Expected<std::optional<std::string>, AppError>;
  if (direction == 0) {
    return Unexpected(AppError::validation("query history navigation direction cannot be 0"));
  }
  const bool older = direction < 0;
  // The lock is held across the list query, so two steps never both start a session.
  auto stepped = session_.with([&](std::optional<Session>& session) -> Answer {
    // An unknown session id replaces the running session, but only on an older step. A newer step
    // has nothing to return from and leaves the old session alone.
    if (!session || session->session_id != session_id) {
      if (!older) return std::optional<std::string>();
      // A failed query returns from the lambda here, before the assignment, so the previous
      // session survives.
      KELVO_TRY(auto entries, storage::query_history::list(connection));
      if (entries.empty()) return std::optional<std::string>();
      session = Session{session_id, std::move(entries), -1};
    }
    auto& entries = session->entries;
    // Guards the arithmetic below: with no entries the last index would be -1, which the cast
    // turns into a huge position.
    if (entries.empty()) return std::optional<std::string>();
    auto& index = session->index;
    if (older) {
      // With 3 entries the index runs -1, 0, 1, 2 and then stays at 2, so stepping past the oldest
      // entry answers it again.
      index = std::min<std::int64_t>(index + 1, static_cast<std::int64_t>(entries.size()) - 1);
      return std::optional<std::string>(entries[static_cast<std::size_t>(index)]);
    }
    if (index == -1) return std::optional<std::string>();
    // A newer step from the newest entry reaches the live field; the empty text tells the caller
    // to clear it, where nothing would mean no change.
    if (index == 0) {
      index = -1;
      return std::optional<std::string>(std::string());
    }
    --index;
    return std::optional<std::string>(entries[static_cast<std::size_t>(index)]);
  });
  // Two results are nested: the outer one fails when the lock is unusable, the inner one carries
  // the answer or the error of the list query.
  if (!stepped) return Unexpected(AppError::lock());
  return std::move(*stepped);
}

Expected<std::optional<std::string>, AppError> navigate(QueryHistoryService& service,
                                                        const storage::DataStore& store,
                                                        const std::string& session_id,
                                                        std::int32_t direction) {
  return storage::with_connection(store, [&](storage::Connection& connection) {
    return service.navigate(connection, session_id, direction);
  });
}

Expected<void, AppError> record(QueryHistoryService& service, const storage::DataStore& store,
                                std::string_view query) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    // Comes before the write, so the session is over even if recording fails.
    service.reset();
    return storage::query_history::record(connection, query);
  });
}

Expected<void, AppError> remove(QueryHistoryService& service, const storage::DataStore& store,
                                std::string_view query) {
  return storage::on_connection(store, [&](storage::Connection& connection) {
    service.reset();
    return storage::query_history::remove(connection, query);
  });
}

Expected<std::vector<std::string>, AppError> list(const storage::DataStore& store) {
  return storage::on_connection(store, [](storage::Connection& connection) {
    return storage::query_history::list(connection);
  });
}

void install(host::ManagedState& registry, const host::InstallEnv&) {
  // The registry shares this one service, so all commands work on the same session.
  registry.manage(std::make_shared<QueryHistoryService>());
}

}  // namespace kelvo::query_history
