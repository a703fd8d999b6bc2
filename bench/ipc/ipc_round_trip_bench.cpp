// The round trip of one command: from the call to its reply, in process (as
// a web view's call arrives) and over the IPC socket (as kelvo-ipc calls).
// The application runs its event loop on a thread of its own, as in kelvo.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "kelvo/app/application.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/command.h"
#include "kelvo/ipc/router.h"
#include "kelvo/locale/preferred_languages.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/opener.h"

namespace {

constexpr const char* kSyncCommand = "get_system_locale";

class EnglishOnly final : public kelvo::locale::PreferredLanguages {
 public:
  std::vector<std::string> preferred_languages() const override { return {"en-US"}; }
};

// Counts finished calls; the one caller at a time waits for the count to move
// on as a page's promise waits: a futex wake, nothing the caller has to lock.
class Completions {
 public:
  std::uint32_t seen() const { return count_.load(std::memory_order_acquire); }
  void finish() {
    count_.fetch_add(1, std::memory_order_release);
    count_.notify_one();
  }
  void wait_past(std::uint32_t seen) const { count_.wait(seen, std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> count_{0};
};

// One application for the whole run, serving its socket in a temp dir.
class BenchApp {
 public:
  BenchApp() {
    std::string pattern = "/tmp/kelvo-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    kelvo::app::AppEnvironment env;
    env.paths = kelvo::host::app_paths_under(root_);
    env.args = {"kelvo-ipc-bench"};
    env.clock = std::make_shared<kelvo::SystemClock>();
    env.platform = {std::make_shared<kelvo::platform::FakeNotificationBackend>(),
                    std::make_shared<kelvo::platform::FakeClipboard>(),
                    std::make_shared<kelvo::platform::FakeAppPresence>(),
                    std::make_shared<kelvo::platform::FakeOpener>()};
    env.languages = std::make_shared<EnglishOnly>();
    env.key_store = std::make_shared<kelvo::platform::FakeKeyStore>();
    env.variables = {{"KELVO_RATES_FIAT_URL", "http://127.0.0.1:1"},
                     {"KELVO_RATES_CRYPTO_URL", "http://127.0.0.1:1"}};
    env.single_instance = false;
    env.install_log_sink = false;
    auto built = kelvo::app::Application::build(std::move(env));
    if (!built) std::abort();
    app_ = std::move(std::get<std::unique_ptr<kelvo::app::Application>>(*built));
    no_op_sync_command_ = register_no_op_command(kelvo::ipc::CommandMode::Sync);
    async_command_ = register_no_op_command(kelvo::ipc::CommandMode::Async);
    page_url_ = app_->context().frontend_url("index.html");
    loop_ = std::thread([this] { (void)app_->run(); });
    socket_path_ = app_->environment().paths.runtime_dir / kelvo::host::kIpcSocketFileName;
    while (!kelvo::host::IpcSocketClient::connect(socket_path_))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ~BenchApp() {
    app_->main_loop().post([this] { app_->exit(0); });
    loop_.join();
    app_.reset();
    std::filesystem::remove_all(root_);
  }

  // The cost of the router and the thread hand-offs without any command's own work: a null
  // answer under a made-up name of that mode.
  std::string register_no_op_command(kelvo::ipc::CommandMode mode) {
    std::string name = std::string("bench_no_op_") + std::string(kelvo::ipc::to_string(mode));
    app_->router().add(
        {name, mode, [](kelvo::ipc::Call&) -> kelvo::ipc::CommandResult { return nullptr; }});
    return name;
  }

  // One in-process call, waited for as a page's promise would be.
  void invoke(const std::string& command) {
    const auto seen = completions_.seen();
    app_->invoke({"main", page_url_, command, args_}, [this](kelvo::host::IpcReply reply) {
      last_reply_ok_.store(reply.ok, std::memory_order_relaxed);
      completions_.finish();
    });
    completions_.wait_past(seen);
    if (!last_reply_ok_.load(std::memory_order_relaxed)) std::abort();
  }

  // Runs `work` as one task of the main loop and waits for it.
  void on_main_thread(const std::function<void()>& work) {
    const auto seen = completions_.seen();
    app_->main_loop().post([this, &work] {
      work();
      completions_.finish();
    });
    completions_.wait_past(seen);
  }

  kelvo::ipc::Router& router() { return app_->router(); }
  const std::shared_ptr<const nlohmann::json>& args() const { return args_; }
  const std::string& page_url() const { return page_url_; }

  const std::string& no_op_sync_command() const { return no_op_sync_command_; }
  const std::string& async_command() const { return async_command_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<kelvo::app::Application> app_;
  std::thread loop_;
  std::string no_op_sync_command_;
  std::string async_command_;
  std::string page_url_;  // the embedded front end's page, as a web view reports it
  std::filesystem::path socket_path_;
  Completions completions_;
  std::atomic<bool> last_reply_ok_{false};
  std::shared_ptr<const nlohmann::json> args_ =
      std::make_shared<const nlohmann::json>(nlohmann::json::object());
};

BenchApp& bench_app() {
  static BenchApp app;
  return app;
}

// The floor under the in-process figures: an empty task posted to a main
// loop on another thread and waited for, with no application around it.
void MainLoopHandOff(benchmark::State& state) {
  kelvo::host::MainLoop loop;
  std::thread main_thread([&loop] { loop.run(); });
  Completions ran;
  for (auto _ : state) {
    const auto seen = ran.seen();
    loop.post([&ran] { ran.finish(); });
    ran.wait_past(seen);
  }
  // The loop has run a task, so it is running and quit() cannot be lost.
  loop.quit();
  main_thread.join();
}
BENCHMARK(MainLoopHandOff)->UseRealTime();

void InProcessSync(benchmark::State& state) {
  auto& app = bench_app();
  for (auto _ : state) app.invoke(kSyncCommand);
}
BENCHMARK(InProcessSync)->UseRealTime();

// The same without the command's own work: what the router and the hand-offs cost.
void InProcessNoOpSync(benchmark::State& state) {
  auto& app = bench_app();
  for (auto _ : state) app.invoke(app.no_op_sync_command());
}
BENCHMARK(InProcessNoOpSync)->UseRealTime();

void InProcessAsync(benchmark::State& state) {
  auto& app = bench_app();
  for (auto _ : state) app.invoke(app.async_command());
}
BENCHMARK(InProcessAsync)->UseRealTime();

// The router's own dispatch of a sync command when the request is delivered
// on the main thread, as a web view delivers a page's call: no thread hop,
// only the lookup, the handler and the reply.
void RouterDispatchOnMainThread(benchmark::State& state) {
  auto& app = bench_app();
  app.on_main_thread([&] {
    bool ok = false;
    const kelvo::host::IpcReplySink sink = [&ok](kelvo::host::IpcReply reply) { ok = reply.ok; };
    for (auto _ : state) {
      ok = false;
      if (!app.router().handle({"main", app.page_url(), kSyncCommand, app.args()}, sink) || !ok)
        std::abort();
    }
  });
}
BENCHMARK(RouterDispatchOnMainThread)->UseRealTime();

void OverSocket(benchmark::State& state, bool async) {
  auto& app = bench_app();
  auto client = kelvo::host::IpcSocketClient::connect(app.socket_path());
  if (!client) std::abort();
  const std::string command = async ? app.async_command() : kSyncCommand;
  const auto args = nlohmann::json::object();
  for (auto _ : state) {
    auto reply = client->call("main", command, args);
    if (!reply || !(*reply)["ok"].get<bool>()) std::abort();
  }
}

void SocketSync(benchmark::State& state) { OverSocket(state, false); }
BENCHMARK(SocketSync)->UseRealTime();

void SocketAsync(benchmark::State& state) { OverSocket(state, true); }
BENCHMARK(SocketAsync)->UseRealTime();

}  // namespace
