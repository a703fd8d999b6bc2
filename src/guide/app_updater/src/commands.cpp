// The application update: the manual check (its failure is a plain JSON
// string, not an error object), the update pending in this process, the
// what's-new decision and the restart into the installed version.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include "kelvo/app_updater/app_updater.h"
#include "kelvo/app_updater/commands.h"
#include "kelvo/base/json.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::app_updater {

namespace {

struct ShouldShowWhatsNewArgs {
  std::optional<std::string> last_seen_version;
  std::string current_version;
};
KELVO_FIELDS(ShouldShowWhatsNewArgs, last_seen_version, current_version);

boost::asio::awaitable<Expected<kelvo::Json, std::string>> app_updater_check_now(ipc::Call& call) {
  auto checking = app_updater::check_now(app_updater::context_of(call.managed_state()));
  co_return co_await std::move(checking);
}

kelvo::Json app_updater_get_pending(app_updater::AppUpdaterState& state) {
  auto pending = state.pending.get();
  if (!pending || !*pending) return nullptr;
  return **pending;
}

bool app_updater_should_show_whats_new(const ShouldShowWhatsNewArgs& args) {
  return app_updater::should_show_whats_new(args.last_seen_version, args.current_version);
}

kelvo::Json app_relaunch(app_updater::Relauncher& relaunch) {
  relaunch();
  return nullptr;
}

}  // namespace

const ipc::CommandSet kAppUpdaterCommands = {
    {"app_updater_check_now", ipc::Async, ipc::bind<&app_updater_check_now>},
    {"app_updater_get_pending", ipc::Sync, ipc::bind<&app_updater_get_pending>},
    {"app_updater_should_show_whats_new", ipc::Sync, ipc::bind<&app_updater_should_show_whats_new>},
    {"app_relaunch", ipc::Sync, ipc::bind<&app_relaunch>},
};

}  // namespace kelvo::app_updater
