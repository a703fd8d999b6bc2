// Opening one settings pane of the allow-list; the wait for the opener runs
// on the blocking pool.
// clang-format off
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it
// clang-format on
#include "kelvo/system_settings/settings_panes.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "command_sets.h"
#include "kelvo/base/log.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::commands {

namespace {

using system_settings::SettingsPanes;

struct PaneArgs {
  std::string bundle_id;
};
KELVO_ARGS(PaneArgs, bundle_id);

boost::asio::awaitable<Expected<bool, AppError>> open_settings_pane(
    PaneArgs args, std::shared_ptr<SettingsPanes> panes) {
  if (!system_settings::is_allowed_settings_pane(args.bundle_id)) {
    kelvo::log_warn("kelvo::system_settings",
                    "[system-settings] rejected unknown settings pane: " + args.bundle_id);
    co_return false;
  }
  auto opened = host::await_blocking(
      panes->blocking(),
      [panes, id = args.bundle_id]() -> Expected<bool, AppError> { return panes->open_pane(id); },
      [](const std::exception& e) -> Expected<bool, AppError> {
        return Unexpected(AppError::other(std::string("settings pane task failed: ") + e.what()));
      });
  Expected<bool, AppError> result = co_await std::move(opened);
  co_return result;
}

}  // namespace

const ipc::CommandSet kSettingsPaneCommands = {
    {"open_settings_pane", ipc::Async, ipc::bind<&open_settings_pane>},
};

}  // namespace kelvo::commands
