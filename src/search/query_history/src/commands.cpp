// The search bar's query history: record, list, delete and browse, each on
// the blocking pool.

#include "kelvo/query_history/query_history.h"

#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/query_history/commands.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::query_history {

namespace {

using query_history::QueryHistoryService;
using storage::DataStore;

struct NavigateArgs {
  std::string session_id;
  // A direction left at 0 is refused by navigate with a validation error.
  std::int32_t direction = 0;
};
KELVO_FIELDS(NavigateArgs, session_id, direction);

// Touches only the session in memory and no connection, so it is the one command below not marked
// Blocking.
void query_history_reset(QueryHistoryService& service) { service.reset(); }

// The entry, "" for the empty live field, or null for no change.
ipc::Answer<kelvo::Json> query_history_navigate(const NavigateArgs& args,
                                                QueryHistoryService& service, DataStore& store) {
  auto step = query_history::navigate(service, store, args.session_id, args.direction);
  if (!step) return kelvo::Unexpected(std::move(step).error());
  // `*step` is the optional and `**step` its text. An empty text stays a JSON string, so the
  // caller can tell "clear the field" from null, "leave it as it is".
  return *step ? kelvo::Json(**step) : kelvo::Json(nullptr);
}

ipc::Answer<void> query_history_delete(const ipc::QueryArgs& args, QueryHistoryService& service,
                                       DataStore& store) {
  // The service goes along because the session's snapshot may still hold the deleted query; remove
  // ends that session.
  return query_history::remove(service, store, args.query);
}

ipc::Answer<void> query_history_record(const ipc::QueryArgs& args, QueryHistoryService& service,
                                       DataStore& store) {
  return query_history::record(service, store, args.query);
}

// Reads the store directly, so a browsing session in progress keeps its snapshot and position.
ipc::Answer<std::vector<std::string>> query_history_list(DataStore& store) {
  return query_history::list(store);
}

}  // namespace

// Each command that takes a database connection is marked Blocking, as waiting for the pool or the
// disk would hold up other work.
const ipc::CommandSet kQueryHistoryCommands = {
    {"query_history_reset", ipc::Async, ipc::bind<&query_history_reset>},
    {"query_history_navigate", ipc::Blocking, ipc::bind<&query_history_navigate>},
    {"query_history_delete", ipc::Blocking, ipc::bind<&query_history_delete>},
    {"query_history_record", ipc::Blocking, ipc::bind<&query_history_record>},
    {"query_history_list", ipc::Blocking, ipc::bind<&query_history_list>},
};

}  // namespace kelvo::query_history
