// Abandoning a model turn wherever it waits: the wait ends at once, the
// connection closes (the fake sees it) or the agent's group dies, nothing
// more reaches the sink, and no descriptor or thread is left behind.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "chat_turn_harness.h"
#include "kelvo/ai/chat_turn.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/platform/process_reactor.h"
#include "loopback_server.h"
#include "temp_directory.h"
#include "tls_identity.h"

namespace kelvo::ai {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::Framing;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::replay;
using kelvo::testing::Reply;
using Clock = std::chrono::steady_clock;

std::size_t entries_in(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}
std::size_t open_descriptors() { return entries_in("/proc/self/fd"); }
std::size_t threads() { return entries_in("/proc/self/task"); }

ChatTurnInputs openai_turn() {
  ChatTurnInputs inputs;
  inputs.provider_id = "openai";
  inputs.api_key = SecretString("sk-test-MARKER-4711");
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = "hello";
  inputs.messages = {message};
  inputs.params.model_id = "gpt-4o";
  return inputs;
}

ChatTransport transport_for(const LoopbackServer& server) {
  ChatTransport transport;
  transport.services.openai_base_url = server.url("/v1");
  return transport;
}

const std::string kTokenLine = "data: {\"choices\":[{\"delta\":{\"content\":\"t\"}}]}\n\n";

struct Wait {
  const char* what;
  bool tls;
  bool mute;                   // the server never speaks: the TLS handshake waits
  Reply reply;                 // what the server sends before the turn waits
  std::size_t payloads_first;  // payloads to see before cancelling
};

TEST(ChatTurnCancelTest, ACancelledWaitEndsAtOnceAndClosesTheConnection) {
  Reply chunk_wait = replay(200, "", {{{}, kTokenLine}});
  chunk_wait.pieces.pop_back();
  chunk_wait.stall = true;
  Reply error_body_wait = {
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nbroken", true};
  const Wait waits[] = {
      {"TLS handshake", true, true, {}, 0},
      {"reply head", false, false, {.stall = true}, 0},
      {"reply head over TLS", true, false, {.stall = true}, 0},
      {"next chunk", false, false, chunk_wait, 1},
      {"next chunk over TLS", true, false, chunk_wait, 1},
      {"error body", false, false, error_body_wait, 0},
  };
  const auto identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  kelvo::testing::ChatTurnHarness turns;
  // Warm: what TLS and the runtime open once and keep exists before counting.
  for (const bool tls : {false, true}) {
    LoopbackServer server({.tls = tls ? std::optional(identity) : std::nullopt});
    server.answer({http_response(200, "")});
    auto transport = transport_for(server);
    transport.trust_anchor_pem = identity.certificate_pem;
    ASSERT_TRUE(turns.start(transport, openai_turn()).wait());
  }
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.what);
    const std::size_t descriptors = open_descriptors();
    {
      LoopbackServer server(
          {.tls = wait.tls ? std::optional(identity) : std::nullopt, .mute = wait.mute});
      server.answer(wait.reply);
      auto transport = transport_for(server);
      transport.trust_anchor_pem = identity.certificate_pem;

      const auto turn = turns.start(transport, openai_turn());
      server.wait_for_connections(1);
      if (!wait.mute) server.wait_for(1);
      turns.wait_for_payloads(turn.number, wait.payloads_first);
      const auto cancelled_at = Clock::now();
      turn.cancel();
      const auto result = turn.wait();
      const auto closed_at = server.wait_for_client_closes(1).at(0);

      EXPECT_LT(closed_at - cancelled_at, 50ms);
      ASSERT_FALSE(result);
      EXPECT_EQ(turns.payload_count(turn.number), wait.payloads_first)
          << "nothing after the cancel";
    }
    // The server gone too, every descriptor of the turn and of its fake is closed.
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

// A listener on 127.0.0.1 that never accepts, its queue filled: the kernel
// drops every further SYN, so a connect to it stays pending.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    // A backlog of 0 still queues one connection; this one takes the place.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), length), 0);
  }
  ~UnansweredListener() {
    ::close(filler_);
    ::close(listener_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // True once a connection to the port waits for its SYN to be answered.
  bool connect_pending() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "02" && remote.ends_with(":" + hex_port())) return true;  // SYN_SENT
    }
    return false;
  }

 private:
  std::string hex_port() const {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", port_);
    return text;
  }

  int listener_ = -1;
  int filler_ = -1;
  unsigned port_ = 0;
};

