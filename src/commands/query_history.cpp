// The search bar's query history: record, list, delete and browse. All but
// the reset run their database work on the blocking pool.

#include "kelvo/query_history/query_history.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "command_sets.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/query_history.h"

namespace kelvo::commands {

namespace {

using query_history::QueryHistoryService;
using Service = std::shared_ptr<QueryHistoryService>;
using Store = std::shared_ptr<storage::DataStore>;

template <class T>
using Answer = kelvo::Expected<T, kelvo::AppError>;

// Runs `work(connection)` on the blocking pool with a pooled connection and
// resumes on the caller's executor; a task that throws is a Database error.
template <class T, class F>
boost::asio::awaitable<Answer<T>> with_connection(QueryHistoryService& service, Store store,
                                                  F work) {
  auto resume_on = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                 void(Answer<T>)>(
      [&service, resume_on, store](auto handler, F work) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        service.blocking().post([shared, resume_on, store, work = std::move(work)]() mutable {
          Answer<T> result = [&]() -> Answer<T> {
            try {
              auto connection = store->conn();
              if (!connection) return kelvo::Unexpected(connection.error().to_app_error());
              return work(**connection);
            } catch (const std::exception& e) {
              return kelvo::Unexpected(kelvo::AppError::database(e.what()));
            }
          }();
          boost::asio::post(resume_on, [shared, result = std::move(result)]() mutable {
            std::move (*shared)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(work));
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

struct QueryArgs {
  std::string query;
};
KELVO_ARGS(QueryArgs, query);

void query_history_reset(QueryHistoryService& service) { service.reset(); }

// The entry, "" for the empty live field, or null for no change.
boost::asio::awaitable<Answer<nlohmann::json>> query_history_navigate(NavigateArgs args,
                                                                      Service service,
                                                                      Store store) {
  co_return co_await with_connection<nlohmann::json>(
      *service, store, [service, args](storage::Connection& connection) -> Answer<nlohmann::json> {
        auto step = service->navigate(connection, args.session_id, args.direction);
        if (!step) return kelvo::Unexpected(std::move(step).error());
        return *step ? nlohmann::json(**step) : nlohmann::json(nullptr);
      });
}

boost::asio::awaitable<Answer<void>> query_history_delete(QueryArgs args, Service service,
                                                          Store store) {
  co_return co_await with_connection<void>(
      *service, store, [service, args](storage::Connection& connection) {
        service->reset();
        return as_app_error(storage::query_history::remove(connection, args.query));
      });
}

boost::asio::awaitable<Answer<void>> query_history_record(QueryArgs args, Service service,
                                                          Store store) {
  co_return co_await with_connection<void>(
      *service, store, [service, args](storage::Connection& connection) {
        service->reset();
        return as_app_error(storage::query_history::record(connection, args.query));
      });
}

boost::asio::awaitable<Answer<std::vector<std::string>>> query_history_list(Service service,
                                                                            Store store) {
  co_return co_await with_connection<std::vector<std::string>>(
      *service, store, [](storage::Connection& connection) {
        return as_app_error(storage::query_history::list(connection));
      });
}

}  // namespace

const ipc::CommandSet kQueryHistoryCommands = {
    {"query_history_reset", ipc::Async, ipc::bind<&query_history_reset>},
    {"query_history_navigate", ipc::Async, ipc::bind<&query_history_navigate>},
    {"query_history_delete", ipc::Async, ipc::bind<&query_history_delete>},
    {"query_history_record", ipc::Async, ipc::bind<&query_history_record>},
    {"query_history_list", ipc::Async, ipc::bind<&query_history_list>},
};

}  // namespace kelvo::commands
