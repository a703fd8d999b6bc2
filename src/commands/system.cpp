// Launch at login: the settings service reads it and sets it from the user's
// "startAtLogin" setting, and every change is read back.
// clang-format off
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it
// clang-format on
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command_sets.h"
#include "kelvo/base/log.h"
#include "kelvo/host/autostart.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::commands {

namespace {

using host::LaunchAtLogin;

struct InitializeArgs {
  bool enable;
};
KELVO_ARGS(InitializeArgs, enable);

boost::asio::awaitable<Expected<bool, AppError>> get_autostart_status(
    std::shared_ptr<LaunchAtLogin> autostart) {
  auto state = autostart->query();
  if (!state)
    co_return Unexpected(
        AppError::platform("Failed to get autostart status: " + state.error().message()));
  co_return *state;
}

boost::asio::awaitable<Expected<void, AppError>> initialize_autostart_from_settings(
    InitializeArgs args, std::shared_ptr<LaunchAtLogin> autostart) {
  const bool current = autostart->query().value_or(false);
  kelvo::log_info("kelvo::autostart", std::string("Initializing autostart: should be ") +
                                          (args.enable ? "true" : "false") + ", currently " +
                                          (current ? "true" : "false"));
  if (args.enable && !current) {
    if (auto done = autostart->enable(); !done)
      co_return Unexpected(
          AppError::platform("Failed to enable autostart: " + done.error().message()));
  } else if (!args.enable && current) {
    if (auto done = autostart->disable(); !done)
      co_return Unexpected(
          AppError::platform("Failed to disable autostart: " + done.error().message()));
  }
  const bool now = autostart->query().value_or(false);
  if (now != args.enable)
    co_return Unexpected(AppError::platform(std::string("Failed to set autostart: expected ") +
                                            (args.enable ? "true" : "false") + ", got " +
                                            (now ? "true" : "false")));
  co_return Expected<void, AppError>{};
}

}  // namespace

const ipc::CommandSet kSystemCommands = {
    {"get_autostart_status", ipc::Async, ipc::bind<&get_autostart_status>},
    {"initialize_autostart_from_settings", ipc::Async,
     ipc::bind<&initialize_autostart_from_settings>},
};

}  // namespace kelvo::commands
