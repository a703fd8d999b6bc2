// Launch at login: the settings service reads it and sets it from the user's
// "startAtLogin" setting, and every change is read back. The entry is a file,
// so both run on the blocking pool.

#include "command_sets.h"
#include "kelvo/base/log.h"
#include "kelvo/host/autostart.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::commands {

namespace {

using host::LaunchAtLogin;

struct InitializeArgs {
  bool enable;
};
KELVO_FIELDS(InitializeArgs, enable);

Expected<bool, AppError> get_autostart_status(const LaunchAtLogin& autostart) {
  auto state = autostart.query();
  if (!state)
    return Unexpected(
        AppError::platform("Failed to get autostart status: " + state.error().message()));
  return *state;
}

Expected<void, AppError> initialize_autostart_from_settings(const InitializeArgs& args,
                                                            const LaunchAtLogin& autostart) {
  const bool current = autostart.query().value_or(false);
  kelvo::log_info("kelvo::autostart", std::string("Initializing autostart: should be ") +
                                          (args.enable ? "true" : "false") + ", currently " +
                                          (current ? "true" : "false"));
  if (args.enable && !current) {
    if (auto done = autostart.enable(); !done)
      return Unexpected(
          AppError::platform("Failed to enable autostart: " + done.error().message()));
  } else if (!args.enable && current) {
    if (auto done = autostart.disable(); !done)
      return Unexpected(
          AppError::platform("Failed to disable autostart: " + done.error().message()));
  }
  const bool now = autostart.query().value_or(false);
  if (now != args.enable)
    return Unexpected(AppError::platform(std::string("Failed to set autostart: expected ") +
                                         (args.enable ? "true" : "false") + ", got " +
                                         (now ? "true" : "false")));
  return {};
}

}  // namespace

const ipc::CommandSet kSystemCommands = {
    {"get_autostart_status", ipc::Blocking, ipc::bind<&get_autostart_status>},
    {"initialize_autostart_from_settings", ipc::Blocking,
     ipc::bind<&initialize_autostart_from_settings>},
};

}  // namespace kelvo::commands
