// The codex flows against a python3 app server (fake_codex.py) run as a
// real child on the reactor: the turn with the server's own requests, the
// failures with and without an event, the model list, the account probe,
// the time limits, and the child's whole group gone when its owner lets go.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "file_text.h"
#include "kelvo/base/json_text.h"
#include "kelvo/codex_client/codex_client.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/platform/process_reactor.h"
#include "temp_directory.h"

namespace kelvo::codex_client {
namespace {

using kelvo::testing::TempDir;
using Payloads = std::vector<ai_types::ChatStreamEventPayload>;
using namespace std::chrono_literals;

// Drives the CodexClient flows from end to end, with a scripted child in place of the real server.
// A test picks the scenario through the environment before the child is spawned, runs the flow on
// the runtime while its own thread waits, and compares the events and the error that come back.
// The child notes how it was launched and which lines it read in a record file, and the tests read
// that file to see what the client really sent. The second fixture adds checks on the child's
// process group once a flow has been stopped.
ai_types::ChatStreamEventPayload token(std::string text) {
  return ai_types::chat_event::Token{std::move(text)};
}
ai_types::ChatStreamEventPayload error_event(std::string text) {
  return ai_types::chat_event::Error{std::move(text)};
}
const ai_types::ChatStreamEventPayload kDone = ai_types::chat_event::Done{};

// Carries a coroutine's result over to a thread that waits on the future. The promise is shared,
// so it still exists for a late result when the waiting side has given up. If the task throws, no
// value is set.
template <class T>
boost::asio::awaitable<void> deliver_to(boost::asio::awaitable<T> task,
                                        std::shared_ptr<std::promise<T>> done) {
  T value = co_await std::move(task);
  done->set_value(std::move(value));
}

// What a turn delivered to its sink, and the message of the error it returned, or nullopt when it
// succeeded. The two are kept apart because a turn can fail without sending an event.
struct TurnOutcome {
  Payloads events;
  std::optional<std::string> failure;
};

// Signal 0 delivers nothing and only asks whether the target exists; the negative id addresses the
// whole group. ESRCH is the answer wanted, since any other error, such as EPERM, would mean that a
// process is still there. The id must be above 1: 0 would ask about the caller's own group, and -1
// is not a group at all.
bool group_is_gone(pid_t group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }

// Any process, zombie or not, still in the group.
bool group_in_proc(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Entries of /proc that are not processes have no such file to read, and a process may end
    // during the walk; both are skipped.
    if (!std::getline(stat, text)) continue;
    // The command name stands in parentheses and may itself hold spaces and ")", so the fields are
    // counted from the last one. For "42 (a) b) S 1 42" the rest is "S 1 42", which gives group
    // 42.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    pid_t pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group) return true;
  }
  return false;
}

// Sets up a user's home with a login, a workspace and a record file under one temporary directory,
// and holds the runtime and reactor that the flows run on. The environment variables are set for
// the whole test process, and the child gets them from there.
class CodexAppServerTest : public ::testing::Test {
 protected:
  // The login must exist because a turn without one is refused before any server runs. HOME points
  // to the temporary user and CODEX_HOME is unset, so the developer's own settings do not reach
  // the tests.
  void SetUp() override {
    std::filesystem::create_directories(user_ / ".codex");
    std::ofstream(login_) << R"({"token":"x"})";
    std::filesystem::create_directories(workspace_);
    ::setenv("HOME", user_.c_str(), 1);
    ::unsetenv("CODEX_HOME");
    ::setenv("FAKE_CODEX_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_CODEX_RECORD");
    ::unsetenv("FAKE_CODEX_SCENARIO");
  }

  // Runs a flow on the runtime and blocks the test's thread until its value is there. After 60
  // seconds it throws, so a flow that never ends fails the test instead of hanging it.
  template <class T>
  T await(boost::asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    runtime_.coroutines().spawn(deliver_to<T>(std::move(task), done));
    if (result.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no end");
    return result.get();
  }

  // Must be called before the child is spawned, as a running child does not see later changes to
  // this environment.
  static void play(const char* scenario) { ::setenv("FAKE_CODEX_SCENARIO", scenario, 1); }

  // The space in " high" is deliberate input: the turn test expects it unchanged in the "effort"
  // sent to the server.
  CodexTurnRequest request(std::vector<std::string> tools = {"calculator"}) {
    return {KELVO_FAKE_CODEX, "the prompt", "gpt-x", " high", std::move(tools), workspace_, home_};
  }

  ai_types::ChatEventSink sink() {
    return [this](ai_types::ChatStreamEventPayload payload) {
      // The flow runs on the runtime while the test has its own thread, so access to events_ goes
      // through this lock.
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(payload));
    };
  }

