// The round trip of one command: from the call to its reply, in process (as
// a web view's call arrives) and over the IPC socket (as kelvo-ipc calls).
// The application runs its event loop on a thread of its own, as in kelvo.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "bench_app.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/command.h"
#include "kelvo/ipc/router.h"

namespace {

constexpr const char* kSyncCommand = "get_system_locale";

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

// The cost of the router and the thread hand-offs without any command's own
// work: a null answer under a made-up name of that mode.
std::string register_no_op_command(kelvo::app::Application& app, kelvo::ipc::CommandMode mode) {
  std::string name = std::string("bench_no_op_") + std::string(kelvo::ipc::to_string(mode));
  app.router().add(
      {name, mode, [](kelvo::ipc::Call&) -> kelvo::ipc::CommandResult { return nullptr; }});
  return name;
}

// One application for the whole run, with the two no-op commands.
struct IpcBench {
  std::string no_op_sync_command;
  std::string async_command;
  const std::shared_ptr<const kelvo::Json> args =
      std::make_shared<const kelvo::Json>(kelvo::Json::object());
  kelvo::bench::BenchApp app{
      "kelvo-ipc-bench", [this](kelvo::app::Application& built) {
        no_op_sync_command = register_no_op_command(built, kelvo::ipc::CommandMode::Sync);
        async_command = register_no_op_command(built, kelvo::ipc::CommandMode::Async);
      }};

  void invoke(const std::string& command) { (void)app.invoke(command, args); }
};

IpcBench& bench_app() {
  static IpcBench bench;
  return bench;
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
  for (auto _ : state) app.invoke(app.no_op_sync_command);
}
BENCHMARK(InProcessNoOpSync)->UseRealTime();

void InProcessAsync(benchmark::State& state) {
  auto& app = bench_app();
  for (auto _ : state) app.invoke(app.async_command);
}
BENCHMARK(InProcessAsync)->UseRealTime();

// The router's own dispatch of a sync command when the request is delivered
// on the main thread, as a web view delivers a page's call: no thread hop,
// only the lookup, the handler and the reply.
void RouterDispatchOnMainThread(benchmark::State& state) {
  auto& app = bench_app();
  app.app.on_main_thread([&] {
    bool ok = false;
    const kelvo::host::IpcReplySink sink = [&ok](kelvo::host::IpcReply reply) { ok = reply.ok; };
    for (auto _ : state) {
      ok = false;
      if (!app.app.app().router().handle({"main", app.app.page_url(), kSyncCommand, app.args},
                                         sink) ||
          !ok)
        std::abort();
    }
  });
}
BENCHMARK(RouterDispatchOnMainThread)->UseRealTime();

void OverSocket(benchmark::State& state, bool async) {
  auto& app = bench_app();
  auto client = kelvo::host::IpcSocketClient::connect(app.app.socket_path());
  if (!client) std::abort();
  const std::string command = async ? app.async_command : kSyncCommand;
  const auto args = kelvo::Json::object();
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
