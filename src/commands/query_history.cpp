// The search bar's query history: record, list, delete and browse, each on
// the blocking pool with a pooled connection.

#include "kelvo/query_history/query_history.h"

#include "command_sets.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/query_history.h"
#include "shared_args.h"

namespace kelvo::commands {

namespace {

using query_history::QueryHistoryService;
using storage::DataStore;

// Runs `work(connection)` with a connection from the pool.
template <class T, class F>
Answer<T> with_connection(DataStore& store, F work) {
  auto connection = store.conn();
  if (!connection) return kelvo::Unexpected(connection.error().to_app_error());
  return work(**connection);
}

template <class T>
Answer<T> as_app_error(kelvo::Expected<T, storage::StorageError> result) {
  if (!result) return kelvo::Unexpected(result.error().to_app_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

struct NavigateArgs {
  std::string session_id;
  std::int32_t direction = 0;
};
KELVO_ARGS(NavigateArgs, session_id, direction);

void query_history_reset(QueryHistoryService& service) { service.reset(); }

// The entry, "" for the empty live field, or null for no change.
Answer<kelvo::Json> query_history_navigate(const NavigateArgs& args, QueryHistoryService& service,
                                           DataStore& store) {
  return with_connection<kelvo::Json>(
      store, [&](storage::Connection& connection) -> Answer<kelvo::Json> {
        auto step = service.navigate(connection, args.session_id, args.direction);
        if (!step) return kelvo::Unexpected(std::move(step).error());
        return *step ? kelvo::Json(**step) : kelvo::Json(nullptr);
      });
}

Answer<void> query_history_delete(const QueryArgs& args, QueryHistoryService& service,
                                  DataStore& store) {
  return with_connection<void>(store, [&](storage::Connection& connection) {
    service.reset();
    return as_app_error(storage::query_history::remove(connection, args.query));
  });
}

Answer<void> query_history_record(const QueryArgs& args, QueryHistoryService& service,
                                  DataStore& store) {
  return with_connection<void>(store, [&](storage::Connection& connection) {
    service.reset();
    return as_app_error(storage::query_history::record(connection, args.query));
  });
}

Answer<std::vector<std::string>> query_history_list(DataStore& store) {
  return with_connection<std::vector<std::string>>(store, [](storage::Connection& connection) {
    return as_app_error(storage::query_history::list(connection));
  });
}

}  // namespace

const ipc::CommandSet kQueryHistoryCommands = {
    {"query_history_reset", ipc::Async, ipc::bind<&query_history_reset>},
    {"query_history_navigate", ipc::Blocking, ipc::bind<&query_history_navigate>},
    {"query_history_delete", ipc::Blocking, ipc::bind<&query_history_delete>},
    {"query_history_record", ipc::Blocking, ipc::bind<&query_history_record>},
    {"query_history_list", ipc::Blocking, ipc::bind<&query_history_list>},
};

}  // namespace kelvo::commands
