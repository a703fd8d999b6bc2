#include "kelvo/app/bootstrap.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvo/app/application.h"
#include "kelvo/base/log.h"
#include "kelvo/host/deep_link_plugin.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/launcher/secondary_launch.h"

namespace kelvo::bootstrap {
namespace {

// A state the start-up needs and the builder did not register is a bug in
// the build order, not a condition to recover from.
template <class T>
std::shared_ptr<T> required_state(kelvo::app::Application& app, const char* name) {
  auto state = app.state().try_get<T>();
  if (!state) {
    kelvo::log_error("kelvo::bootstrap", std::string("[bootstrap] managed state missing: ") + name);
    std::abort();
  }
  return state;
}

launcher::DeeplinkEmitter emitter_for(kelvo::app::Application& app) {
  return [&events = app.events()](const std::string& event, const nlohmann::json& payload) {
    events.emit(event, payload);
  };
}

}  // namespace

kelvo::Expected<void, std::string> init_early(kelvo::app::Application& app) {
  auto coordinator = required_state<launcher::LauncherCoordinator>(app, "LauncherCoordinator");
  if (auto attached = coordinator->attach_app(app.launcher_backend()); !attached)
    return kelvo::Unexpected("failed to attach launcher coordinator: " + attached.error().message());

  const auto& args = app.environment().args;
  const auto& scheme = app.deep_link_scheme();
  bool has_link = std::any_of(args.begin(), args.end(),
                              [&](const std::string& a) { return launcher::is_deep_link_argument(a, scheme); });
  bool show_on_start = std::find(args.begin(), args.end(), "--show-on-start") != args.end();
  if (!has_link && show_on_start) {
    if (auto queued = coordinator->request(launcher::LauncherAction::show); !queued)
      return kelvo::Unexpected("failed to queue initial launcher action: " + queued.error().message());
  }
  return {};
}

kelvo::Expected<void, std::string> init_deeplinks(kelvo::app::Application& app) {
  auto pending = required_state<launcher::PendingDeeplinks>(app, "PendingDeeplinks");
  auto& deep_links = *app.plugins().deep_link;
  app.keep(deep_links.on_open_url(
      [emit = emitter_for(app), scheme = app.deep_link_scheme()](const std::vector<std::string>& urls) {
        for (const auto& url : urls) launcher::dispatch_url(emit, scheme, url);
      }));
  for (auto& url : deep_links.current()) pending->push(std::move(url));
  return {};
}

kelvo::Expected<void, std::string> init_late(kelvo::app::Application& app) {
  auto coordinator = required_state<launcher::LauncherCoordinator>(app, "LauncherCoordinator");
  if (auto ready = coordinator->mark_ready(); !ready)
    return kelvo::Unexpected("failed to mark launcher coordinator ready: " + ready.error().message());
  return {};
}

kelvo::Expected<void, std::string> init(kelvo::app::Application& app) {
  for (auto step : {init_early, init_deeplinks, init_late}) {
    if (auto done = step(app); !done) return done;
  }
  return {};
}

}  // namespace kelvo::bootstrap
