// Floods over the real socket: 100 MB of a child's output, and a run's
// output written line by line. A subscriber that keeps reading gets every
// byte in order, pauses and all; one that never reads is dropped after the
// server's stall limit, and the reader still gets the end.

#include <signal.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using host::IpcSocketClient;
using json = kelvo::Json;

// Lines of 1000 bytes with the line feed: 100 MB from a child, 20 MB
// written into a run one call at a time.
constexpr int kLines = 100'000;
constexpr int kRunLines = 20'000;
constexpr int kPad = 991;

std::string line_text(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d ", n);
  return number + std::string(kPad, static_cast<char>('a' + n % 26));
}

const std::string kPython = "/usr/bin/python3";
const std::string kFloodScript =
    "import sys\nout = sys.stdout.buffer\nfor n in range(" + std::to_string(kLines) +
    "):\n    out.write(b'%08d %s\\n' % (n, bytes([97 + n % 26]) * " + std::to_string(kPad) + "))\n";

// What a subscriber read: its lines checked in order against line_text, and
// the end event if it came.
struct Read {
  int lines = 0;
  std::string mismatch;
  std::optional<json> end;
  std::string failure;  // why reading stopped before the end
};

struct Flow {
  // The line an event carries, when it is one of the flood's.
  std::function<std::optional<std::string>(const json& event)> line_of;
  std::function<bool(const json& event)> is_end;
};

// Reads until the end event or a failed read; sleeps 2 s before line `pause_at`.
Read read_flood(IpcSocketClient& client, const Flow& flow, int pause_at = -1) {
  Read read;
  while (true) {
    auto text = client.read_line(60s);
    if (!text) {
      read.failure = text.error();
      return read;
    }
    const json event = json::parse(*text);
    if (flow.is_end(event)) {
      read.end = event;
      return read;
    }
    const auto line = flow.line_of(event);
    if (!line) continue;
    if (read.lines == pause_at) std::this_thread::sleep_for(2s);
    if (read.mismatch.empty() && *line != line_text(read.lines))
      read.mismatch = "line " + std::to_string(read.lines) + ": " + line->substr(0, 20);
    ++read.lines;
  }
}

bool payload_is(const json& event, const std::string& name, const std::string& key,
                const std::string& value) {
  return event.value("event", "") == name && event["payload"].value(key, "") == value;
}

class Flood : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo_ = home_.start_kelvo();
    ASSERT_TRUE(home_.wait_for_socket()) << kelvo_->wait(1s).err;
  }
  void TearDown() override {
    kelvo_->signal(SIGTERM);
    auto finished = kelvo_->wait();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
  }

  IpcSocketClient connect() {
    auto client = IpcSocketClient::connect(home_.socket());
    EXPECT_TRUE(client) << client.error();
    return std::move(client).value();
  }
  IpcSocketClient subscriber() {
    auto client = connect();
    auto subscribed = client.subscribe("main");
    EXPECT_TRUE(subscribed && (*subscribed)["ok"] == true);
    return client;
  }
  static bool ok(IpcSocketClient& client, const std::string& command, const json& args) {
    auto reply = client.call("main", command, args);
    EXPECT_TRUE(reply) << command << ": " << reply.error();
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << command << ": " << (reply ? reply->dump() : "");
    return reply && (*reply)["ok"] == true;
  }

  // The reader got all of it, and the subscriber that never read was let go
  // mid-flood: what waited for it ends where the server closed it.
  static void expect_delivered(const Read& read, IpcSocketClient& stalled, const Flow& flow,
                               int lines) {
    EXPECT_EQ(read.failure, "");
    EXPECT_EQ(read.mismatch, "");
    EXPECT_EQ(read.lines, lines);
    EXPECT_TRUE(read.end);
    const Read rest = read_flood(stalled, flow);
    EXPECT_FALSE(rest.end);
    EXPECT_EQ(rest.failure, "the connection was closed");
    EXPECT_EQ(rest.mismatch, "");
    EXPECT_LT(rest.lines, lines / 5);
  }

  KelvoHome home_;
  std::unique_ptr<Child> kelvo_;
};

TEST_F(Flood, AChildsOutputReachesAReaderThatPausesAndOneThatNeverReadsIsDropped) {
  auto control = connect();
  ASSERT_TRUE(
      ok(control, "shell_grant_trust", {{"extensionId", "kelvo"}, {"binaryPath", kPython}}));
  auto stalled = subscriber();
  auto reader = subscriber();
  const Flow flow{
      [](const json& event) -> std::optional<std::string> {
        if (!payload_is(event, "kelvo:shell:chunk", "spawnId", "flood")) return std::nullopt;
        return event["payload"]["data"].get<std::string>();
      },
      [](const json& event) { return payload_is(event, "kelvo:shell:done", "spawnId", "flood"); }};
  ASSERT_TRUE(ok(control, "shell_spawn",
                 {{"extensionId", "kelvo"},
                  {"spawnId", "flood"},
                  {"program", kPython},
                  {"args", {"-c", kFloodScript}}}));

  const Read read = read_flood(reader, flow, kLines / 2);
  expect_delivered(read, stalled, flow, kLines);
  ASSERT_TRUE(read.end);
  EXPECT_EQ((*read.end)["payload"]["exitCode"], 0);
}

// A writer that waits for each reply is held back while a reader is behind.
TEST_F(Flood, RunOutputReachesAReaderThatPausesAndOneThatNeverReadsIsDropped) {
  auto writer = connect();
  ASSERT_TRUE(ok(writer, "runs_start",
                 {{"id", "flood"}, {"kind", "custom"}, {"label", "flood"}, {"cancellable", true}}));
  auto stalled = subscriber();
  auto reader = subscriber();
  const Flow flow{[](const json& event) -> std::optional<std::string> {
                    if (!payload_is(event, "runs:output", "id", "flood")) return std::nullopt;
                    return event["payload"]["line"].get<std::string>();
                  },
                  [](const json& event) {
                    return payload_is(event, "runs:state-changed", "id", "flood") &&
                           event["payload"]["status"] == "succeeded";
                  }};
  std::thread writing([&] {
    for (int n = 0; n < kRunLines; ++n)
      if (!ok(writer, "runs_write", {{"id", "flood"}, {"line", line_text(n)}})) return;
    ok(writer, "runs_done", {{"id", "flood"}});
  });

  const Read read = read_flood(reader, flow, kRunLines / 2);
  writing.join();
  expect_delivered(read, stalled, flow, kRunLines);
}

}  // namespace
}  // namespace kelvo::process_testing