TEST(ChatTurnCancelTest, ACancelledConnectEndsAtOnce) {
  kelvo::testing::ChatTurnHarness turns;
  {
    LoopbackServer server;
    server.answer({http_response(200, "")});
    ASSERT_TRUE(turns.start(transport_for(server), openai_turn()).wait());
  }
  const std::size_t descriptors = open_descriptors();
  {
    UnansweredListener listener;
    ChatTransport transport;
    transport.services.openai_base_url = listener.url("/v1");
    const auto turn = turns.start(transport, openai_turn());
    // The connect's SYN is in flight: a pending connect has no other sign.
    const auto deadline = Clock::now() + 10s;
    while (!listener.connect_pending() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(listener.connect_pending());
    const auto cancelled_at = Clock::now();
    turn.cancel();
    EXPECT_FALSE(turn.wait());
    EXPECT_LT(Clock::now() - cancelled_at, 50ms);
    EXPECT_EQ(turns.payload_count(turn.number), 0U);
    EXPECT_FALSE(listener.connect_pending()) << "the socket was not closed";
  }
  EXPECT_EQ(open_descriptors(), descriptors);
}

// A name lookup the test holds until it lets it go, with what it was asked.
class HeldLookup {
 public:
  platform::HttpLookup lookup() {
    return [this](const std::string& host, const std::string&,
                  std::function<void(std::vector<std::string>)> found) {
      const std::lock_guard lock(mutex_);
      host_ = host;
      found_ = std::move(found);
      asked_.notify_all();
    };
  }
  // The host asked for, once the lookup was started.
  std::string wait_until_asked() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(asked_.wait_for(lock, 10s, [&] { return bool(found_); }));
    return host_;
  }
  void answer(std::vector<std::string> addresses) {
    std::function<void(std::vector<std::string>)> found;
    {
      const std::lock_guard lock(mutex_);
      found = std::exchange(found_, nullptr);
    }
    found(std::move(addresses));
  }

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
  std::string host_;
  std::function<void(std::vector<std::string>)> found_;
};

TEST(ChatTurnCancelTest, ACancelledNameLookupEndsAtOnce) {
  kelvo::testing::ChatTurnHarness turns;
  LoopbackServer server;
  server.answer({replay(200, "", {{{}, kTokenLine}})});
  const std::string base = "http://model-host.test:" + std::to_string(server.port()) + "/v1";
  {
    // Let go, the lookup's addresses are the ones connected to.
    HeldLookup held;
    ChatTransport transport;
    transport.services.openai_base_url = base;
    transport.lookup = held.lookup();
    const auto turn = turns.start(transport, openai_turn());
    EXPECT_EQ(held.wait_until_asked(), "model-host.test");
    held.answer({"127.0.0.1"});
    EXPECT_TRUE(turn.wait());
    EXPECT_EQ(turns.payloads(turn.number),
              (kelvo::testing::ChatPayloads{ai_types::chat_event::Token{"t"},
                                            ai_types::chat_event::Done{}}));
  }
  const std::size_t descriptors = open_descriptors();
  HeldLookup held;
  ChatTransport transport;
  transport.services.openai_base_url = base;
  transport.lookup = held.lookup();
  const auto turn = turns.start(transport, openai_turn());
  held.wait_until_asked();
  const auto cancelled_at = Clock::now();
  turn.cancel();
  EXPECT_FALSE(turn.wait());
  EXPECT_LT(Clock::now() - cancelled_at, 50ms);
  EXPECT_EQ(turns.payload_count(turn.number), 0U);
  // No more than before: the server may close its side of the first turn's
  // connection meanwhile, and a leak would show as one more.
  EXPECT_LE(open_descriptors(), descriptors);
  // The lookup's late answer finds the turn gone and is dropped.
  held.answer({"127.0.0.1"});
  EXPECT_EQ(server.connections(), 1U);
}

