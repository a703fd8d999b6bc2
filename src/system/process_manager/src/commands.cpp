// Commands of process management: the machine's processes grouped by
// application, and stopping processes by pid. Both do their table reads,
// waits and signals on the blocking pool.

#include <cstdint>
#include <cstdlib>

#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/router.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/process_manager/commands.h"
#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
struct ListArgs {
  std::optional<std::string> extension_id;
  std::optional<std::string> query;
  process_manager::SortBy sort_by;
};
KELVO_FIELDS(ListArgs, extension_id, query, sort_by);

struct ProcessKillArgs {
  std::optional<std::string> extension_id;
  std::vector<kelvo::Json> pids;  // each checked strictly below
  bool force;
  bool confirmed_protected;
};
KELVO_FIELDS(ProcessKillArgs, extension_id, pids, force, confirmed_protected);

ipc::Answer<std::vector<process_manager::AppGroup>> process_list(
    const ListArgs& args, ExtensionPermissionRegistry& permissions, ipc::Call& call) {
  if (auto allowed = permissions.check(args.extension_id, "process:read"); !allowed)
    return Unexpected(std::move(allowed).error());
  auto groups = process_manager::list(args.query.value_or(""), args.sort_by);
  if (auto icons = call.managed_state().try_get<process_manager::IconService>()) {
    const char* home = std::getenv("HOME");
    const std::string home_text = home && utf8::is_valid(home) ? home : "";
    const auto cache_dir = icons->icon_cache_dir();
    for (auto& group : groups)
      group.icon = process_manager::resolve_group_icon(group, cache_dir, *icons, home_text);
  }
  return groups;
}

ipc::Answer<process_manager::KillResult> process_kill(const ProcessKillArgs& args,
                                                      ExtensionPermissionRegistry& permissions) {
  if (auto allowed = permissions.check(args.extension_id, "process:kill"); !allowed)
    return Unexpected(std::move(allowed).error());
  std::vector<std::uint32_t> pids;
  for (const auto& pid : args.pids) {
    if (auto mismatch = ipc::detail::integer_mismatch(pid, 0, UINT32_MAX))
      return Unexpected(
          AppError::validation(ipc::invalid_args_message("process_kill", "pids", *mismatch)));
    pids.push_back(pid.get<std::uint32_t>());
  }
  return process_manager::kill(pids, args.force, args.confirmed_protected);
}

}  // namespace

const ipc::CommandSet kProcessCommands = {
    {"process_kill", ipc::Blocking, ipc::bind<&process_kill>},
    {"process_list", ipc::Blocking, ipc::bind<&process_list>},
};

}  // namespace kelvo::process_manager
