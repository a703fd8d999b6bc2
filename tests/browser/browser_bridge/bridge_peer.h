/*
 * Gives bridge tests a live server and the means to drive it from both ends. SetUp starts the
 * server on the fixture's BridgeState and notes its port; node() and curl() then connect to that
 * port as child processes, while send() issues requests from inside through the same state. Events
 * the bridge reports are collected under a mutex, and tests read them as copies. Peers act at
 * their own pace, so a test waits for their effects with eventually() instead of a fixed sleep.
 */
#pragma once
// A running bridge server on fakes (an in-memory secret backend, the real
// timers) and the fake companion of tests/browser/peers, run by Node.js, and
// curl, as its independent peers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/browser_bridge/bridge_state.h"
#include "kelvo/browser_bridge/server.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process.h"
#include "secret_backends.h"

namespace kelvo::browser_bridge::testing {

inline std::filesystem::path peers_dir() {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/browser/peers";
}

// A range of 20 ports of this test process's own, so parallel runs do not
// meet, below the kernel's ephemeral ports (32768 up), which outgoing
// connections of any program may hold.
inline PortRange own_ports(unsigned block = 0) {
  // For process 1234 and block 0, 1234 * 7 % 600 = 238, so the range is 24760 to 24779. The
  // highest possible port is 20000 + 599 * 20 + 19 = 31999. The factor 7 leaves blocks 0 to 6 free
  // of the next process number's ranges.
  const auto first = static_cast<std::uint16_t>(20000 + ((::getpid() * 7 + block) % 600) * 20);
  return PortRange{first, static_cast<std::uint16_t>(first + 19)};
}

// The condition is tested before the clock, so it runs at least once and a result that arrives
// during the last sleep still counts.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(peers_dir() / "node_modules")) {
      const std::string missing =
          (peers_dir() / "node_modules").string() + " is missing (run scripts/setup)";
      const char* ci = std::getenv("CI");
      // On CI a skipped test would hide a broken setup, so it fails there. Either way SetUp
      // returns with server still null, which TearDown accepts.
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    auto started = BridgeServer::start(state, {own_ports(), "1.2.3"});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    port = std::to_string(server->port());
  }

  void TearDown() override { server.reset(); }

  // The same server with a bucket that refills once an hour, so that counts
  // of attempts do not depend on how fast the peers start.
  void restart_with_slow_refill() {
    // The old server goes first, because the new one picks from the same port range. The limiter
    // is replaced in a copy, so `state` keeps its own. The port may differ afterwards, so it is
    // read again; peers started earlier still hold the old one.
    server.reset();
    auto slow = state;
    slow.rate_limiter = std::make_shared<ConnectionRateLimiter>(5.0, 1.0 / 3600, 1024);
    auto started = BridgeServer::start(slow, {own_ports(), "1.2.3"});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    port = std::to_string(server->port());
  }

  // node companion.mjs <scenario> <port> <the rest>
  kelvo::Json node(std::vector<std::string> arguments) {
    // The scenario is required: at(0) throws on an empty list.
    std::vector<std::string> argv{(peers_dir() / "companion.mjs").string(), arguments.at(0), port};
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    auto spec = platform::ProcessSpec::of("node", std::move(argv));
    spec.deadline = std::chrono::minutes(1);
    const auto run = platform::run(spec);
    if (!run || run->exit_code != 0) {
      // Records the failure without ending the test, since this function must return a value;
      // callers get null and should check for it.
      ADD_FAILURE() << "companion.mjs failed: " << (run ? run->stderr_text : "not started");
      return nullptr;
    }
    return kelvo::Json::parse(run->stdout_text);
  }

  // The arguments are copied into the task, but the fixture is used through `this`. The future's
  // destructor waits for the task, so keep the future in a variable or the call will not overlap
  // with anything.
  std::future<kelvo::Json> node_async(std::vector<std::string> arguments) {
    return std::async(std::launch::async, [this, arguments] { return node(arguments); });
  }

  // The status and body curl gets for `arguments` after the URL's path.
  std::pair<int, std::string> curl(const std::string& path,
                                   std::vector<std::string> arguments = {}) {
    // curl writes the body, then a newline and the status. Splitting at the last newline keeps
    // newlines inside the body: "a\nb\n200" gives 200 and "a\nb". The exit code is not checked;
    // without an HTTP response curl prints 000, which becomes status 0.
    arguments.insert(arguments.begin(),
                     {"-s", "-o", "-", "-w", "\n%{http_code}", "http://127.0.0.1:" + port + path});
    auto spec = platform::ProcessSpec::of("curl", std::move(arguments));
    spec.deadline = std::chrono::seconds(30);
    const auto run = platform::run(spec);
    if (!run) return {0, ""};
    const auto& out = run->stdout_text;
    const auto newline = out.rfind('\n');
    return {std::stoi(out.substr(newline + 1)), out.substr(0, newline)};
  }

  Outcome send(const BrowserKey& key, std::string method, kelvo::Json params,
               std::chrono::nanoseconds timeout = std::chrono::seconds(5)) {
    // The coroutine runs on a private io_context with its own thread while the test blocks on the
    // future. The guard keeps run() from returning while the coroutine waits for something outside
    // this context. The thread must be joined before io and runner are destroyed.
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    auto task = state.companions->send_req(key, std::move(method), std::move(params), timeout);
    auto answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    std::thread runner([&io] { io.run(); });
    auto outcome = answer.get();
    guard.reset();
    io.stop();
    runner.join();
    return outcome;
  }

  std::vector<std::pair<std::string, kelvo::Json>> window_events() {
    std::lock_guard lock(events_mutex);
    return events;
  }

  bool saw_event(std::string_view name) {
    for (const auto& [event, payload] : window_events())
      if (event == name) return true;
    return false;
  }

  // Members are destroyed in reverse order, so the server goes before the state, and the state
  // before the store, timers and runtime it was built on. events_mutex and events stand before
  // state because its callback uses both. Keep this order when adding a member.
  host::AsyncRuntime runtime;
  host::SystemTimerService timers{runtime};
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  std::shared_ptr<KeyringTokenStore> store = std::make_shared<KeyringTokenStore>(backend);
  std::mutex events_mutex;
  std::vector<std::pair<std::string, kelvo::Json>> events;
  BridgeState state =
      make_bridge_state(store, timers, [this](std::string_view name, const kelvo::Json& payload) {
        std::lock_guard lock(events_mutex);
        events.emplace_back(std::string(name), payload);
      });
  std::unique_ptr<BridgeServer> server;
  std::string port;
};

}  // namespace kelvo::browser_bridge::testing
