#include "kelvo/app/application.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "context_thread.h"
#include "kelvo/app/run_events.h"
#include "kelvo/app/second_launch.h"
#include "kelvo/app_config/call_scope.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/bootstrap/areas.h"
#include "kelvo/bootstrap/startup.h"
#include "kelvo/commands/commands.h"
#include "kelvo/commands/plugin_roots.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/event_bridge/system_event_hub.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/app_exit.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/backpressure.h"
#include "kelvo/host/deep_link_plugin.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/fs_plugin.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/log_file.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/resource_dir.h"
#include "kelvo/host/scheduler.h"
#include "kelvo/host/scheme_registry.h"
#include "kelvo/host/shell_plugin.h"
#include "kelvo/host/single_instance.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/user_home.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/hotkeys/hotkey_service.h"
#include "kelvo/ipc/router.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/launcher/secondary_launch.h"
#include "kelvo/locale/preferred_languages.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/hotkey_grabber.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/opener.h"

namespace kelvo::app {
namespace {

// The page a window loads is the front end's address of its configured page, which is also the
// page URL its calls carry to the access check.
host::WindowConfig window_config(const app_config::WindowDefinition& definition,
                                 const app_config::AppContext& context) {
  host::WindowConfig config;
  config.label = definition.label;
  config.url = context.frontend_url(definition.url);
  config.title = definition.title;
  config.size = {static_cast<std::uint32_t>(definition.width),
                 static_cast<std::uint32_t>(definition.height)};
  if (definition.x && definition.y)
    config.position = host::WindowPosition{static_cast<std::int32_t>(*definition.x),
                                           static_cast<std::int32_t>(*definition.y)};
  config.visible = definition.visible;
  config.focus = definition.focus;
  config.decorations = definition.decorations;
  config.transparent = definition.transparent;
  config.always_on_top = definition.always_on_top;
  config.skip_taskbar = definition.skip_taskbar;
  config.resizable = definition.resizable;
  return config;
}

// Read-only files installed with the program: <prefix>/share/org.kelvo beside <prefix>/bin.
std::filesystem::path installed_resource_dir() {
  std::error_code no_executable;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  if (no_executable) return {};
  return executable.parent_path().parent_path() / "share" / std::string(host::kAppIdentifier);
}

std::string program_search_path() {
  const char* path = std::getenv("PATH");
  return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

host::IpcReply error_reply(kelvo::Json value) {
  return host::IpcReply{false, std::make_shared<const kelvo::Json>(std::move(value))};
}

}  // namespace

struct Application::Parts {
  AppEnvironment environment;
  std::unique_ptr<host::AsyncRuntime> runtime;
  // Destroyed before the runtime: a task still queued may hold a suspended command that resumes
  // on the runtime's workers, and must be dropped while they still exist.
  host::MainLoop main_loop;
  std::unique_ptr<host::TimerService> timers;
  // What every area's install reads; the start-up steps' installs read it too.
  std::optional<host::InstallEnv> install_env;
  std::shared_ptr<host::EventBus> events = std::make_shared<host::EventBus>();
  host::WindowRegistry windows;
  host::ManagedState state;

  // Shared by managed state and the second-launch handler.
  std::shared_ptr<launcher::LauncherCoordinator> coordinator;
  std::shared_ptr<launcher::LauncherBackend> launcher_backend;

  Plugins plugins;
  std::unique_ptr<ipc::Router> router;
  std::optional<app_config::AppContext> context;
  // What the start-up steps reach; their listeners refer to it for the whole run.
  std::optional<bootstrap::StartupHost> startup_host;
  std::vector<std::shared_ptr<void>> kept;
  std::optional<int> exit_code;
  bool log_sink_installed = false;
  Application* self = nullptr;

  // Written once the context is built; a later launch, or a page call, may
  // read it from another thread before that.
  mutable std::mutex scheme_mutex;
  std::string scheme = "kelvo";

  std::unique_ptr<host::IpcSocketServer> socket_server;
  std::unique_ptr<host::SingleInstance> single_instance;