TEST(ChatTurnCancelTest, ACancelledCommandLineTurnKillsTheAgentsGroup) {
  kelvo::testing::TempDir dir;
  const auto agent = dir / "agent";
  std::ofstream(agent) << "#!/bin/bash\nsleep 1000 &\necho $! > sleeper.pid\necho started\nwait\n";
  ::chmod(agent.c_str(), 0755);
  std::filesystem::create_directories(dir / "cli-workspace");

  kelvo::testing::ChatTurnHarness turns;
  ChatTransport transport;
  transport.reactor = std::make_shared<platform::ProcessReactor>();
  transport.blocking = &turns.runtime().blocking();
  ChatTurnInputs inputs = openai_turn();
  inputs.provider_id = "my-agent";
  inputs.config.provider_type = "fakeagent";
  inputs.config.connection_mode = "cli";
  inputs.config.cli_binary_path = agent.string();
  inputs.workspace_dir = dir / "cli-workspace";

  const auto turn = turns.start(transport, std::move(inputs));
  turns.wait_for_payloads(turn.number, 1);
  std::ifstream pid_file(dir / "cli-workspace" / "sleeper.pid");
  pid_t sleeper = 0;
  pid_file >> sleeper;
  ASSERT_GT(sleeper, 0);
  turn.cancel();
  EXPECT_FALSE(turn.wait());
  EXPECT_EQ(turns.payloads(turn.number),
            (kelvo::testing::ChatPayloads{ai_types::chat_event::Token{"started\n"}}));
  // The group was killed: the sleeper goes (its reaping is its parent's).
  const auto deadline = Clock::now() + 10s;
  bool gone = false;
  while (!gone && Clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    gone = !stat || state == "Z";
    if (!gone) std::this_thread::sleep_for(5ms);  // a process's end has no event to wait on
  }
  EXPECT_TRUE(gone);
}

TEST(ChatTurnCancelTest, AThousandCancelsLeaveNoDescriptorOrThread) {
  constexpr std::size_t kWorkers = 2;
  kelvo::testing::ChatTurnHarness turns(kWorkers);
  // Warm: the runtime's threads, and each worker's resolver thread, exist
  // before counting. Turns under way at once go to different workers.
  {
    LoopbackServer server;
    server.answer({.stall = true});
    const auto transport = transport_for(server);
    std::vector<kelvo::testing::StartedTurn> warming;
    for (std::size_t i = 1; i <= kWorkers; ++i) {
      warming.push_back(turns.start(transport, openai_turn()));
      server.wait_for(i);
    }
    for (auto& turn : warming) {
      turn.cancel();
      ASSERT_FALSE(turn.wait());
    }
    server.wait_for_client_closes(kWorkers);
  }
  const std::size_t descriptors = open_descriptors();
  const std::size_t thread_count = threads();
  {
    LoopbackServer server;
    server.answer({.stall = true});
    const auto transport = transport_for(server);
    constexpr std::size_t kTurns = 1000;
    for (std::size_t i = 1; i <= kTurns; ++i) {
      const auto turn = turns.start(transport, openai_turn());
      server.wait_for(i);
      turn.cancel();
      ASSERT_FALSE(turn.wait());
    }
    server.wait_for_client_closes(kTurns);
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(threads(), thread_count);
}

}  // namespace
}  // namespace kelvo::ai