  TurnOutcome turn(CodexTurnRequest turn_request) {
    auto result = await(CodexClient::stream_turn(reactor_, std::move(turn_request), sink()));
    std::lock_guard lock(mutex_);
    // Takes the events out and leaves the list empty, so that a test can run several turns without
    // seeing earlier events again.
    return {std::exchange(events_, {}),
            result ? std::nullopt : std::optional(result.error().message())};
  }

  // What the fake noted, one JSON value per entry.
  std::vector<kelvo::Json> record() const {
    // A record that does not exist gives an empty list rather than an error, which lets a test
    // poll before the child has written anything.
    std::vector<kelvo::Json> entries;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) entries.push_back(kelvo::Json::parse(line));
    return entries;
  }
  // Keeps the entries for lines the server read, in order, and leaves out its notes about itself
  // such as the start entry.
  std::vector<kelvo::Json> lines_read() const {
    std::vector<kelvo::Json> read;
    for (const auto& entry : record())
      if (entry.contains("read")) read.push_back(entry["read"]);
    return read;
  }
  // The launch is the first thing noted. at(0) throws when the record is empty, so a server that
  // never started fails the test here.
  kelvo::Json start_entry() const { return record().at(0); }

  // Waits until the reactor has reaped every child it watched.
  void await_reaped() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (reactor_->watched() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    // An ASSERT in a helper ends the helper alone; the calling test goes on with its next line.
    ASSERT_EQ(reactor_->watched(), 0U);
  }

  // Must stay the first member: the paths below are built from it in order of declaration. It is
  // also destroyed last, after the reactor and the runtime.
  TempDir root_;
  std::filesystem::path user_ = root_.path() / "user";
  std::filesystem::path login_ = user_ / ".codex" / "auth.json";
  std::filesystem::path workspace_ = root_.path() / "data" / "cli-workspace";
  std::filesystem::path home_ = root_.path() / "data" / "codex-home";
  std::filesystem::path record_ = root_.path() / "record.jsonl";
  host::AsyncRuntime runtime_;
  std::shared_ptr<platform::ProcessReactor> reactor_ = std::make_shared<platform::ProcessReactor>();
  host::SystemTimerService timers_{runtime_};
  std::mutex mutex_;
  Payloads events_;
};

TEST_F(CodexAppServerTest, ATurnStreamsTheAnswerAndAnswersTheServersRequests) {
  play("turn");
  const TurnOutcome outcome = turn(request());
  // Reasoning, a value over two lines and a number delta are not the answer;
  // nothing after "turn/completed" is read.
  EXPECT_EQ(outcome.events, (Payloads{token("Hel"), token("lo"), kDone}));
  EXPECT_EQ(outcome.failure, std::nullopt);

  const kelvo::Json started = start_entry();
  // The recorded arguments are compared with the client's own builder, so this shows that they
  // reach the child unchanged, not that the list itself is right.
  EXPECT_EQ(started["argv"].get<std::vector<std::string>>(),
            build_codex_args({"calculator"}, std::nullopt));
  EXPECT_EQ(started["cwd"], workspace_.string());
  EXPECT_EQ(started["codex_home"], home_.string());
  // The server gets a home of its own, and the login in it is a link to the user's file rather
  // than a copy.
  EXPECT_EQ(started["auth_link"], login_.string());

  const auto read = lines_read();
  // The five lines are the two of the handshake, the start of the thread, the reply to the
  // server's early request, and the start of the turn. Their order matters: the reply must go out
  // before the thread is known.
  ASSERT_EQ(read.size(), 5U);
  EXPECT_EQ(dump_lossy(read[0]),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":)"
            R"({"experimentalApi":true},"clientInfo":{"name":"kelvo","title":"Kelvo Launcher",)"
            R"("version":"0.1.2"}}})");
  EXPECT_EQ(dump_lossy(read[1]), R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  // The path is pasted into the expected JSON as it is, so it must not hold characters that JSON
  // would escape.
  EXPECT_EQ(dump_lossy(read[2]),
            R"({"id":2,"jsonrpc":"2.0","method":"thread/start","params":{"approvalPolicy":)"
            R"("untrusted","cwd":")" +
                workspace_.string() +
                R"(","ephemeral":true,"model":"gpt-x","sandbox":"read-only"}})");
  // The request before the thread existed was answered, and recorded.
  EXPECT_EQ(dump_lossy(read[3]),
            R"({"id":"ask-1","jsonrpc":"2.0","result":{"decision":"decline"}})");
  // Only the integer id 2 gave the thread.
  EXPECT_EQ(dump_lossy(read[4]),
            R"({"id":3,"jsonrpc":"2.0","method":"turn/start","params":{"effort":" high",)"
            R"("input":[{"text":"the prompt","type":"text"}],"threadId":"thread-1"}})");
  await_reaped();
}

