// The platform steps around the data steps:
//   3  init_early        the launcher coordinator, "--show-on-start"
//   4  setup_tray        the status-bar item, on the session bus when there is one
//   5  init_diagnostics  the event bridge; panic hooks, run marker, previous crash
//   6  init_deeplinks    the deep-link listener and the start links; the
//                        notification backend and action registry, the
//                        extensions' status-bar manager and the dock policy
//                        come with their subsystems
//   7  init_usage        the usage statistics store ("usage.db", else in memory)
//                        and its reporter
//   15 init_late         releases the queued launcher actions

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/deep_link_plugin.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/launcher/launcher_window.h"
#include "kelvo/launcher/secondary_launch.h"
#include "kelvo/launcher/settings_readers.h"
#include "kelvo/locale/locale_service.h"
#include "kelvo/platform/input.h"
#include "kelvo/tray/tray.h"
#include "required_state.h"

namespace kelvo::bootstrap {

StepResult init_early(StartupHost& host) {
  auto coordinator =
      required_state<launcher::LauncherCoordinator>(host.state, "LauncherCoordinator");
  if (auto attached = coordinator->attach_app(host.launcher_backend); !attached)
    return kelvo::Unexpected("failed to attach launcher coordinator: " +
                             attached.error().message());

  const auto& args = host.args;
  const bool has_link = std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
    return launcher::is_deep_link_argument(arg, host.deep_link_scheme);
  });
  const bool show_on_start = std::find(args.begin(), args.end(), "--show-on-start") != args.end();
  if (!has_link && show_on_start) {
    if (auto queued = coordinator->request(launcher::LauncherAction::Show); !queued)
      return kelvo::Unexpected("failed to queue initial launcher action: " +
                               queued.error().message());
  }
  // Held keys repeat in the launcher instead of opening a character picker.
  platform::disable_press_and_hold();
  return {};
}

StepResult setup_tray(StartupHost& host) {
  auto tray = host.state.try_get<tray::DesktopTray>();
  if (!tray) return {};
  tray->connect_session_bus(host.env);
  const auto lang = locale::native_lang(host.state.try_get<locale::LocaleService>().get());
  if (auto built = tray->setup(lang, launcher::read_show_tray_icon(host.stores)); !built)
    return kelvo::Unexpected(built.error().message());
  return {};
}

StepResult init_diagnostics(StartupHost& host) {
  return install_areas(AreaStep::Diagnostics, host.state, host.env);
}

StepResult init_deeplinks(StartupHost& host) {
  auto pending = required_state<launcher::PendingDeeplinks>(host.state, "PendingDeeplinks");
  pending->set_scheme(host.deep_link_scheme);
  launcher::DeeplinkEmitter emit = [&state = host.state](const std::string& event,
                                                         const kelvo::Json& payload) {
    event_bridge::bridge_emit(state, event, payload);
  };
  host.keep(host.deep_links.on_open_url(
      [emit, scheme = host.deep_link_scheme](const std::vector<std::string>& urls) {
        for (const auto& url : urls) launcher::dispatch_url(emit, scheme, url);
      }));
  for (auto& url : host.deep_links.current()) pending->push(std::move(url));
  if (auto installed = install_areas(AreaStep::DeepLinks, host.state, host.env); !installed)
    return installed;
  if (auto tray = host.state.try_get<tray::DesktopTray>())
    tray->apply_activation_policy(launcher::read_show_dock_icon(host.stores));
  return {};
}

StepResult init_usage(StartupHost& host) {
  return install_areas(AreaStep::Usage, host.state, host.env);
}

StepResult init_late(StartupHost& host) {
  auto coordinator =
      required_state<launcher::LauncherCoordinator>(host.state, "LauncherCoordinator");
  if (auto ready = coordinator->mark_ready(); !ready)
    return kelvo::Unexpected("failed to mark launcher coordinator ready: " +
                             ready.error().message());
  return {};
}

}  // namespace kelvo::bootstrap
