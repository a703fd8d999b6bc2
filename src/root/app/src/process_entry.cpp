#include "kelvo/app/process_entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "kelvo/app/application.h"
#include "kelvo/base/log.h"
#include "kelvo/base/relaunch.h"
#include "kelvo/base/small_file.h"
#include "kelvo/builtin_tools/server_registry.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/single_instance.h"
#include "kelvo/mcp/allow_flag.h"
#include "kelvo/mcp_server/mcp_server.h"

namespace kelvo::app {
namespace {

// SIGINT, SIGTERM and SIGHUP end the application as an explicit quit would,
// so the run marker is removed. They are blocked in every thread and taken
// by one waiting thread.
class QuitSignals {
 public:
  QuitSignals() {
    sigemptyset(&signals_);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, s);
    ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }

  void deliver_to(Application& app) {
    {
      std::lock_guard lock(target_->mutex);
      target_->app = &app;
    }
    std::thread([signals = signals_, target = target_] {
      int received = 0;
      while (::sigwait(&signals, &received) == 0) {
        std::lock_guard lock(target->mutex);
        if (!target->app) return;
        Application* app = target->app;
        app->main_loop().post([app] { app->exit(0); });
      }
    }).detach();
  }

  void forget() {
    std::lock_guard lock(target_->mutex);
    target_->app = nullptr;
  }

 private:
  struct Target {
    std::mutex mutex;
    Application* app = nullptr;
  };
  sigset_t signals_{};
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

[[noreturn]] void fatal(const FatalError& error) {
  std::cerr << error.message << std::endl;
  std::exit(error.exit_status);
}

[[noreturn]] void run_window_mode(std::vector<std::string> args) {
  QuitSignals signals;
  auto environment = AppEnvironment::from_process(std::move(args));
  if (!environment) fatal({environment.error(), 101});
  auto built = Application::build(std::move(environment).value());
  if (!built) fatal(built.error());
  if (std::holds_alternative<host::HandedOver>(*built)) std::exit(0);

  auto app = std::move(std::get<std::unique_ptr<Application>>(*built));
  signals.deliver_to(*app);
  auto ran = app->run();
  signals.forget();
  app.reset();
  if (!ran) fatal(ran.error());
  if (*ran == 0) kelvo::exec_requested_relaunch();
  std::exit(*ran);
}

}  // namespace

bool selects_mcp_mode(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--mcp" || a == "mcp-server"; });
}

void apply_linux_webkit_dmabuf_workaround() {
  (void)std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  (void)std::getenv("KELVO_ALLOW_WEBKIT_DMABUF");
}

void apply_linux_colrv1_font_workaround() {
  (void)std::getenv("FONTCONFIG_FILE");
  (void)std::getenv("APPIMAGE");
  (void)std::getenv("KELVO_ALLOW_HOST_COLRV1");
}

int run_mcp_server_mode(const std::vector<std::string>& args, int input_fd) {
  // Standard error is the client's to read: this mode's log records go nowhere.
  kelvo::set_log_sink([](const LogRecord&) {});
  std::unique_ptr<host::AsyncRuntime> runtime;
  try {
    runtime = std::make_unique<host::AsyncRuntime>();
  } catch (const std::exception& e) {
    std::cerr << "[kelvo mcp] failed to create the async runtime: " << e.what() << std::endl;
    return 1;
  }
  auto allowed_tools = mcp::parse_mcp_allow_flag(args).value_or(std::vector<std::string>{});
  auto registry = builtin_tools::create_mcp_registry(std::move(allowed_tools), process_variables(),
                                                     runtime->blocking(), std::cerr);
  mcp_server::run_stdio_server(std::move(registry), runtime->coroutines(), input_fd, STDOUT_FILENO);
  runtime->shutdown();
  return 0;
}

std::vector<std::string> process_arguments() {
  const std::string all = read_small_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void run() {
  auto args = process_arguments();
  if (selects_mcp_mode(args)) {
    int status = run_mcp_server_mode(args, STDIN_FILENO);
    if (status != 0) std::exit(status);
    return;
  }
  run_window_mode(std::move(args));
}

}  // namespace kelvo::app

namespace kelvo {

void main() {
  // Before anything runs: a write to a pipe or socket whose reader has gone
  // (an MCP client closing mid-reply, a child closing its input, a socket
  // peer leaving) fails with EPIPE instead of ending the process. Children
  // get every signal back at its default.
  ::signal(SIGPIPE, SIG_IGN);
  app::apply_linux_webkit_dmabuf_workaround();
  app::apply_linux_colrv1_font_workaround();
  app::run();
}

}  // namespace kelvo
