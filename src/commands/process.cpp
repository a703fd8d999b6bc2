// Commands of process management: the machine's processes grouped by
// application, and stopping processes by pid. Both do their table reads,
// waits and signals on the blocking pool.

// clang-format off
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it
// clang-format on

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "command_sets.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/process_manager/process_manager.h"

namespace kelvo::commands {

namespace {

using extensions::ExtensionPermissionRegistry;
using process_manager::ProcessManagerState;
template <class T>
using Answer = Expected<T, AppError>;

// Awaits `work` run on the blocking pool; an exception becomes "process task failed: ...".
template <class R, class F>
boost::asio::awaitable<Answer<R>> spawn_blocking_result(host::TaskExecutor& pool, F work) {
  auto pending =
      host::await_blocking(pool, std::move(work), [](const std::exception& e) -> Answer<R> {
        return Unexpected(AppError::other(std::string("process task failed: ") + e.what()));
      });
  Answer<R> result = co_await std::move(pending);
  co_return result;
}

struct ListArgs {
  std::optional<std::string> extension_id;
  std::optional<std::string> query;
  process_manager::SortBy sort_by;
};
KELVO_ARGS(ListArgs, extension_id, query, sort_by);

struct KillArgs {
  std::optional<std::string> extension_id;
  std::vector<kelvo::Json> pids;  // each checked strictly below
  bool force;
  bool confirmed_protected;
};
KELVO_ARGS(KillArgs, extension_id, pids, force, confirmed_protected);

boost::asio::awaitable<Answer<std::vector<process_manager::AppGroup>>> process_list(
    ListArgs args, std::shared_ptr<ProcessManagerState> state,
    std::shared_ptr<ExtensionPermissionRegistry> permissions, ipc::Call& call) {
  if (auto allowed = permissions->check(args.extension_id, "process:read"); !allowed)
    co_return Unexpected(std::move(allowed).error());
  auto icons = call.managed_state().try_get<process_manager::IconService>();
  auto work = [query = args.query.value_or(""), sort = args.sort_by,
               icons]() -> Answer<std::vector<process_manager::AppGroup>> {
    auto groups = process_manager::list(query, sort);
    if (icons) {
      const char* home = std::getenv("HOME");
      const std::string home_text = home && utf8::is_valid(home) ? home : "";
      const auto cache_dir = icons->icon_cache_dir();
      for (auto& group : groups)
        group.icon = process_manager::resolve_group_icon(group, cache_dir, *icons, home_text);
    }
    return groups;
  };
  auto groups = co_await spawn_blocking_result<std::vector<process_manager::AppGroup>>(
      state->blocking(), std::move(work));
  co_return groups;
}

boost::asio::awaitable<Answer<process_manager::KillResult>> process_kill(
    KillArgs args, std::shared_ptr<ProcessManagerState> state,
    std::shared_ptr<ExtensionPermissionRegistry> permissions) {
  if (auto allowed = permissions->check(args.extension_id, "process:kill"); !allowed)
    co_return Unexpected(std::move(allowed).error());
  std::vector<std::uint32_t> pids;
  for (const auto& pid : args.pids) {
    if (auto mismatch = ipc::detail::integer_mismatch(pid, 0, UINT32_MAX))
      co_return Unexpected(
          AppError::validation("invalid args `pids` for command `process_kill`: " + *mismatch));
    pids.push_back(pid.get<std::uint32_t>());
  }
  auto work = [pids = std::move(pids), args]() -> Answer<process_manager::KillResult> {
    return process_manager::kill(pids, args.force, args.confirmed_protected);
  };
  auto result = co_await spawn_blocking_result<process_manager::KillResult>(state->blocking(),
                                                                            std::move(work));
  co_return result;
}

}  // namespace

const ipc::CommandSet kProcessCommands = {
    {"process_kill", ipc::Async, ipc::bind<&process_kill>},
    {"process_list", ipc::Async, ipc::bind<&process_list>},
};

}  // namespace kelvo::commands
