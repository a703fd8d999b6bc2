// Commands of the scripts area: the registered directories, scans, the
// execute-bit repair, the folder picker and the inline scripts.

#include "kelvo/scripts/scripts.h"

#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/scripts/commands.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::scripts {

namespace {

using scripts::InlineScheduler;
using scripts::ScriptsWatcher;

struct InlineArgs {
  std::vector<scripts::InlineScriptSpec> specs;
};
KELVO_FIELDS(InlineArgs, specs);

void announce_change(ipc::Call& call) {
  event_bridge::bridge_emit(call.managed_state(), scripts::kChangedEvent, kelvo::Json(nullptr));
}

// Without a watcher (it could not be created) the commands still work: the
// failure is logged and this change is announced by the command itself.
void rewatch(ScriptsWatcher& watcher, std::vector<std::string> listed) {
  if (auto watching = watcher.set_directories(std::move(listed)); !watching)
    log_warn("scripts", watching.error().message());
}

// The change is announced once the watcher follows the new list.
ipc::Answer<void> follow_directories(ipc::Call& call, ScriptsWatcher& watcher,
                                     ipc::Answer<std::vector<std::string>> listed) {
  if (!listed) return Unexpected(std::move(listed).error());
  rewatch(watcher, std::move(*listed));
  announce_change(call);
  return {};
}

ipc::Answer<void> scripts_add_directory(const ipc::PathArgs& args, ipc::Call& call,
                                        storage::DataStore& store, ScriptsWatcher& watcher) {
  return follow_directories(call, watcher, scripts::add_directory(store, SystemClock(), args.path));
}

ipc::Answer<void> scripts_remove_directory(const ipc::PathArgs& args, ipc::Call& call,
                                           storage::DataStore& store, ScriptsWatcher& watcher) {
  return follow_directories(call, watcher, scripts::remove_directory(store, args.path));
}

ipc::Answer<std::vector<std::string>> scripts_list_directories(storage::DataStore& store) {
  return scripts::list_directories(store);
}

// The table, not the watcher's list, says what is scanned; the scan blocks
// on the file system, so it runs on the blocking pool.
ipc::Answer<kelvo::Json> scripts_rescan(storage::DataStore& store) {
  auto listed = scripts::list_directories(store);
  if (!listed) return Unexpected(std::move(listed).error());
  return kelvo::Json(scripts::scan_directories(*listed));
}

ipc::Answer<void> scripts_make_executable(const ipc::PathArgs& args, ipc::Call& call,
                                          storage::DataStore& store) {
  if (auto repaired = scripts::make_executable(store, args.path); !repaired) return repaired;
  announce_change(call);
  return {};
}

// Nothing is stored: the front end follows a chosen folder with
// "scripts_add_directory". A cancelled or failed picker answers null.
kelvo::Json scripts_pick_directory(ipc::Call& call) {
  auto dialog = call.managed_state().try_get<host::DialogPlugin>();
  if (!dialog) return nullptr;
  host::DialogRequest request;
  request.kind = host::DialogKind::Open;
  request.directory = true;
  auto answer = dialog->show(std::move(request));
  if (!answer.confirmed || answer.paths.empty()) return nullptr;
  return answer.paths.front().string();
}

scripts::SetInlineScriptsOutcome scripts_set_inline_scripts(const InlineArgs& args,
                                                            InlineScheduler& scheduler) {
  return scheduler.set_inline_scripts(args.specs);
}

}  // namespace

const ipc::CommandSet kScriptsCommands = {
    {"scripts_add_directory", ipc::Blocking, ipc::bind<&scripts_add_directory>},
    {"scripts_list_directories", ipc::Blocking, ipc::bind<&scripts_list_directories>},
    {"scripts_make_executable", ipc::Blocking, ipc::bind<&scripts_make_executable>},
    {"scripts_pick_directory", ipc::Async, ipc::bind<&scripts_pick_directory>},
    {"scripts_remove_directory", ipc::Blocking, ipc::bind<&scripts_remove_directory>},
    {"scripts_rescan", ipc::Blocking, ipc::bind<&scripts_rescan>},
    {"scripts_set_inline_scripts", ipc::Async, ipc::bind<&scripts_set_inline_scripts>},
};

}  // namespace kelvo::scripts
