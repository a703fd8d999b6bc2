/*
 * Wires the updater into the application: install builds one UpdaterContext from the registry and
 * the environment and registers it with the shared state and the Relauncher, and start uses that
 * context to retry a pending update and to schedule the periodic jobs. install must therefore run
 * before start, and after the services it looks up, since it asks for the store, the updater and
 * the exit handle only once. The helpers read the system's version, the process's arguments and
 * the path of its executable.
 */
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <sys/utsname.h>

#include "kelvo/app_config/app_context.h"
#include "kelvo/app_updater/app_updater.h"
#include "kelvo/base/json.h"
#include "kelvo/base/relaunch.h"
#include "kelvo/base/small_file.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/app_exit.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheduler.h"
#include "linux_updater.h"
#include "state_files.h"

namespace kelvo::app_updater {

namespace {

// The check first runs after a minute and then every 21600 s, which is 6 hours; the idle test
// starts after 5 minutes and repeats every 900 s, which is 15 minutes.
constexpr std::chrono::seconds kCheckFirstDelay{60};
constexpr std::chrono::seconds kCheckInterval{21600};
constexpr std::chrono::seconds kIdleFirstDelay{300};
constexpr std::chrono::seconds kIdleInterval{900};

// The context as install made it, for the jobs and the commands.
struct InstalledContext {
  UpdaterContext context;
};

// Takes the first VERSION_ID line found. The second path is tried only when the first cannot be
// read or has no such line; an empty result makes os_version fall back to the kernel release.
std::string os_release_version_id() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = kelvo::read_small_file(path, {.regular_only = true, .max_bytes = 64 * 1024});
    if (!text) continue;
    std::size_t start = 0;
    while (start < text->size()) {
      auto end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string_view line(text->data() + start, end - start);
      if (line.starts_with("VERSION_ID=")) {
        line.remove_prefix(11);
        // A matching pair of quotes is dropped, so "22.04" in quotes becomes 22.04. The length
        // test keeps a lone quote from being taken for both ends.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
            line.back() == line.front())
          line = line.substr(1, line.size() - 2);
        return std::string(line);
      }
      start = end + 1;
    }
  }
  return {};
}

// The kernel ends each argument with a NUL, so empty arguments in the middle are kept, and the
// final NUL adds no extra entry because the loop stops at the end of the text. An unreadable file
// gives an empty list.
std::vector<std::string> own_arguments() {
  const std::string all = kelvo::read_small_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The installed executable, resolved now: once an update is renamed over it,
// /proc/self/exe names the replaced file.
std::filesystem::path installed_executable(const host::InstallEnv& env) {
  if (auto configured = env.variable(std::string(kInstallPathVariable)); !configured.empty())
    return configured;
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// Returns null without a configuration or an endpoint; checks then fail with a message instead of
// sending a request. Only the first endpoint is used.
std::shared_ptr<Updater> linux_updater_of(const host::ManagedState& registry,
                                          const host::InstallEnv& env) {
  auto app = registry.try_get<app_config::AppContext>();
  if (!app) return nullptr;
  const auto& settings = app->config().plugins.updater;
  if (settings.endpoints.empty()) return nullptr;
  LinuxUpdaterOptions options;
  options.endpoint = settings.endpoints.front();
  options.pubkey = settings.pubkey;
  options.current_version = KELVO_APP_VERSION;
  options.installed_path = installed_executable(env);
  return make_linux_updater(std::move(options), env.blocking);
}

}  // namespace

std::string os_version() {
  if (auto id = os_release_version_id(); !id.empty()) return id;
  struct utsname name {};
  if (::uname(&name) == 0) return name.release;
  return "unknown";
}

// Before install this is an empty context, whose null updater and state the checks and the idle
// test handle.
UpdaterContext context_of(const host::ManagedState& registry) {
  if (auto installed = registry.try_get<InstalledContext>()) return installed->context;
  return {};
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto state = std::make_shared<AppUpdaterState>();
  registry.manage(state);
  UpdaterContext context;
  // Holds the registry by reference, so the registry must outlive every copy of the context.
  context.emit = [&registry](std::string_view event, kelvo::Json payload) {
    event_bridge::bridge_emit(registry, event, std::move(payload));
  };
  context.stores = registry.try_get<host::StorePlugin>();
  context.data_dir = env.paths.data_dir;
  context.state = state;
  // An updater already registered takes precedence over the built-in Linux one.
  context.updater = registry.try_get<Updater>();
  if (!context.updater) context.updater = linux_updater_of(registry, env);
  context.os_version = os_version();
  context.today = [] { return today_local_date(); };
  context.clock = env.clock;
  registry.manage(std::make_shared<InstalledContext>(InstalledContext{std::move(context)}));
  registry.manage(std::make_shared<Relauncher>(
      [exit = registry.try_get<host::AppExit>(), executable = installed_executable(env)] {
        if (!exit || executable.empty()) return;
        auto args = own_arguments();
        if (args.empty()) args.push_back(executable.string());
        // The relaunch is requested before the exit, so it is already in place when the shutdown
        // begins.
        kelvo::request_relaunch(executable, std::move(args));
        exit->request(0);
      }));
}

void start(host::ManagedState& registry, const host::InstallEnv& env) {
  auto context = context_of(registry);
  env.coroutines.spawn(apply_on_start(context));
  auto scheduler = registry.try_get<host::Scheduler>();
  if (!scheduler) return;
  auto& spawner = env.coroutines;
  scheduler->register_job(host::Job::fixed_interval(
      kCheckJob, kCheckFirstDelay, kCheckInterval,
      host::Job::AsyncBody([context, &spawner](host::Job::Done done) {
        // The inner coroutine takes its data as parameters, which are copied into its frame.
        // Captures would live in the temporary closure, which is gone once the call returns, while
        // the coroutine is still suspended.
        spawner.spawn(
            [](UpdaterContext checked, host::Job::Done finished) -> boost::asio::awaitable<void> {
              auto running = run_check(std::move(checked));
              co_await std::move(running);
              // Reported after the awaited check, so the job counts as running for as long as the
              // check does.
              finished();
            }(context, std::move(done)));
      })));
  scheduler->register_job(host::Job::fixed_interval(
      kIdleRestartJob, kIdleFirstDelay, kIdleInterval,
      host::Job::Body([&registry, context] { idle_restart(registry, context); })));
}

}  // namespace kelvo::app_updater

namespace kelvo::app_updater::origin {

void install(host::ManagedState&, const host::InstallEnv& env) {
  snapshot_install_origin(env.paths.data_dir);
}

}  // namespace kelvo::app_updater::origin
