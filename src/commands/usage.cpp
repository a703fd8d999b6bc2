// The usage statistics and daily report commands. Failures answer the usage error's text as a
// plain string.

#include "kelvo/usage/usage.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "command_sets.h"
#include "kelvo/base/log.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/usage/report.h"

namespace kelvo::commands {

namespace {

using usage::UsageState;

constexpr std::string_view kLog = "commands::usage";

using usage::UsageReporter;

template <class T>
using Reply = boost::asio::awaitable<Expected<T, std::string>>;

// Runs `work` on the blocking pool (a report waits on the network) and
// resumes on the caller's executor with its result.
template <class T, class F>
Reply<T> on_blocking(host::TaskExecutor& pool, F work) {
  auto resume_on = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                 void(Expected<T, std::string>)>(
      [&pool, resume_on](auto handler, F work) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        pool.post([shared, resume_on, work = std::move(work)]() mutable {
          Expected<T, std::string> result = [&]() -> Expected<T, std::string> {
            try {
              return work();
            } catch (const std::exception& e) {
              return Unexpected(std::string("usage task failed: ") + e.what());
            }
          }();
          boost::asio::post(resume_on, [shared, result = std::move(result)]() mutable {
            std::move (*shared)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(work));
}

struct DayArgs {
  std::string day;
};
KELVO_ARGS(DayArgs, day);

struct ExtensionArgs {
  std::string extension_id;
};
KELVO_ARGS(ExtensionArgs, extension_id);

template <class T>
Expected<T, std::string> as_text(usage::UsageResult<T> result) {
  if (!result) return Unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Expected<std::string, std::string> get_usage_anon_id(UsageState& usage) {
  return as_text(usage.anon_id());
}

Expected<usage::UsageStats, std::string> get_usage_stats(UsageState& usage,
                                                         search_engine::SearchState& search) {
  auto stats = usage.stats();
  if (!stats) return Unexpected(stats.error().message());
  for (auto& item : stats->top) item.label = search.display_title(item.id);
  return std::move(*stats);
}

// The recorders may run before start-up registered the store: then they
// store nothing and succeed.
Expected<void, std::string> record_worker_fallback(ipc::Call& call, const ExtensionArgs& args) {
  auto usage = call.managed_state().try_get<UsageState>();
  if (!usage) {
    log_warn(kLog, "record_worker_fallback called before UsageState managed; ignoring");
    return {};
  }
  return as_text(usage->record_worker_fallback(args.extension_id, usage->local_day()));
}

Expected<void, std::string> record_active_day(ipc::Call& call) {
  auto usage = call.managed_state().try_get<UsageState>();
  if (!usage) {
    log_warn(kLog, "record_active_day called before UsageState managed; ignoring");
    return {};
  }
  return as_text(usage->record_active_day(usage->local_day()));
}

Reply<std::size_t> send_usage_now(std::shared_ptr<UsageReporter> reporter) {
  co_return co_await on_blocking<std::size_t>(reporter->blocking(),
                                              [reporter] { return as_text(reporter->send_now()); });
}

// The prompt's confirmation; refused while sharing is off, whatever called it.
Reply<void> send_pending_usage(DayArgs args, std::shared_ptr<UsageReporter> reporter) {
  if (reporter->share_mode() == usage::UsageShareMode::Off) {
    co_return Unexpected(std::string("usage sharing is off"));
  }
  co_return co_await on_blocking<void>(reporter->blocking(), [reporter, day = std::move(args.day)] {
    return as_text(reporter->send_day(day));
  });
}

Expected<std::string, std::string> reset_usage_anon_id(UsageState& usage) {
  return as_text(usage.reset_anon_id());
}

}  // namespace

const ipc::CommandSet kUsageCommands = {
    {"send_usage_now", ipc::Async, ipc::bind<&send_usage_now>},
    {"send_pending_usage", ipc::Async, ipc::bind<&send_pending_usage>},
    {"reset_usage_anon_id", ipc::Async, ipc::bind<&reset_usage_anon_id>},
    {"get_usage_anon_id", ipc::Async, ipc::bind<&get_usage_anon_id>},
    {"get_usage_stats", ipc::Async, ipc::bind<&get_usage_stats>},
    {"record_worker_fallback", ipc::Async, ipc::bind<&record_worker_fallback>},
    {"record_active_day", ipc::Async, ipc::bind<&record_active_day>},
};

}  // namespace kelvo::commands