TEST_F(CodexAppServerTest, OnlyKelvosElicitationIsAcceptedAndOnlyWithTools) {
  play("elicitation");
  struct ElicitCase {
    std::vector<std::string> tools;
    const char* kelvo_action;
  };
  for (const auto& c : {ElicitCase{{"calculator"}, "accept"}, ElicitCase{{}, "decline"}}) {
    SCOPED_TRACE(c.kelvo_action);
    // Starts the record afresh, so that the start entry and the count of lines below belong to
    // this round.
    std::filesystem::remove(record_);
    EXPECT_EQ(turn(request(c.tools)).events, (Payloads{token("Hel"), token("lo"), kDone}));
    // One tool adds six arguments to the sixteen of a launch without tools.
    EXPECT_EQ(start_entry()["argv"].size(), c.tools.empty() ? 16U : 22U);
    const auto read = lines_read();
    ASSERT_EQ(read.size(), 7U);
    // Request 55 is the one whose answer depends on the tools: it is accepted when the turn has
    // some and declined when it has none. Request 56 is declined both times.
    EXPECT_EQ(read[5], kelvo::Json::parse(R"({"id":55,"jsonrpc":"2.0","result":{"action":")" +
                                          std::string(c.kelvo_action) + R"("}})"));
    EXPECT_EQ(read[6],
              kelvo::Json::parse(R"({"id":56,"jsonrpc":"2.0","result":{"action":"decline"}})"));
  }
  play("unknown_request");
  std::filesystem::remove(record_);
  EXPECT_EQ(turn(request()).failure, std::nullopt);
  // A request the client does not know gets the JSON-RPC code for an unknown method, and the turn
  // still ends without a failure. Leaving it unanswered could keep a server waiting.
  EXPECT_EQ(lines_read().at(5),
            kelvo::Json::parse(R"({"error":{"code":-32601,"message":"method not supported by)"
                               R"( Kelvo"},"id":57,"jsonrpc":"2.0"})"));
}

