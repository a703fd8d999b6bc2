// The real binaries, as a user runs them.

#include <signal.h>

#include <fstream>

#include "kelvo/base/utf8.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Gives each test a home of its own with a windowed kelvo already running on it. A test that
// leaves kelvo_ set also checks, through TearDown, that SIGTERM ends kelvo with exit code 0. A
// test that ends the process itself has to reset kelvo_, or TearDown would signal and wait for it
// a second time.
class RunningKelvo : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo_ = home_.start_kelvo();
    ASSERT_TRUE(home_.wait_for_socket()) << kelvo_->wait(1s).err;
  }
  void TearDown() override {
    if (kelvo_) {
      kelvo_->signal(SIGTERM);
      auto finished = kelvo_->wait();
      EXPECT_EQ(finished.exit_code, 0) << finished.err;
    }
  }

  // Declared before kelvo_ and therefore destroyed after it, so the home outlives the child that
  // works in it.
  KelvoHome home_;
  std::unique_ptr<Child> kelvo_;
};

TEST_F(RunningKelvo, KelvoIpcPrintsTheReplyAndFailsOnAnErrorReply) {
  auto locale = home_.run("kelvo-ipc", {"get_system_locale"});
  EXPECT_EQ(locale.exit_code, 0) << locale.err;
  auto value = json::parse(locale.out);
  EXPECT_TRUE(value.contains("language")) << locale.out;

  // The last argument carries the command's arguments as JSON. The candidates run from the exact
  // locale to the bare language: "pt-BR" gives "pt-BR", then "pt".
  auto candidates = home_.run(
      "kelvo-ipc", {"--window", "settings", "get_locale_candidates", R"({"locale":"pt-BR"})"});
  EXPECT_EQ(candidates.exit_code, 0) << candidates.err;
  EXPECT_EQ(json::parse(candidates.out), json({"pt-BR", "pt"}));

  // An error reply still goes to stdout as JSON, here a plain string, and only the exit code 1
  // tells it from a success.
  auto unknown = home_.run("kelvo-ipc", {"no_such_command"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(json::parse(unknown.out), "Command no_such_command not found");

  // The command exists but lacks its "locale". That is an error reply from kelvo, hence 1, while 2
  // is kept for a kelvo-ipc call that names no command at all.
  auto missing = home_.run("kelvo-ipc", {"get_locale_candidates"});
  EXPECT_EQ(missing.exit_code, 1);

  auto usage = home_.run("kelvo-ipc", {});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

TEST_F(RunningKelvo, SecondLaunchHandsOverItsLinkToTheFollowersAndExits) {
  auto follower = home_.spawn("kelvo-ipc", {"--follow", "--window", "hud"});
  // The follower subscribes at its own pace: launch until its first link shows. Other events
  // reach the windows too (log records, the start-up index fills being ready); they are
  // passed over.
  std::optional<json> link;
  // Each pass launches once and then reads until 200 ms go by without a line. The break leaves
  // only the inner loop; the test of link ends the outer one.
  for (int attempt = 0; attempt < 50 && !link; ++attempt) {
    auto second = home_.run("kelvo", {"kelvo://oauth/callback?code=7"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(second.out.empty());
    while (auto line = follower->read_line(200ms)) {
      const json event = json::parse(*line);
      if (event.value("event", "") != "kelvo:deep-link") continue;
      link = event;
      break;
    }
  }
  ASSERT_TRUE(link);
  EXPECT_EQ(*link,
            json({{"event", "kelvo:deep-link"}, {"payload", "kelvo://oauth/callback?code=7"}}));
}

// Arguments are whatever bytes the shell passes: a Latin-1 file name, a broken link.
TEST_F(RunningKelvo, SecondLaunchWithAnyArgumentBytesHandsThemOverRepaired) {
  // The byte 0xE9 is an e with an acute accent in Latin-1, but in UTF-8 it opens a three-byte
  // sequence that never comes. The launch must neither fail nor complain about it.
  auto show = home_.run("kelvo", {"--show-on-start", "/tmp/caf\xe9"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_TRUE(show.err.empty()) << show.err;

  auto follower = home_.spawn("kelvo-ipc", {"--follow", "--window", "hud"});
  std::optional<std::string> line;
  // Any line will do here, even a log event, since it already proves the subscription. Sync links
  // from these launches may still be queued, which is why next_link skips them.
  for (int attempt = 0; attempt < 50 && !line; ++attempt) {
    ASSERT_EQ(home_.run("kelvo", {"kelvo://sync"}).exit_code, 0);
    line = follower->read_line(200ms);
  }
  ASSERT_TRUE(line) << "the follower never subscribed";
  // The next link handed over, past log events and the later sync launches.
  auto next_link = [&]() -> std::optional<json> {
    // The 10 s count for each line, not for the whole search, so passed-over events start the wait
    // afresh.
    while (auto event = follower->read_line(10s)) {
      const json parsed = json::parse(*event);
      if (parsed.value("event", "") == "kelvo:deep-link" &&
          parsed.value("payload", "") != "kelvo://sync") {
        return parsed["payload"];
      }
    }
    return std::nullopt;
  };

  std::string every_byte = "kelvo://x/";
  // Starts at 1 because a zero byte would end the argument. The counter is an int, as an unsigned
  // char could never reach 256.
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // Each pair is the argument and the link as delivered. FF and FE never occur in UTF-8 and give
  // one replacement each. In the third case ED A0 80 would be a surrogate, C0 AF an overlong slash
  // and the last 80 a stray continuation byte; none of the six bytes belongs to a valid sequence,
  // so six replacements arrive. The 64 KiB link is valid and must arrive whole. The last case ties
  // the hand-over to the result of utf8::lossy.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kelvo://x/\xff\xfe", "kelvo://x/" + r + r},
      {"kelvo://x/caf\xe9", "kelvo://x/caf" + r},
      {"kelvo://x/\xed\xa0\x80\xc0\xaf\x80", "kelvo://x/" + r + r + r + r + r + r},
      {"kelvo://x/" + std::string(64 * 1024, 'a'), "kelvo://x/" + std::string(64 * 1024, 'a')},
      {every_byte, utf8::lossy(every_byte)},
  };
  for (const auto& [argument, delivered] : cases) {
    // Cut to 40 bytes so that a failure in the 64 KiB case stays readable.
    SCOPED_TRACE(::testing::PrintToString(argument.substr(0, 40)));
    auto second = home_.run("kelvo", {argument});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(next_link(), json(delivered));
  }
}

TEST_F(RunningKelvo, MalformedLineGetsAnErrorAndTheConnectionGoesOn) {
  auto client = host::IpcSocketClient::connect(home_.socket());
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->send_line("{this is not json"));
  auto error_line = client->read_line(10s);
  ASSERT_TRUE(error_line) << error_line.error();
  auto error = json::parse(*error_line);
  EXPECT_EQ(error["ok"], false);
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("invalid request: "));

  // Sent over the same client, so a kelvo that had dropped the connection after the bad line would
  // fail here.
  auto reply = client->call("main", "get_system_locale", json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["ok"], true);
}

TEST_F(RunningKelvo, QuitBySignalRemovesTheRunMarker) {
  // The temporary stream closes at the end of the statement, so the marker is on disk before the
  // signal goes out.
  std::ofstream(home_.data_dir() / "running.marker") << "1";
  kelvo_->signal(SIGTERM);
  auto finished = kelvo_->wait();
  kelvo_.reset();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "running.marker"));
  EXPECT_FALSE(std::filesystem::exists(home_.socket()));
}

// From its start, not from its first child: a write to a reader that has
// gone fails with EPIPE instead of ending kelvo, in either mode.
TEST_F(RunningKelvo, IgnoresSigpipeFromItsStart) {
  // Linux shows a process's ignored signals as a bit mask in this file, so the disposition can be
  // read from outside the process.
  const auto status = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(status_ignores_signal(status(kelvo_->pid()), SIGPIPE));
  auto server = home_.spawn("kelvo", {"mcp-server"});
  server->write_input(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                      "\n");
  ASSERT_TRUE(server->read_line(30s));  // past its start
  EXPECT_TRUE(status_ignores_signal(status(server->pid()), SIGPIPE));
  // The end of its input is what ends this mode; no signal is sent.
  server->close_input();
  EXPECT_EQ(server->wait().exit_code, 0);
}

// The log file as it stands before kelvo starts: nearly full, with two older files.
class NearlyFullLog : public RunningKelvo {
 protected:
  // The files must be in place before the base SetUp starts kelvo. The log holds 1'999'990
  // characters and a newline, 1'999'991 bytes in all, so a record of ten bytes or more no longer
  // fits under 2'000'000.
  void SetUp() override {
    std::filesystem::create_directories(logs());
    std::ofstream(logs() / "kelvo_2020-01-01_00-00-00.log") << "oldest\n";
    std::ofstream(logs() / "kelvo_2020-01-02_00-00-00.log") << "older\n";
    std::ofstream(logs() / "kelvo.log") << std::string(1'999'990, 'x') << "\n";
    RunningKelvo::SetUp();
  }
  std::filesystem::path logs() const { return home_.data_dir() / "logs"; }
};

TEST_F(NearlyFullLog, RecordThatWouldPassTheLimitStartsANewFileAndKeepsTwoOlderOnes) {
  // An extension link that nothing routes yet is logged as a warning.
  auto second = home_.run("kelvo", {"kelvo://extensions/sample"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The running kelvo logs once it has handled the hand-over, a moment later.
  auto still_full = [&] {
    // During the rotation kelvo.log may be missing for a moment. The error code keeps file_size
    // from throwing, and a missing file counts as not yet rotated, so the loop polls on, for about
    // 10 s at most.
    std::error_code missing_mid_rotation;
    auto size = std::filesystem::file_size(logs() / "kelvo.log", missing_mid_rotation);
    return missing_mid_rotation || size > 1'000'000;
  };
  for (int i = 0; i < 1000 && still_full(); ++i) std::this_thread::sleep_for(10ms);
  kelvo_->signal(SIGTERM);
  ASSERT_EQ(kelvo_->wait().exit_code, 0);
  kelvo_.reset();

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(logs()))
    names.push_back(entry.path().filename());
  // Directory order is unspecified. Sorted, "kelvo.log" comes first because '.' is below '_', then
  // the 2020 file, then the file stamped during this run. The file of 2020-01-01 was the oldest
  // and has been deleted.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "kelvo.log");
  EXPECT_EQ(names[1], "kelvo_2020-01-02_00-00-00.log");
  EXPECT_EQ(std::filesystem::file_size(logs() / names[2]),
            2'000'000u - 9);  // the full file, moved aside
  std::ifstream current(logs() / "kelvo.log");
  std::string text((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[WARN] [Deeplink] Ignoring unroutable deep link: kelvo://extensions/sample"),
            std::string::npos)
      << text;
}

TEST(McpMode, AnswersEachLineAndExitsAtTheEndOfInput) {
  KelvoHome home;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  // Covers the flag, the subcommand with a separate option value, and an option joined by '='
  // ahead of the flag. Empty input must give empty output.
  const std::vector<Case> cases = {
      {{"--mcp"}, "", ""},
      {{"mcp-server", "--allow", "web_fetch"},
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"},
      {{"--allow=a", "--mcp"}, "", ""},
  };
  for (const auto& c : cases) {
    auto finished = home.run("kelvo", c.args, c.input);
    EXPECT_EQ(finished.exit_code, 0) << ::testing::PrintToString(c.args) << finished.err;
    EXPECT_EQ(finished.out, c.out) << ::testing::PrintToString(c.args);
  }
  // Protocol mode opens nothing of the window mode.
  EXPECT_FALSE(std::filesystem::exists(home.runtime_dir()));
}

TEST_F(RunningKelvo, McpSessionIsServedBesideTheWindowedKelvoWithoutHandOver) {
  auto finished =
      home_.run("kelvo", {"--mcp"}, "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\"}\n");
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  // A launch that hands over prints nothing, so this reply on its own stdout shows that the second
  // process served the session itself.
  EXPECT_EQ(finished.out, "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}\n");
  EXPECT_TRUE(kelvo_->running());
}

}  // namespace
}  // namespace kelvo::process_testing