  ~Parts() {
    // Nothing may reach the core from outside while it comes down.
    socket_server.reset();
    single_instance.reset();
    if (runtime) runtime->shutdown();
    if (log_sink_installed) kelvo::set_log_sink({});
  }

  std::string current_scheme() const {
    std::lock_guard lock(scheme_mutex);
    return scheme;
  }

  launcher::DeeplinkEmitter emitter() {
    return [&state = state](const std::string& event, const kelvo::Json& payload) {
      event_bridge::bridge_emit(state, event, payload);
    };
  }
};

kelvo::Expected<Application::BuildResult, FatalError> Application::build(
    AppEnvironment environment) try {
  auto parts = std::make_unique<Parts>();
  parts->environment = std::move(environment);
  auto& env = parts->environment;
  auto* p = parts.get();
  if (!env.key_store)
    return kelvo::Unexpected(FatalError{"the application could not be built: no key store"});

  parts->runtime = std::make_unique<host::AsyncRuntime>(env.runtime);
  parts->timers = env.make_timers ? env.make_timers(*parts->runtime)
                                  : std::make_unique<host::SystemTimerService>(*parts->runtime);
  parts->install_env.emplace(host::InstallEnv{
      .paths = env.paths,
      .variables = env.variables,
      .clock = env.clock,
      .workers = *parts->runtime,
      .blocking = parts->runtime->blocking(),
      .coroutines = parts->runtime->coroutines(),
  });
  const host::InstallEnv& install_env = *parts->install_env;

  // 1. The objects several managed states share come with their areas' installs below.
  // (The HTTP client, the MCP transport factory and its supervisor come with their subsystems.)
  // The launcher coordinator is the application's: a second launch may reach it before any area
  // installs.
  auto& state = parts->state;
  parts->coordinator = std::make_shared<launcher::LauncherCoordinator>();

  // 2. Plug-ins in registration order; those of subsystems not built yet
  // (http, opener, os, updater) are absent; the URL schemes follow the context.
  if (env.single_instance) {
    host::SingleInstanceOptions options;
    options.runtime_dir = env.paths.runtime_dir;
    auto acquired = host::SingleInstance::acquire(
        options, {env.args, env.cwd}, [p](host::LaunchRequest launch) {
          p->runtime->post([p, launch = std::move(launch)] {
            handle_second_launch(launch.args, p->current_scheme(), *p->coordinator, p->emitter());
          });
        });
    if (!acquired)
      return kelvo::Unexpected(
          FatalError{"the single-instance check failed: " + acquired.error().message()});
    if (std::holds_alternative<host::HandedOver>(*acquired)) return BuildResult(host::HandedOver{});
    parts->single_instance = std::move(std::get<std::unique_ptr<host::SingleInstance>>(*acquired));
  }
  auto& plugins = parts->plugins;
  plugins.notification = env.platform.notifications;
  plugins.store = std::make_shared<host::StorePlugin>(env.paths.data_dir);
  plugins.clipboard = env.platform.clipboard;
  plugins.fs = std::make_shared<host::FsPlugin>();
  plugins.log =
      std::make_shared<host::LogFile>(host::LogFileOptions{env.paths.log_dir}, *env.clock);
  plugins.log->set_mirror([events = parts->events](const kelvo::LogRecord& record) {
    events->emit(std::string(host::kLogEvent),
                 {{"level", kelvo::to_string(record.level)}, {"message", record.message}});
  });
  if (env.install_log_sink) {
    kelvo::set_log_sink(plugins.log->sink());
    parts->log_sink_installed = true;
  }
  plugins.dialog = std::make_shared<host::DialogPlugin>();
  plugins.shell = std::make_shared<host::ShellPlugin>();
  plugins.opener = env.platform.opener ? env.platform.opener : platform::make_linux_opener();
  plugins.deep_link = std::make_shared<host::DeepLinkPlugin>();
  // On an X display the hotkeys are grabbed there; without one they are kept in memory.
  auto display = env.variables.find("DISPLAY");
  plugins.global_shortcut = std::make_shared<host::GlobalShortcutPlugin>(
      [&state](const host::GlobalHotkey& hotkey, host::ShortcutState pressed) {
        hotkeys::handle_shortcut(state, hotkey, pressed);
      },
      platform::make_x11_hotkey_grabber(display == env.variables.end() ? "" : display->second),
      [&loop = parts->main_loop](std::function<void()> task) { loop.post(std::move(task)); });

  // 3. What the application manages before any area installs, then the areas of its build in
  // the order of src/root/bootstrap/areas.def.
  const std::filesystem::path resource_dir =
      env.resource_dir ? *env.resource_dir : installed_resource_dir();
  // The event bus, the main loop, the timers and the window registry belong to the application;
  // the registry only lends them (bridge_emit broadcasts through the bus before the event bridge
  // exists; commands post the work that must run on the main thread to the loop).
  state.manage(parts->events);
  state.manage(std::shared_ptr<host::MainLoop>(std::shared_ptr<void>(), &parts->main_loop));
  state.manage(std::shared_ptr<host::TimerService>(std::shared_ptr<void>(), parts->timers.get()));
  state.manage(std::shared_ptr<host::WindowRegistry>(std::shared_ptr<void>(), &parts->windows));
  state.manage(std::make_shared<host::Scheduler>(*parts->runtime, *parts->timers));
  if (env.platform.app_presence) state.manage(env.platform.app_presence);
  manage_shell_platform(state, env.platform);
  state.manage(plugins.opener);  // the opener and file manager commands hand paths to it
  state.manage(plugins.fs);
  state.manage(plugins.shell);
  state.manage(plugins.global_shortcut);
  state.manage(std::make_shared<commands::PluginRoots>(
      commands::PluginRoots{.bases = {.app_data = env.paths.data_dir,
                                      .app_local_data = env.paths.data_dir,
                                      .app_config = env.paths.config_dir,
                                      .resource = resource_dir},
                            .search_path = program_search_path()}));
  if (plugins.clipboard) state.manage(plugins.clipboard);
  if (plugins.notification) state.manage(plugins.notification);
  state.manage(plugins.store);
  state.manage(plugins.dialog);  // the folder picker of "scripts_pick_directory"
  state.manage(std::make_shared<host::UserHome>(host::UserHome{env.home}));
  state.manage(std::make_shared<host::ResourceDir>(host::ResourceDir{resource_dir}));
  state.manage(std::make_shared<host::SchemeRegistry>());  // the front end's local URL schemes
  if (env.languages) state.manage(env.languages);
  // The explicit exit runs on the main thread, where the loop it ends runs.
  state.manage(std::make_shared<host::AppExit>(
      host::AppExit{[p](int code) { p->main_loop.post([p, code] { p->self->exit(code); }); }}));
  state.manage(parts->coordinator);
  // The hub every area may publish system events to.
  state.manage(std::make_shared<event_bridge::SystemEventHub>());
  // The wire types the areas declare while they install and start.
  state.manage(std::make_shared<exported_types::TypeCatalogue>());
  if (auto built = bootstrap::install_areas(bootstrap::AreaStep::Build, state, install_env); !built)
    return kelvo::Unexpected(FatalError{"the application could not be built: " + built.error()});
  parts->launcher_backend = state.try_get<launcher::LauncherPanel>();

  // 4. The invoke handler, with every area's commands.
  parts->router =
      std::make_unique<ipc::Router>(state, *parts->runtime,
                                    ipc::RouterOptions{.coroutines = &parts->runtime->coroutines(),
                                                       .blocking = &parts->runtime->blocking()});
  for (const auto* commands : commands::all_command_sets()) parts->router->add(*commands);

  // 5. The generated context, on its own thread.
  auto context = build_context_on_own_thread(env.context_options);
  if (!context) return kelvo::Unexpected(std::move(context).error());
  parts->context.emplace(std::move(context).value());
  state.manage(std::shared_ptr<app_config::AppContext>(std::shared_ptr<void>(), &*parts->context));
  if (auto built = bootstrap::install_areas(bootstrap::AreaStep::Context, state, install_env);
      !built)
    return kelvo::Unexpected(FatalError{"the application could not be built: " + built.error()});
  {
    std::lock_guard lock(parts->scheme_mutex);
    parts->scheme = launcher::deep_link_scheme(parts->context->config().identity.identifier);
  }
  // The links this process was started with are the deep-link plug-in's start links.
  std::vector<std::string> start_links;
  for (const auto& arg : env.args)
    if (launcher::is_deep_link_argument(arg, parts->scheme)) start_links.push_back(arg);
  plugins.deep_link->open_urls(std::move(start_links));

  std::unique_ptr<Application> app(new Application(std::move(parts)));
  p->self = app.get();
  return BuildResult(std::move(app));
} catch (const std::exception& e) {
  return kelvo::Unexpected(
      FatalError{std::string("the application could not be built: ") + e.what()});
}

Application::Application(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Application::~Application() = default;

kelvo::Expected<void, FatalError> Application::start() {
  auto& p = *parts_;
  for (const auto& definition : p.context->config().windows) {
    if (!definition.create) continue;
    auto window = p.windows.create(window_config(definition, *p.context));
    if (!window)
      return kelvo::Unexpected(
          FatalError{"the application could not be built: " + window.error().message()});
    keep((*window)->on_event([this](const host::WindowEvent& event) {
      if (event.kind == host::WindowEventKind::Destroyed && parts_->windows.labels().empty())
        request_exit_without_code();
    }));
  }

  std::error_code no_executable;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  auto& env = p.environment;
  p.startup_host.emplace(bootstrap::StartupHost{
      .paths = env.paths,
      .args = env.args,
      .deep_link_scheme = p.current_scheme(),
      .home = env.home,
      .executable = no_executable
                        ? std::filesystem::path(env.args.empty() ? "kelvo" : env.args.front())
                        : executable,
      .main_loop = p.main_loop,
      .state = p.state,
      .env = *p.install_env,
      .events = *p.events,
      .windows = p.windows,
      .runtime = *p.runtime,
      .deep_links = *p.plugins.deep_link,
      .stores = *p.plugins.store,
      .global_shortcut = *p.plugins.global_shortcut,
      .launcher_backend = p.launcher_backend,
      .key_store = env.key_store,
      .keep = [this](std::shared_ptr<void> handle) { keep(std::move(handle)); },
  });
  // A step that throws (a managed state registered twice) is a start-up failure like any other.
  try {
    if (auto setup = bootstrap::init(*p.startup_host); !setup)
      return kelvo::Unexpected(FatalError{"Failed to setup app: " + setup.error()});
  } catch (const std::exception& e) {
    return kelvo::Unexpected(FatalError{std::string("Failed to setup app: ") + e.what()});
  }

  if (p.environment.ipc_socket) {
    host::IpcSocketOptions options;
    options.socket_path = p.environment.paths.runtime_dir / host::kIpcSocketFileName;
    options.invoke = [this](host::IpcRequest request, host::IpcReplySink reply) {
      invoke(std::move(request), std::move(reply));
    };
    options.subscribe = [events = p.events](const std::string& label,
                                            host::WindowEventCallback callback) {
      return events->subscribe_window(label, std::move(callback));
    };
    options.hold_back = [backpressure = p.events->backpressure()] { return backpressure->hold(); };
    options.window_exists = [this](const std::string& label) {
      return parts_->windows.contains(label);
    };
    options.page_url_for = [this](const std::string& label) {
      auto window = parts_->windows.get(label);
      return window ? window->url() : std::string();
    };
    auto server = host::IpcSocketServer::start(std::move(options));
    if (!server)
      return kelvo::Unexpected(
          FatalError{"the IPC socket could not be opened: " + server.error().message()});
    p.socket_server = std::move(server).value();
  }
  return {};
}

kelvo::Expected<int, FatalError> Application::run() {
  std::optional<FatalError> failure;
  parts_->main_loop.post([this, &failure] {
    if (auto started = start(); !started) {
      failure = std::move(started).error();
      parts_->main_loop.quit();
    }
  });
  parts_->main_loop.run();
  if (failure) return kelvo::Unexpected(std::move(*failure));
  return parts_->exit_code.value_or(0);
}

void Application::exit(int code) {
  const auto& data_dir = parts_->environment.paths.data_dir;
  if (handle_run_event({RunEvent::Kind::ExitRequested, code}, data_dir) ==
      RunEventResponse::PreventExit)
    return;
  handle_run_event({RunEvent::Kind::Exit, std::nullopt}, data_dir);
  parts_->exit_code = code;
  parts_->main_loop.quit();
}

void Application::request_exit_without_code() {
  const auto& data_dir = parts_->environment.paths.data_dir;
  if (handle_run_event({RunEvent::Kind::ExitRequested, std::nullopt}, data_dir) ==
      RunEventResponse::PreventExit)
    return;
  exit(0);
}

std::optional<int> Application::exit_code() const { return parts_->exit_code; }

void Application::invoke(host::IpcRequest request, host::IpcReplySink reply) {
  // The access check is fixed once the context is built, so it runs on the receiving thread.
  // Nothing runs for a refused call, and the refusal itself is not logged.
  auto permit = parts_->context->authority().authorize(request.command, request.window_label,
                                                       request.page_url);
  if (!permit) {
    reply(error_reply(std::move(permit).error()));
    return;
  }
  switch (permit->route) {
    case app_config::CallRoute::ApplicationRouter: {
      const auto mode = parts_->router->mode_of(request.command);
      if (!mode) {
        reply(error_reply(ipc::command_not_found_message(request.command)));
        return;
      }
      // An asynchronous command goes straight to the runtime; a synchronous one runs on the main
      // thread, which takes them one at a time in the order they arrive.
      if (*mode == ipc::CommandMode::Async) {
        parts_->router->handle(std::move(request), reply);
        return;
      }
      parts_->main_loop.post(
          [this, request = std::move(request), reply = std::move(reply)]() mutable {
            parts_->router->handle(std::move(request), reply);
          });
      return;
    }
    case app_config::CallRoute::Plugin: {
      // A plug-in command acts only on what the call's scope admits.
      auto scope = std::make_shared<const app_config::CallScope>(
          parts_->context->authority().scope_for(request.command, permit->grants));
      const std::string command = request.command;
      if (!parts_->router->handle(std::move(request), reply,
                                  std::shared_ptr<const app_config::CallScope>(std::move(scope))))
        reply(error_reply("plug-in command " + command + " is not available"));
      return;
    }
    case app_config::CallRoute::ChannelData:
      // No command of this build streams data to a page, so there is never any to fetch.
      reply(error_reply("no channel data is waiting for this page"));
      return;
  }
}

void Application::on_second_launch(const host::LaunchRequest& launch) {
  handle_second_launch(launch.args, parts_->current_scheme(), *parts_->coordinator,
                       parts_->emitter());
}

void Application::keep(std::shared_ptr<void> handle) { parts_->kept.push_back(std::move(handle)); }

std::string Application::deep_link_scheme() const { return parts_->current_scheme(); }
const AppEnvironment& Application::environment() const { return parts_->environment; }
const app_config::AppContext& Application::context() const { return *parts_->context; }
host::MainLoop& Application::main_loop() { return parts_->main_loop; }
host::AsyncRuntime& Application::runtime() { return *parts_->runtime; }
host::TimerService& Application::timers() { return *parts_->timers; }
host::EventBus& Application::events() { return *parts_->events; }
host::WindowRegistry& Application::windows() { return parts_->windows; }
host::ManagedState& Application::state() { return parts_->state; }
ipc::Router& Application::router() { return *parts_->router; }
std::vector<ipc::RegisteredCommand> Application::registered_commands() const {
  return parts_->router->registered();
}
Plugins& Application::plugins() { return parts_->plugins; }
std::shared_ptr<launcher::LauncherBackend> Application::launcher_backend() {
  return parts_->launcher_backend;
}

}  // namespace kelvo::app