TEST_F(CodexAppServerTest, FailuresEndTheTurnWithTheirMessage) {
  struct FailureCase {
    const char* scenario;
    Payloads events;
    std::string failure;
  };
  // In all of these the same message arrives twice, as the last event and as the returned error,
  // and no Done follows. The "bare" scenarios end in a fixed text of the client's own. Tokens sent
  // before the failure are still delivered.
  const FailureCase cases[] = {
      {"thread_error", {error_event("no threads today")}, "no threads today"},
      {"thread_error_bare",
       {error_event("Failed to start thread in codex app-server")},
       "Failed to start thread in codex app-server"},
      {"thread_missing",
       {error_event("Failed to obtain thread ID from codex app-server")},
       "Failed to obtain thread ID from codex app-server"},
      {"turn_error", {error_event("turn refused")}, "turn refused"},
      {"turn_error_bare",
       {error_event("Failed to start turn in codex app-server")},
       "Failed to start turn in codex app-server"},
      {"error_bare",
       {token("partial"), error_event("Unknown error from codex app-server")},
       "Unknown error from codex app-server"},
      {"error_message", {error_event("rate limited")}, "rate limited"},
      // Cut off before "turn/completed": not an answer.
      {"exit_early",
       {token("Hel"), token("lo"),
        error_event("codex app-server exited before the turn completed")},
       "codex app-server exited before the turn completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    play(c.scenario);
    const TurnOutcome outcome = turn(request());
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(outcome.failure, c.failure);
  }
  await_reaped();
}

TEST_F(CodexAppServerTest, WithoutALoginOrAProgramNoServerRuns) {
  std::filesystem::remove(login_);
  play("turn");
  const TurnOutcome no_login = turn(request());
  const std::string missing = "Codex login not found. Please log in using the Codex CLI first.";
  EXPECT_EQ(no_login.events, (Payloads{error_event(missing)}));
  EXPECT_EQ(no_login.failure, missing);
  // No record means that the child never ran: the login is checked before anything is spawned.
  EXPECT_FALSE(std::filesystem::exists(record_));

  // Puts a login back so that the next turn gets past that check and fails on the missing program
  // instead. An empty object is enough here.
  std::ofstream(login_) << "{}";
  auto absent = request();
  absent.executable = root_.path() / "no-codex";
  const TurnOutcome no_program = turn(absent);
  // A failed spawn is reported through the returned error alone, unlike the missing login above,
  // which also sends an event.
  EXPECT_TRUE(no_program.events.empty());
  ASSERT_TRUE(no_program.failure);
  // Compares the beginning only, since the rest of the message gives the reason for the failed
  // spawn.
  EXPECT_TRUE(no_program.failure->starts_with("Failed to spawn codex app-server '\"" +
                                              absent.executable.string() + "\"': "))
      << *no_program.failure;
}

TEST_F(CodexAppServerTest, TheModelListKeepsUsableEntriesInOrder) {
  struct ListCase {
    const char* scenario;
    std::vector<ai_types::ModelInfo> models;
  };
  // "gpt-b" shows the id standing in as the display name. In "models_error" the flow still
  // succeeds and gives an empty list, so a caller cannot tell that case from a server without
  // models.
  const ListCase cases[] = {
      {"models",
       {{"gpt-a", "GPT A", std::vector<std::string>{"low", "high"}},
        {"gpt-b", "gpt-b", std::nullopt},
        {"gpt-c", "GPT C", std::nullopt}}},
      // Neither the string "1", nor 1.0, nor an early id 4 is taken.
      {"ids", {{"right", "right", std::nullopt}}},
      // An answer on a line over the cap is dropped whole; the next one is read.
      {"long_line", {{"right", "right", std::nullopt}}},
      {"models_error", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    play(c.scenario);
    // The flow takes the client over by move, so each case needs a server of its own.
    auto client = CodexClient::spawn_codex_app_server(reactor_, KELVO_FAKE_CODEX);
    ASSERT_TRUE(client);
    const auto models = await(CodexClient::list_models(std::move(*client), timers_));
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(*models, c.models);
  }
  // The plain launch passes our CODEX_HOME on unchanged.
  EXPECT_EQ(start_entry()["codex_home"], nullptr);
  await_reaped();
}

TEST_F(CodexAppServerTest, TheAccountProbeReadsTheAccountAndItsQuota) {
  struct AccountCase {
    const char* scenario;
    ai_types::CliAccountInfo account;
  };
  // A whole number such as 40 is kept as the quota, and the last field is passed on even when it
  // is negative, as with -5.
  const AccountCase cases[] = {
      // usedPercent 12.5 is not a whole number: no quota.
      {"account", {"dev@example.com", "plus", std::nullopt, 1700000000}},
      {"account_integer", {"dev@example.com", "team", 40, -5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    play(c.scenario);
    auto client = CodexClient::spawn_codex_app_server(reactor_, KELVO_FAKE_CODEX);
    ASSERT_TRUE(client);
    const auto account = await(CodexClient::probe_account(std::move(*client), timers_));
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(*account, c.account);
  }
}

// Every flow's child leads its own group; when the flow lets go (a time
// limit, a cancel) the group is killed and reaped: a grandchild holding the
// pipe and a server ignoring SIGTERM leave nothing.
class CodexGroupTest : public CodexAppServerTest {
 protected:
  void SetUp() override {
    CodexAppServerTest::SetUp();
    // Orphans come to us rather than to an init that may not reap them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  // The subreaper setting belongs to the whole process, so it is undone here for the tests that
  // follow.
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    CodexAppServerTest::TearDown();
  }

  // Gives 0 when the server noted no group. Callers must check for that first, because waitpid and
  // kill with -0 would address the test's own group.
  pid_t noted_group() const {
    for (const auto& entry : record())
      if (entry.contains("pgid")) return entry["pgid"].get<pid_t>();
    return 0;
  }

  // The reactor reaps its own child first; waiting on the group any earlier could take that
  // child's status away from it. What is left are orphans handed to this process, and the loop
  // collects them one at a time, repeating after an interrupt, until waitpid finds no more
  // children in the group.
  void expect_group_gone(pid_t group) {
    await_reaped();
    int status = 0;
    while (::waitpid(-group, &status, 0) > 0 || errno == EINTR) {
    }
    EXPECT_TRUE(group_is_gone(group)) << std::strerror(errno);
    // A second look that does not depend on signals, and one that would name a zombie left in the
    // group as well.
    EXPECT_FALSE(group_in_proc(group));
  }
};

TEST_F(CodexGroupTest, SilentServersAreStoppedAtTheTimeLimits) {
  // Long enough for python3 to start on a loaded machine.
  constexpr auto kLimit = 2s;
  // `listing` chooses the flow: the model list when true, the account probe when false. Each has
  // its own timeout message.
  struct LimitCase {
    const char* scenario;
    bool listing;
    const char* failure;
  };
  const LimitCase cases[] = {
      {"silent_models", true, "Timeout listing models from codex app-server"},
      {"grandchild", true, "Timeout listing models from codex app-server"},
      {"silent", false, "Timeout probing account details from codex app-server"},
      {"hang_ignoring_term", false, "Timeout probing account details from codex app-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Without this, noted_group could return the group of an earlier round, which is long gone,
    // and the check would prove nothing.
    std::filesystem::remove(record_);
    play(c.scenario);
    auto client = CodexClient::spawn_codex_app_server(reactor_, KELVO_FAKE_CODEX);
    ASSERT_TRUE(client);
    std::optional<std::string> failure;
    if (c.listing) {
      // Passes the short limit explicitly; the other tests leave it at its default. It lies far
      // below the 60 seconds of await, so a limit that does not work shows up as "no end".
      auto models = await(CodexClient::list_models(std::move(*client), timers_, kLimit));
      if (!models) failure = models.error().message();
    } else {
      auto account = await(CodexClient::probe_account(std::move(*client), timers_, kLimit));
      if (!account) failure = account.error().message();
    }
    EXPECT_EQ(failure, c.failure);
    const pid_t group = noted_group();
    ASSERT_GT(group, 0) << "the server was stopped before it started";
    expect_group_gone(group);
  }
}

TEST_F(CodexGroupTest, AnAbandonedTurnTakesTheServersGroupAndDeliversNothing) {
  // The turn is stopped in two ways: by calling the CodexAbandon that stream_turn hands out, and
  // by cancelling the task that runs it. Both must leave the same state behind, but with different
  // messages.
  for (const bool by_task : {false, true}) {
    SCOPED_TRACE(by_task ? "the task cancelled" : "the turn abandoned");
    std::filesystem::remove(record_);
    play("grandchild");
    std::promise<CodexAbandon> adopted;
    auto abandon = adopted.get_future();
    auto done = std::make_shared<std::promise<Expected<void, ai_types::AiError>>>();
    auto result = done->get_future();
    auto task =
        runtime_.coroutines().spawn_cancellable(deliver_to<Expected<void, ai_types::AiError>>(
            CodexClient::stream_turn(reactor_, request(), sink(),
                                     [&adopted](CodexAbandon it) {
                                       // The promise is captured by reference and can be set once,
                                       // so the turn must hand over its CodexAbandon a single time
                                       // and while this round is still running.
                                       adopted.set_value(std::move(it));
                                       return true;
                                     }),
            done));
    ASSERT_EQ(abandon.wait_for(60s), std::future_status::ready);
    // The server is up once it said so and its grandchild runs.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Two entries are needed: the start entry and, at index 1, the one that names the grandchild.
    // Stopping earlier could end the turn before there is a grandchild to leave behind.
    while (record().size() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    const pid_t group = noted_group();
    ASSERT_GT(group, 0);
    const pid_t grandchild = record().at(1)["grandchild"].get<pid_t>();
    // The grandchild must be alive now, otherwise its absence at the end would say nothing about
    // the stop.
    ASSERT_EQ(::kill(grandchild, 0), 0);
    if (by_task)
      task->cancel();
    else
      abandon.get()();
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    const auto ended = result.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(),
              by_task ? "The codex app-server flow was cancelled" : "The codex turn was cancelled");
    {
      std::lock_guard lock(mutex_);
      // A stopped turn returns its error but sends no Error event, unlike the failures that come
      // from the server.
      EXPECT_TRUE(events_.empty());
    }
    // The group takes in the grandchild as well, so this fails if only the server itself was
    // killed.
    expect_group_gone(group);
  }
}

}  // namespace
}  // namespace kelvo::codex_client
