#pragma once
// Browsing the search bar's query history with the arrow keys: one session
// at a time, a snapshot of the stored queries taken at its first Up step and
// a cursor into it (-1 is the live, empty field before the newest entry).
// The queries themselves are kelvo/storage/query_history.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/guarded.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::storage {
class Connection;
class DataStore;
}  // namespace kelvo::storage

namespace kelvo::query_history {

class QueryHistoryService {
 public:
  // Ends the session; a poisoned lock leaves the state as it is.
  void reset();
  // One step: negative directions go older, positive newer. Answers the entry
  // to show, "" for the empty live field, or nothing for no change.
  Expected<std::optional<std::string>, AppError> navigate(storage::Connection& connection,
                                                          const std::string& session_id,
                                                          std::int32_t direction);

 private:
  struct Session {
    std::string session_id;
    std::vector<std::string> entries;  // newest first
    std::int64_t index = -1;
  };

  Guarded<std::optional<Session>> session_;
};

// The command files' front door: each takes one pooled connection of
// `store`. Recording or deleting a query ends the browsing session.
Expected<std::optional<std::string>, AppError> navigate(QueryHistoryService& service,
                                                        const storage::DataStore& store,
                                                        const std::string& session_id,
                                                        std::int32_t direction);
Expected<void, AppError> record(QueryHistoryService& service, const storage::DataStore& store,
                                std::string_view query);
Expected<void, AppError> remove(QueryHistoryService& service, const storage::DataStore& store,
                                std::string_view query);
Expected<std::vector<std::string>, AppError> list(const storage::DataStore& store);

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::query_history
