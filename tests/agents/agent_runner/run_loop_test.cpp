// The run loop end to end on a scripted strict model, real SQLite rows
// (read back with the sqlite3 program), the real registry of hand-offs and a
// fake MCP supervisor.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/base/json_text.h"
#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/mcp_permissions.h"
#include "loopback_server.h"
#include "provider_streams.h"
#include "run_fixture.h"
#include "run_loop.h"
#include "run_operations.h"

namespace kelvo::agent_runner {
namespace {

using agent_tools::ToolOutcome;
using testing::RecordingChannel;
using testing::ScriptedModel;
using testing::token;
using testing::tool_call;

// Built-ins of the tests: echo answers its arguments, fail fails, wait never
// ends unless abandoned (and says so).
class TestTool final : public agent_tools::BuiltinTool {
 public:
  enum class Kind { Echo, Fail, Wait };
  TestTool(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
  // The one name serves as both leading fields of the descriptor. A tool made as "echo" is
  // selected by the agent as "builtin:echo", and the model has to call it as "builtin__echo".
  agent_tools::ToolDescriptor descriptor() const override {
    return {name_, name_, "a test tool", {{"type", "object"}}, agent_tools::tool_source::Builtin{}};
  }
  // Echo hands its arguments back untouched, so a test can find what the model sent in the stored
  // output: a call with {"v":1} stores an output of {"v":1}. Fail returns an error instead of a
  // value, and that ends the whole run with the tool's own text.
  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    if (kind_ == Kind::Fail) co_return Unexpected(AppError::other("the tool broke"));
    if (kind_ == Kind::Wait) {
      struct Stopped {
        // The destructor is the only place that sets the flag. The sleep below has no end of its
        // own, so stopped_ turns true just when the suspended coroutine's frame is destroyed,
        // which is how a test sees that cancelling really dropped the tool.
        std::atomic<bool>* flag;
        ~Stopped() { *flag = true; }
      } stopped{&stopped_};
      // Set after the guard exists: a test that sees started_ and cancels at once can rely on the
      // drop being recorded.
      started_ = true;
      auto forever = sleep_until(std::chrono::steady_clock::time_point::max());
      co_await std::move(forever);
    }
    co_return arguments;
  }
  // Both flags are atomic because the coroutine writes them on the runtime's worker while the test
  // thread polls or checks them.
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};

 private:
  std::string name_;
  Kind kind_;
};

class FakeSupervisor final : public mcp_tool_adapter::McpSupervisor {
 public:
  // The call is counted before anything else happens, so wait_for_a_call wakes even if the server
  // then hangs. The two kinds of failure differ: `fail` is an error of the call itself and ends
  // the run, while `is_error` is a delivered result marked as an error, which the model gets to
  // read.
  boost::asio::awaitable<Expected<mcp_tool_adapter::McpCallResult, std::string>> call_tool(
      std::string server_id, std::string tool_name, kelvo::Json arguments) override {
    {
      // Counting under the mutex keeps a waiter from missing the wake-up between its check and its
      // sleep. The block closes before the co_await below, so the mutex is not held while the
      // coroutine is suspended.
      const std::lock_guard lock(mutex_);
      ++calls;
      called_.notify_all();
    }
    (void)server_id;
    (void)tool_name;
    if (hang) {
      auto forever = sleep_until(std::chrono::steady_clock::time_point::max());
      co_await std::move(forever);
    }
    if (fail) co_return Unexpected(std::string("transport error: server files not connected"));
    // The arguments are put into the text as JSON, so a test can prove they arrived. With
    // {"path":"a"} the text is: listed {"path":"a"}. Its quotes appear escaped once the content is
    // itself written as JSON.
    co_return mcp_tool_adapter::McpCallResult{
        kelvo::Json::array({{{"type", "text"}, {"text", "listed " + arguments.dump()}}}), is_error};
  }
  // Waits (bounded) until a call has reached the server.
  bool wait_for_a_call() {
    // The predicate also covers a call that came before the wait began. False means that 20
    // seconds passed with no call.
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; });
  }
  // Atomic because the tests reset and read it without the mutex.
  std::atomic<int> calls{0};
  // These three are plain values: a test sets them before it starts the run and leaves them alone
  // while the run is going.
  bool hang = false;
  bool fail = false;
  bool is_error = false;

 private:
  std::mutex mutex_;
  std::condition_variable called_;
};

// Reads through a separate sqlite3 process, so it sees what was really committed and not the
// store's own view. The SQL stands in double quotes for the shell: it may hold single-quoted text,
// but no double quote, dollar sign or backtick. Output has one line per row with columns joined by
// "|", and is empty if there are no rows or the program could not be started.
std::string run_sqlite(const std::filesystem::path& db, const std::string& sql) {
  const std::string command = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    // A row longer than the buffer comes in several pieces. Appending each piece as it is joins
    // them again, since fgets keeps the newline only at the real end of the line.
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

// Holds everything one run needs and lets each test alter it between runs. A test changes the
// members (limits_, agent_, config_, state_), calls start, acts on the run through state_ and
// channel_ from the test thread, and then takes the outcome with finish. The run itself proceeds
// on runtime_, so the two sides meet only through these shared objects and the future.
class RunLoopTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running at all, so the tests may rely on the
  // store, the credential, the agent, the thread and the tools being there.
  void SetUp() override {
    auto opened = storage::DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    // The store is an optional because it can only be built once initialize has succeeded; from
    // here on the tests use it without asking.
    store_.emplace(std::move(*opened));
    // The same key must seal the credential here and be handed to the services and the gate in
    // start. With another key there, the run could not open what is stored here.
    key_.fill(7);
    auto connection = store_->conn();
    ASSERT_TRUE(connection);
    // Credentials are filed under "provider:" plus the provider's id, so this one serves the
    // agent's provider "openai". The test on the real model turn finds the value again in the
    // authorization header.
    ASSERT_TRUE(storage::ai_credentials::set(**connection, "provider:openai",
                                             SecretString("sk-marker"), key_));
    agent_.id = "agent-1";
    agent_.name = "Helper";
    agent_.system_prompt = "Be brief.";
    agent_.provider_id = "openai";
    agent_.model_id = "gpt-test";
    agent_.created_at = 1;
    agent_.updated_at = 1;
    // The three forms of a tool id: builtin:<name>, <extension>:<tool> and mcp:<server>:<tool>.
    // Towards the model each ":" becomes "__", as in mcp__files__delete_file. Every id listed here
    // is registered below, because a run whose agent selects an unregistered tool is refused
    // before the first request.
    agent_.tool_selection = {"builtin:echo", "builtin:fail", "builtin:wait", "ext-1:lookup",
                             "mcp:files:delete_file"};
    ASSERT_TRUE(storage::agents::insert_agent(**connection, agent_));
    // The thread belongs to agent-1. Persisted runs write their rows to it, and a later test
    // relies on this owner when it expects agent-2 to be turned away.
    ASSERT_TRUE(storage::agents::insert_thread(
        **connection,
        {"thread-1", "agent-1", std::nullopt, false, std::nullopt, std::nullopt, 1, 1}));
    ASSERT_TRUE(registry_->register_builtin(echo_));
    ASSERT_TRUE(
        registry_->register_builtin(std::make_shared<TestTool>("fail", TestTool::Kind::Fail)));
    ASSERT_TRUE(registry_->register_builtin(wait_));
    // Only descriptions are registered for this tool and the MCP tool below. Their work is done
    // elsewhere: the extension's call goes out as an event for the page to answer, and the MCP
    // call goes to supervisor_ once permission is given.
    ASSERT_TRUE(registry_->register_tier2(
        "ext-1", {{"lookup", "Lookup", "an extension's tool", kelvo::Json::object()}}));
    ASSERT_TRUE(registry_->register_mcp(
        "files", {{"delete_file", "Delete file", "an MCP tool", kelvo::Json::object()}}));
    config_.configs.emplace("openai", ai_types::ProviderConfig{.enabled = true});
    config_.max_tokens = 256;
  }

  // What the test thread keeps of a run: a future that gets exactly one outcome, and the handle of
  // the spawned coroutine. The tests cancel through state_->cancel_run, as a page's request would,
  // and not through this handle.
  struct Started {
    std::future<Expected<RunOutcome, AppError>> outcome;
    std::shared_ptr<host::TaskCancellation> cancellation;
  };

  // The streamer keeps a plain pointer to the model, so the model must stay alive until finish has
  // returned. With `persisted` false the conversation lives in memory and no message rows are
  // written.
  Started start(ScriptedModel& model, bool persisted = true) {
    return start_with_streamer(model.streamer(), persisted);
  }

  // Wires the services from the members as they are at this moment, so limits_ and state_ must be
  // set before the call. The services and the tool runtime get the same state_, channel and
  // limits; that is why an answer a test reports through state_ reaches the tool call that waits
  // for it.
  Started start_with_streamer(TurnStreamer streamer, bool persisted = true) {
    services_.store = &*store_;
    services_.registry = registry_;
    services_.data_key = key_;
    services_.clock = &clock_;
    services_.blocking = &runtime_.blocking();
    services_.stream_turn = std::move(streamer);
    services_.runner_state = state_;
    services_.limits = limits_;
    auto runtime = std::make_shared<WebViewToolRuntime>();
    runtime->key = key();
    runtime->runner_state = state_;
    runtime->channel = channel_.sender();
    runtime->gate = {&*store_, &supervisor_, &runtime_.blocking(), &clock_, key_};
    runtime->limits = limits_;
    // The run is registered before its coroutine is spawned. When start returns, cancel_run and
    // the report functions already know the key, however late the worker gets to the run. A key
    // still in use has to be released with finish_run, or state_ replaced, before it is started
    // again.
    auto flag = state_->begin_run(key());
    EXPECT_TRUE(flag);
    // Shared between the coroutine and its guard, so the promise lives as long as either may still
    // have to answer it.
    auto promise = std::make_shared<std::promise<Expected<RunOutcome, AppError>>>();
    Started started{promise->get_future(), nullptr};
    started.cancellation = runtime_.coroutines().spawn_cancellable(
        run_task(promise, std::move(runtime), std::move(*flag), persisted));
    return started;
  }

  // All parameters are taken by value and so live in the coroutine's frame. That matters for
  // `flag`, whose address goes to run_loop and must stay valid across every suspension, and
  // equally for the request and the conversation created below.
  boost::asio::awaitable<void> run_task(
      std::shared_ptr<std::promise<Expected<RunOutcome, AppError>>> promise,
      std::shared_ptr<const WebViewToolRuntime> runtime, CancelFlagReceiver flag, bool persisted) {
    struct Unanswered {
      // Answers for a coroutine destroyed before it finished. Without it the future would end in a
      // broken-promise exception; with it the test reads an ordinary error, "dropped".
      std::shared_ptr<std::promise<Expected<RunOutcome, AppError>>> promise;
      bool answered = false;
      ~Unanswered() {
        if (!answered) promise->set_value(Unexpected(AppError::other("dropped")));
      }
    } guard{promise};
    RunRequest request{config_, agent_, "hello", std::nullopt, std::nullopt, key()};
    auto conversation = conversation_for(persisted);
    auto registry = registry_;
    // The handler owns its runtime and registry through shared pointers and takes the agent's id
    // from the fixture when a call comes. run_loop calls it for a tool call, and
    // execute_agent_tool finds out which kind of tool it is.
    ToolCallHandler execute = [runtime, registry, this](ai_types::ToolCall call) {
      return execute_agent_tool(runtime, registry, agent_.id, std::move(call));
    };
    auto running =
        run_loop(services_, request, conversation, &flag, channel_.sender(), std::move(execute));
    auto outcome = co_await std::move(running);
    // Has to come before set_value. Otherwise the guard would answer a second time when the frame
    // ends, and a promise throws on a second value, here from inside a destructor.
    guard.answered = true;
    promise->set_value(std::move(outcome));
  }

  // Outside the coroutine: g++ 12 warns of a conditional temporary inside one.
  Conversation conversation_for(bool persisted) {
    // In memory the user's message is handed over directly. In the persisted case it must already
    // be a row of the thread, so it is seeded before the conversation is opened on thread-1 with
    // the run id run-1.
    if (!persisted)
      return Conversation::in_memory(
          {ai_types::ChatMessage{.id = "u", .role = "user", .content = "hello"}}, clock_);
    seed_user_message();
    return Conversation::persisted(*store_, "thread-1", "run-1", clock_);
  }

  // The insert's result is ignored on purpose of the second start in one test: the message id is
  // fixed, so the repeated insert adds no row. The cancel-and-rerun test counts on this when it
  // expects four rows in total and not five.
  void seed_user_message() {
    auto connection = store_->conn();
    ASSERT_TRUE(connection);
    storage::agents::MessageRow row{
        "m-user", "thread-1", storage::agents::MessageRole::User, {{"text", "hello"}}, 0, "run-1"};
    (void)storage::agents::insert_message(**connection, row);
  }

  // Can be called once for each Started, since get() takes the outcome out of the future. Having
  // returned, it also guarantees that the run has given its answer, so objects the script refers
  // to may go after it.
  static Expected<RunOutcome, AppError> finish(Started& started) {
    EXPECT_EQ(started.outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return started.outcome.get();
  }
  // Success gives "no error" and not an empty text, so that a run which failed with an empty
  // message can still be told apart from one that succeeded.
  static std::string error_text(const Expected<RunOutcome, AppError>& outcome) {
    return outcome ? std::string("no error") : outcome.error().message();
  }
  // Rows written within the same clock tick share created_at, and rowid then keeps them in the
  // order of insertion. `columns` goes into the SELECT as it is, so "COUNT(*)" and "DISTINCT
  // run_id" work too.
  std::string rows(const std::string& columns = "role, content") const {
    return run_sqlite(dir_.path() / "kelvo_data.db",
                      "SELECT " + columns + " FROM messages ORDER BY created_at, rowid");
  }
  // Read through a function because some tests change run_key_ to run under another stream id.
  RunKey key() const { return run_key_; }
  RunKey run_key_{"main", "stream-1"};

  kelvo::testing::TempDir dir_;
  std::optional<storage::DataStore> store_;
  std::array<std::uint8_t, 32> key_{};
  SystemClock clock_;
  // A single worker is enough for the run loop only if each wait suspends its coroutine and never
  // blocks the thread. The test with fifty runs depends on this number.
  host::AsyncRuntime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<agent_tools::ToolRegistry> registry_ =
      std::make_shared<agent_tools::ToolRegistry>();
  std::shared_ptr<TestTool> echo_ = std::make_shared<TestTool>("echo", TestTool::Kind::Echo);
  std::shared_ptr<TestTool> wait_ = std::make_shared<TestTool>("wait", TestTool::Kind::Wait);
  std::shared_ptr<AgentRunnerState> state_ = std::make_shared<AgentRunnerState>();
  FakeSupervisor supervisor_;
  RecordingChannel channel_;
  AgentRunConfig config_;
  storage::agents::AgentRow agent_;
  RunServices services_;
  RunLimits limits_;
};

TEST_F(RunLoopTest, AToolCallThenTextStoresEveryRowAndReportsEachStep) {
  // Request 0 is the turn with the call. Request 1 can only come after the loop has run echo and
  // added its result, and it carries no call, which ends the run.
  ScriptedModel model([](std::size_t request, const testing::SeenRequest&) {
    if (request == 0)
      return ScriptedModel::Turn{{token("Let me"), tool_call("c1", "builtin__echo", {{"v", 1}})}};
    return ScriptedModel::Turn{{token("Done"), token("!")}};
  });
  auto started = start(model);
  auto outcome = finish(started);
  ASSERT_TRUE(outcome) << error_text(outcome);
  // The outcome holds the last turn's text alone: "Done" and "!" joined, without the "Let me" of
  // the turn before.
  EXPECT_EQ(std::get<RunCompleted>(*outcome).text, "Done!");
  EXPECT_EQ(model.requests(), 2u);
  EXPECT_EQ(model.refusal(), std::nullopt);
  // The tools go out under their provider-side names.
  const auto first = model.request(0);
  ASSERT_TRUE(first.tools);
  // The tools keep the order of the agent's selection, which starts with "builtin:echo".
  EXPECT_EQ(first.tools->front().name, "builtin__echo");
  // The rows tell the full order: the assistant's row with its call is written before the tool's
  // row that answers it. The call is stored under the application's own id "builtin:echo" although
  // the model used "builtin__echo".
  EXPECT_EQ(rows(),
            "user|{\"text\":\"hello\"}\n"
            "assistant|{\"text\":\"Let me\",\"toolUse\":[{\"id\":\"c1\",\"input\":{\"v\":1},"
            "\"name\":\"builtin:echo\"}]}\n"
            "tool|{\"toolResult\":{\"output\":{\"v\":1},\"toolUseId\":\"c1\"}}\n"
            "assistant|{\"text\":\"Done!\"}\n");
  // A single line means that the user's, the assistant's and the tool's rows all carry this run's
  // id.
  EXPECT_EQ(rows("DISTINCT run_id"), "run-1\n");
  // Each turn's accumulated text starts afresh.
  const auto events = channel_.events();
  std::vector<std::string> deltas;
  for (const auto& event : events)
    if (event["type"] == "text_delta") deltas.push_back(dump_lossy(event));
  EXPECT_EQ(deltas, (std::vector<std::string>{
                        R"({"type":"text_delta","delta":"Let me","accumulated":"Let me"})",
                        R"({"type":"text_delta","delta":"Done","accumulated":"Done"})",
                        R"({"type":"text_delta","delta":"!","accumulated":"Done!"})"}));
  // Each turn's row is reported after its deltas. The built-in tool causes no event of its own; it
  // runs inside the application and needs nothing from the page.
  EXPECT_EQ(channel_.types(),
            (std::vector<std::string>{"text_delta", "assistant_turn_persisted", "text_delta",
                                      "text_delta", "assistant_turn_persisted"}));
}

TEST_F(RunLoopTest, TheRunEndsAtItsLimitsWithTheirTexts) {
  // `turn` receives the number of the request, `error` is looked for as part of the run's message,
  // and `requests` is how often the model was asked before the run stopped. That last number is
  // what fixes the exact point at which a limit takes hold.
  struct Case {
    const char* name;
    std::function<ScriptedModel::Turn(std::size_t)> turn;
    std::size_t max_tool_calls;
    std::size_t max_text;
    std::string error;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"a tool every turn",
       [](std::size_t n) {
         // One call in each of 20 turns stays far below the 100 calls allowed, so only the turn
         // limit can end this run. The number in the id keeps the calls of different turns apart.
         return ScriptedModel::Turn{{tool_call("c" + std::to_string(n), "builtin__echo")}};
       },
       kMaxToolCallsPerRun, kMaxTurnTextBytes,
       "Validation error: agent loop exceeded max turns (20)", 20},
      {"101 calls",
       [](std::size_t n) {
         // Six calls a turn reach the call limit before the turn limit: 16 turns make 96 calls,
         // and the 17th would bring them to 102, more than 100. Hence 17 requests and not 20.
         testing::Payloads calls;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
         for (int at = 0; at < 6; ++at)
           calls.push_back(
               tool_call("c" + std::to_string(n) + "-" + std::to_string(at), "builtin__echo"));
#pragma GCC diagnostic pop
         return ScriptedModel::Turn{calls};
       },
       kMaxToolCallsPerRun, kMaxTurnTextBytes,
       "Validation error: agent run exceeded max tool calls (100)", 17},
      {"endless text",
       [](std::size_t) {
         // With a limit of 6 bytes "abcd" fits, and "efgh" would make 8. The error still speaks of
         // 1 MiB, because its text is fixed and does not follow the limit a test sets.
         return ScriptedModel::Turn{{token("abcd"), token("efgh")}};
       },
       kMaxToolCallsPerRun, 6, "model output exceeded 1 MiB in one turn", 1},
      {"an unknown tool",
       [](std::size_t) { return ScriptedModel::Turn{{tool_call("c1", "rm_rf")}}; },
       kMaxToolCallsPerRun, kMaxTurnTextBytes,
       "Validation error: provider returned unknown tool 'rm_rf'", 1},
      {"a failing tool",
       [](std::size_t) { return ScriptedModel::Turn{{tool_call("c1", "builtin__fail")}}; },
       kMaxToolCallsPerRun, kMaxTurnTextBytes, "the tool broke", 1},
      {"a failing turn",
       [](std::size_t) {
         // The text arrives first and the stream fails after it, so the run has already received
         // part of an answer. It still ends with the provider's own words and does not ask again.
         ScriptedModel::Turn turn{{token("partial")}};
         turn.fail = "HTTP 400 Bad Request";
         return turn;
       },
       kMaxToolCallsPerRun, kMaxTurnTextBytes, "HTTP 400 Bad Request", 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one key, so each gets a fresh state in which that key is free.
    state_ = std::make_shared<AgentRunnerState>();
    limits_.max_tool_calls = test.max_tool_calls;
    limits_.max_turn_text_bytes = test.max_text;
    ScriptedModel model(
        [&](std::size_t request, const testing::SeenRequest&) { return test.turn(request); });
    auto started = start(model, false);
    auto outcome = finish(started);
    EXPECT_NE(error_text(outcome).find(test.error), std::string::npos) << error_text(outcome);
    EXPECT_EQ(model.requests(), test.requests);
    EXPECT_EQ(model.refusal(), std::nullopt);
  }
}

TEST_F(RunLoopTest, APartialTurnIsStoredBeforeTheRunFails) {
  limits_.max_turn_text_bytes = 6;
  ScriptedModel model([](std::size_t, const testing::SeenRequest&) {
    // `hang` keeps the stream from ending by itself, so abandoned() can only become true if the
    // loop drops it when the limit is passed. Of the three tokens only "abcd" fits into 6 bytes,
    // and it alone is stored: the token that crosses the limit is left out.
    return ScriptedModel::Turn{{token("abcd"), token("efgh"), token("ijkl")}, true};
  });
  auto started = start(model);
  auto outcome = finish(started);
  EXPECT_EQ(error_text(outcome), "model output exceeded 1 MiB in one turn");
  EXPECT_TRUE(model.abandoned());
  EXPECT_EQ(rows(), "user|{\"text\":\"hello\"}\nassistant|{\"text\":\"abcd\"}\n");
}

TEST_F(RunLoopTest, ACancelledRunAmongItsToolsRunsAgainAndTheStrictModelAcceptsIt) {
  // The model counts requests over both runs. The cancelled run makes request 0 only, so request 1
  // is the first request of the second run.
  ScriptedModel model([](std::size_t request, const testing::SeenRequest&) {
    if (request == 0)
      return ScriptedModel::Turn{
          {tool_call("c1", "builtin__echo"), tool_call("c2", "builtin__wait")}};
    return ScriptedModel::Turn{{token("fine")}};
  });
  auto started = start(model);
  while (!wait_->started_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // At this point echo has answered c1 and c2 is waiting. The cancellation therefore falls between
  // the two: one call has its stored result and the other has none.
  ASSERT_TRUE(state_->cancel_run(key()));
  auto outcome = finish(started);
  ASSERT_TRUE(outcome) << error_text(outcome);
  // Cancelling is an outcome of its own and not an error, so the Expected holds a value.
  EXPECT_TRUE(std::holds_alternative<RunCancelled>(*outcome));
  // The waiting built-in was dropped with the run and stopped its work.
  EXPECT_TRUE(wait_->stopped_);
  // Frees the key, so the second start below can register the same stream in the same state_.
  ASSERT_TRUE(state_->finish_run(key()));

  // The stored turn has a call without a result; the next run fills it in
  // for the request only.
  auto again = start(model);
  auto second = finish(again);
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_EQ(model.refusal(), std::nullopt);
  const auto request = model.request(1);
  ASSERT_GE(request.messages.size(), 4u);
  // Messages 0 to 2 are the user's text, the assistant's turn with both calls and the result of
  // c1. The filler for c2 follows at 3. Without it the strict model would refuse the request for a
  // call with no result.
  EXPECT_EQ(request.messages[3].content, R"({"error":"tool call did not complete"})");
  EXPECT_EQ(request.messages[3].tool_call_id, "c2");
  // The four rows are the user's message, the turn with the two calls, the result of c1 and the
  // final "fine".
  EXPECT_EQ(rows("COUNT(*)"), "4\n");  // nothing of the filler was stored
}

TEST_F(RunLoopTest, ACancellationEndsEachWaitAtOnce) {
  // One case for each place where a run can be held up: the model's stream, an answer from the
  // page and a permission decision.
  struct Case {
    const char* name;
    testing::Payloads first_turn;
    bool hang;
    const char* waiting_event;  // what shows the run is waiting
    const char* withdrawn;      // the event that withdraws it, if any
  };
  const std::vector<Case> cases = {
      {"a streamed turn", {token("so far")}, true, "text_delta", nullptr},
      {"a tier-2 tool",
       {tool_call("c1", "ext-1__lookup")},
       false,
       "tool_dispatch",
       "tool_dispatch_cancelled"},
      {"an MCP permission prompt",
       {tool_call("c1", "mcp__files__delete_file")},
       false,
       "mcp_permission_request",
       "mcp_permission_cancelled"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    state_ = std::make_shared<AgentRunnerState>();
    // wait_for also finds events that arrived earlier. Left in place, the events of the previous
    // case would let the test cancel before this run is waiting.
    channel_.clear();
    ScriptedModel model([&](std::size_t, const testing::SeenRequest&) {
      return ScriptedModel::Turn{test.first_turn, test.hang};
    });
    auto started = start(model, false);
    // Cancelling is meaningful only once the run is inside the wait under test, and this event
    // proves it. wait_for returns null JSON if the event does not come within 20 seconds.
    ASSERT_FALSE(channel_.wait_for(test.waiting_event).is_null());
    ASSERT_TRUE(state_->cancel_run(key()));
    auto outcome = finish(started);
    ASSERT_TRUE(outcome) << error_text(outcome);
    EXPECT_TRUE(std::holds_alternative<RunCancelled>(*outcome));
    // The page has been shown something to act on, so the cancelled run must also tell it to take
    // that back.
    if (test.withdrawn) {
      EXPECT_FALSE(channel_.wait_for(test.withdrawn).is_null());
    }
    // Only the first case waits inside the model. In the others its stream had already finished
    // when the tool began.
    if (test.hang) {
      EXPECT_TRUE(model.abandoned());
    }
  }
  // Checked after all cases: withdrawing a permission prompt is not a decision and no call was
  // made, so nothing is audited.
  EXPECT_EQ(run_sqlite(dir_.path() / "kelvo_data.db", "SELECT COUNT(*) FROM mcp_audit"), "0\n");
}

TEST_F(RunLoopTest, ATierTwoToolIsAnsweredByThePageOrTimesOut) {
  // Short, so that the case without an answer ends quickly. The other cases have to report within
  // this time, which starts when the tool is dispatched.
  limits_.page_answer_wait = std::chrono::milliseconds(300);
  // A value and an error are told apart by whether `reported_error` is set, not by what it holds.
  // JSON null is therefore a proper answer that the model reads as "null", and an error with an
  // empty text still fails the run.
  struct Case {
    const char* name;
    std::optional<std::string> reported_error;  // none: a value; unset below: no answer
    bool answer;
    std::string expect;  // the stored output, or the run's error
    kelvo::Json value = {{"found", true}};
  };
  const std::vector<Case> cases = {
      {"a value", std::nullopt, true, R"({"found":true})"},
      {"a null value", std::nullopt, true, "null", nullptr},
      {"an empty error", std::string(), true, "no error"},
      {"no answer", std::nullopt, false, "Tier 2 tool call timed out"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    state_ = std::make_shared<AgentRunnerState>();
    channel_.clear();
    ScriptedModel model([](std::size_t request, const testing::SeenRequest&) {
      if (request == 0) return ScriptedModel::Turn{{tool_call("c1", "ext-1__lookup", {{"q", 1}})}};
      return ScriptedModel::Turn{{token("ok")}};
    });
    auto started = start(model, false);
    const auto dispatch = channel_.wait_for("tool_dispatch");
    // The whole text is compared, as the page depends on every field. The tool's id comes split
    // into its extension and its tool, and not in the joined form the model used.
    EXPECT_EQ(
        dump_lossy(dispatch),
        R"({"type":"tool_dispatch","tool_call_id":"c1","extension_id":"ext-1","tool_id":"lookup","arguments":{"q":1}})");
    if (test.answer) {
      // A wrong id and another window's report find nothing and change nothing.
      EXPECT_FALSE(state_->report_tool_result(key(), "c9", kelvo::Json(1), std::nullopt));
      EXPECT_FALSE(
          state_->report_tool_result({"other", "stream-1"}, "c1", kelvo::Json(1), std::nullopt));
      // Comes after the two misdirected reports, which are only a fair test while c1 is still
      // pending. That this report is accepted shows they did not use up the pending call.
      ASSERT_TRUE(state_->report_tool_result(key(), "c1", test.value, test.reported_error));
    }
    auto outcome = finish(started);
    if (!test.answer) {
      EXPECT_EQ(error_text(outcome), test.expect);
      EXPECT_FALSE(channel_.wait_for("tool_dispatch_cancelled").is_null());
    } else if (test.reported_error) {
      EXPECT_EQ(error_text(outcome), "");
    } else {
      ASSERT_TRUE(outcome) << error_text(outcome);
      // The result of the tool is the last message of the second request, just before the model
      // answers with "ok".
      EXPECT_EQ(model.request(1).messages.back().content, test.expect);
    }
  }
}

TEST_F(RunLoopTest, AnMcpToolPassesTheGateOnlyWithADecision) {
  // `expect` has two meanings: for a run that goes on it is the tool result the model read, and
  // for one that fails it is the error text. `calls` shows whether the server was reached at all,
  // which must not happen without permission.
  struct Case {
    const char* name;
    McpPermissionChoice choice;
    bool hang = false;
    bool is_error = false;
    std::string expect;  // the run's error, or the tool result the model read
    int calls;
    std::string audit;  // success|the stored error summary's first 7 bytes (it is sealed)
    std::string kept;   // the stored decision afterwards
    bool fail = false;  // the supervisor's call fails
  };
  // Allowing once and allowing always give the same result and the same audit row, and differ only
  // in the decision kept. Refusing is audited as a failure although no call was made. A result
  // marked as an error goes to the model wrapped in {"error":...} and the run continues, whereas a
  // failing call ends the run.
  const std::vector<Case> cases = {
      {"allow once", McpPermissionChoice::AllowOnce, false, false,
       R"([{"type":"text","text":"listed {\"path\":\"a\"}"}])", 1, "1|\n", ""},
      {"allow always", McpPermissionChoice::AllowAlways, false, false,
       R"([{"type":"text","text":"listed {\"path\":\"a\"}"}])", 1, "1|\n", "allow_always\n"},
      {"never", McpPermissionChoice::Never, false, false,
       "Validation error: permission denied for files:delete_file", 0, "0|enc:v1:\n", "never\n"},
      {"cancel", McpPermissionChoice::Cancel, false, false,
       "Validation error: MCP permission request for files:delete_file was cancelled", 0, "", ""},
      {"isError", McpPermissionChoice::AllowOnce, false, true,
       R"({"error":"listed {\"path\":\"a\"}"})", 1, "0|enc:v1:\n", ""},
      {"a failing call", McpPermissionChoice::AllowOnce, false, false,
       "MCP call failed for server='files' tool='delete_file': transport error: server files "
       "not connected",
       1, "0|enc:v1:\n", "", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    state_ = std::make_shared<AgentRunnerState>();
    channel_.clear();
    supervisor_.calls = 0;
    supervisor_.is_error = test.is_error;
    supervisor_.fail = test.fail;
    // The tables are shared by all cases. Both are emptied so that a decision kept by one case
    // cannot answer for the next, and so that the rows compared below come from this case alone.
    run_sqlite(dir_.path() / "kelvo_data.db",
               "DELETE FROM mcp_audit; DELETE FROM mcp_permissions;");
    ScriptedModel model([](std::size_t request, const testing::SeenRequest&) {
      if (request == 0)
        return ScriptedModel::Turn{{tool_call("c1", "mcp__files__delete_file", {{"path", "a"}})}};
      return ScriptedModel::Turn{{token("ok")}};
    });
    auto started = start(model, false);
    const auto prompt = channel_.wait_for("mcp_permission_request");
    EXPECT_EQ(
        dump_lossy(prompt),
        R"({"type":"mcp_permission_request","tool_call_id":"c1","server_id":"files","tool_id":"delete_file","agent_id":"agent-1"})");
    // The prompt has been seen, so the call is certainly pending and the decision finds it. The
    // decision is tied to the run's key and the id of the tool call.
    ASSERT_TRUE(state_->report_mcp_permission(key(), "c1", test.choice));
    auto outcome = finish(started);
    // Only a run that went on past the tool made a second request, so request(1) may be read in
    // this branch alone.
    if (outcome) {
      EXPECT_EQ(model.request(1).messages.back().content, test.expect);
    } else {
      EXPECT_EQ(error_text(outcome), test.expect);
    }
    EXPECT_EQ(supervisor_.calls, test.calls);
    const auto db = dir_.path() / "kelvo_data.db";
    // The error summary is sealed and its text cannot be compared, so seven bytes are read, the
    // length of the marker "enc:v1:". An unset summary prints as nothing after the "|", as in the
    // "1|" of a successful call.
    EXPECT_EQ(run_sqlite(db, "SELECT success, substr(error_summary, 1, 7) FROM mcp_audit"),
              test.audit);
    EXPECT_EQ(run_sqlite(db, "SELECT decision FROM mcp_permissions"), test.kept);
    // The summary is stored sealed.
    const auto summary = run_sqlite(db, "SELECT args_summary FROM mcp_audit");
    // A case may end without an audit row, and then there is no summary whose sealing could be
    // checked.
    if (!summary.empty()) {
      EXPECT_EQ(summary.rfind("enc:v1:", 0), 0u) << summary;
    }
  }
}

// A server that never answers holds the run only until it is cancelled: the
// call is dropped at once and leaves no audit row.
TEST_F(RunLoopTest, AHangingMcpServerHoldsTheRunOnlyUntilItIsCancelled) {
  supervisor_.hang = true;
  ScriptedModel model([](std::size_t, const testing::SeenRequest&) {
    return ScriptedModel::Turn{{tool_call("c1", "mcp__files__delete_file", {{"path", "a"}})}};
  });
  auto started = start(model, false);
  ASSERT_FALSE(channel_.wait_for("mcp_permission_request").is_null());
  ASSERT_TRUE(state_->report_mcp_permission(key(), "c1", McpPermissionChoice::AllowOnce));
  // Permission alone does not show that the call is under way. Waiting until the server has been
  // reached makes sure the cancellation hits the call itself and not the steps before it.
  ASSERT_TRUE(supervisor_.wait_for_a_call());
  ASSERT_TRUE(state_->cancel_run(key()));
  auto outcome = finish(started);
  ASSERT_TRUE(outcome) << error_text(outcome);
  EXPECT_TRUE(std::holds_alternative<RunCancelled>(*outcome));
  // The cancelled call was not turned into a result for the model; that would have shown as a
  // second request.
  EXPECT_EQ(model.requests(), 1u);
  EXPECT_EQ(run_sqlite(dir_.path() / "kelvo_data.db", "SELECT COUNT(*) FROM mcp_audit"), "0\n");
}

TEST_F(RunLoopTest, AnExtensionProviderStreamsThroughThePage) {
  // The id has the form ext:<extension>:<provider>, and the event for the page carries "weather"
  // and "gpt" as separate fields. Such a provider is served by the page, so the scripted model
  // exists only to show that it is never asked.
  config_.configs.emplace("ext:weather:gpt", ai_types::ProviderConfig{.enabled = true});
  agent_.provider_id = "ext:weather:gpt";
  ScriptedModel model(
      [](std::size_t, const testing::SeenRequest&) { return ScriptedModel::Turn{}; });
  auto started = start(model, false);
  const auto request = channel_.wait_for("ai_provider_stream_request");
  ASSERT_FALSE(request.is_null());
  EXPECT_EQ(request["extension_id"], "weather");
  EXPECT_EQ(request["provider_id"], "gpt");
  // The fixture stores a key for "openai" only, so there is none to pass on for this provider.
  EXPECT_TRUE(request["api_key"].is_null());
  // The run chooses this id, and each chunk has to name it. A chunk for another id is refused and
  // leaves the stream as it was.
  const auto request_id = request["request_id"].get<std::string>();
  EXPECT_FALSE(state_->report_ai_chunk(key(), "other-request", token("x")));
  ASSERT_TRUE(state_->report_ai_chunk(key(), request_id, ai_types::chat_event::Status{"thinking"}));
  ASSERT_TRUE(state_->report_ai_chunk(key(), request_id, token("Sunny")));
  // Done closes the stream: the run can finish its turn, and the request is no longer pending.
  ASSERT_TRUE(state_->report_ai_chunk(key(), request_id, ai_types::chat_event::Done{}));
  // After the terminal chunk nothing is pending.
  EXPECT_EQ(state_->report_ai_chunk(key(), request_id, token("late")).error().message(),
            "Not found: agent stream 'stream-1' has no pending AI stream");
  auto outcome = finish(started);
  ASSERT_TRUE(outcome) << error_text(outcome);
  EXPECT_EQ(std::get<RunCompleted>(*outcome).text, "Sunny");
  // The text came from the reported chunks alone; the streamer given to start was not used.
  EXPECT_EQ(model.requests(), 0u);
  EXPECT_EQ(channel_.types(),
            (std::vector<std::string>{"ai_provider_stream_request", "status", "status",
                                      "text_delta", "assistant_turn_persisted"}));
}

TEST_F(RunLoopTest, AnExtensionProviderThatFallsSilentIsWithdrawn) {
  // Nobody answers the request in this test, so the run must give up by itself after 200 ms. The
  // error names 120s all the same, since its text does not follow the limit set here.
  limits_.page_answer_wait = std::chrono::milliseconds(200);
  config_.configs.emplace("ext:weather:gpt", ai_types::ProviderConfig{.enabled = true});
  agent_.provider_id = "ext:weather:gpt";
  ScriptedModel model(
      [](std::size_t, const testing::SeenRequest&) { return ScriptedModel::Turn{}; });
  auto started = start(model, false);
  auto outcome = finish(started);
  EXPECT_EQ(error_text(outcome), "Extension AI provider timed out after 120s");
  // The page is told that its answer is no longer wanted, as with a tool call that timed out.
  EXPECT_FALSE(channel_.wait_for("ai_provider_stream_cancelled").is_null());
}

std::size_t thread_count() {
  std::size_t count = 0;
  // Linux lists one directory here for each thread of the process, including those of the runtime
  // and the test itself.
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST_F(RunLoopTest, FiftyRunsOnASlowProviderShareOneWorkerThread) {
  ScriptedModel model([](std::size_t, const testing::SeenRequest&) {
    ScriptedModel::Turn turn{{token("slow answer")}};
    // One after the other the fifty waits would take 15 seconds. The limit of 10 below can
    // therefore only be met if they overlap.
    turn.delay = std::chrono::milliseconds(300);
    return turn;
  });
  // Taken after the fixture has built its runtime and before the first run, so a thread added for
  // the sake of a run would show as a difference at the end.
  const auto threads = thread_count();
  std::vector<Started> runs;
  const auto began = std::chrono::steady_clock::now();
  for (int at = 0; at < 50; ++at) {
    // All fifty runs are registered in the same state_ at the same time, so each needs a stream id
    // of its own.
    run_key_ = {"main", "slow-" + std::to_string(at)};
    runs.push_back(start(model, false));
  }
  for (auto& run : runs) {
    auto outcome = finish(run);
    ASSERT_TRUE(outcome) << error_text(outcome);
  }
  // Waiting runs hold no thread: fifty 300 ms waits overlap on the one worker.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(model.requests(), 50u);
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(RunLoopTest, ResolutionRefusesWhatCannotRun) {
  // `change` spoils one thing in an otherwise runnable setup, so the error that comes back belongs
  // to that change. The texts are compared in full.
  struct Case {
    const char* name;
    std::function<void(AgentRunConfig&, storage::agents::AgentRow&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unconfigured", [](auto& config, auto&) { config.configs.clear(); },
       "Validation error: provider 'openai' is not configured"},
      {"disabled", [](auto& config, auto&) { config.configs["openai"].enabled = false; },
       "Validation error: provider 'openai' is disabled"},
      {"no key",
       [](auto& config, auto& agent) {
         // The provider is enabled and has a known type, but no credential was stored as
         // "provider:my-claude". Credentials follow the provider's own id and not its type.
         config.configs["my-claude"] =
             ai_types::ProviderConfig{.enabled = true, .provider_type = "anthropic"};
         agent.provider_id = "my-claude";
       },
       "Validation error: API key for provider 'my-claude' is not configured"},
      {"ollama without base URL",
       [](auto& config, auto& agent) {
         // A base URL made of blanks counts as none.
         config.configs["ollama"] = ai_types::ProviderConfig{.enabled = true, .base_url = "   "};
         agent.provider_id = "ollama";
       },
       "Validation error: Base URL for provider 'ollama' is not configured"},
      {"unknown type", [](auto& config, auto&) { config.configs["openai"].provider_type = ""; },
       "Validation error: provider 'openai' is not registered"},
      {"CLI ollama",
       [](auto& config, auto& agent) {
         // The connection mode is checked against the provider: a command-line mode exists for
         // some providers, and this one is not among them.
         config.configs["ollama"] =
             ai_types::ProviderConfig{.enabled = true, .connection_mode = "cli"};
         agent.provider_id = "ollama";
       },
       "Validation error: CLI mode is not supported for provider 'ollama'"},
      {"unregistered tool",
       [](auto&, auto& agent) { agent.tool_selection.push_back("builtin:nope"); },
       "Not found: agent tool 'builtin:nope' is not registered"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    state_ = std::make_shared<AgentRunnerState>();
    // The changes are made to the fixture's own members, so both are copied first and put back for
    // the next case. They are put back only after finish, because the run builds its request from
    // them.
    const auto saved_config = config_;
    const auto saved_agent = agent_;
    test.change(config_, agent_);
    ScriptedModel model(
        [](std::size_t, const testing::SeenRequest&) { return ScriptedModel::Turn{}; });
    auto started = start(model, false);
    EXPECT_EQ(error_text(finish(started)), test.error);
    // The refusal comes while the run is being resolved, before anything is sent to a model.
    EXPECT_EQ(model.requests(), 0u);
    config_ = saved_config;
    agent_ = saved_agent;
  }
}

}  // namespace
}  // namespace kelvo::agent_runner

namespace kelvo::agent_runner {
namespace {

using kelvo::testing::Framing;
using kelvo::testing::LoopbackServer;
using kelvo::testing::replay;

// Carries its own line end, because it is placed among the header lines of the reply as it stands.
constexpr const char* kEventStreamHead = "Content-Type: text/event-stream\r\n";

// The direct route on the real model turn against the loopback fake of a
// provider: its requests carry the offered tool, then the call and its result.
TEST_F(RunLoopTest, TheRealTurnCarriesTheCallAndItsResultToTheProvider) {
  LoopbackServer server;
  // The first answer streams a call to echo, whose arguments are JSON inside a JSON string, and
  // then the reason for stopping. The second answer is plain text and ends the run.
  const std::vector<kelvo::testing::Reply> answers = {
      replay(200, kEventStreamHead,
             {{{},
               "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\","
               "\"type\":\"function\",\"function\":{\"name\":\"builtin__echo\",\"arguments\":"
               "\"{\\\"v\\\":1}\"}}]}}]}\n\n"
               "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
               "data: [DONE]\n\n"}}),
      replay(200, kEventStreamHead,
             {{{},
               "data: {\"choices\":[{\"delta\":{\"content\":\"Done\"}}]}\n\n"
               "data: [DONE]\n\n"}})};
  // Shared and atomic because the handler is copied into the server and counts there, apart from
  // the test's own thread.
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  server.respond(
      [answers, served](const kelvo::testing::ServedRequest&, const kelvo::testing::Send&) {
        // The index stops at the last answer, so an unexpected third request would get "Done"
        // again and not read past the end. The count of requests below would still reveal it.
        return answers[std::min<std::size_t>((*served)++, answers.size() - 1)];
      });
  ai::ChatTransport transport;
  transport.services.openai_base_url = server.url("/v1");
  // The transport is captured by value: every turn works on its own copy, with the provider's
  // address pointing to the loopback server.
  auto started =
      start_with_streamer([transport](ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
        return ai::ai_stream_chat_impl(transport, std::move(inputs), std::move(sink));
      });
  auto outcome = finish(started);
  ASSERT_TRUE(outcome) << error_text(outcome);
  EXPECT_EQ(std::get<RunCompleted>(*outcome).text, "Done");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto first = kelvo::Json::parse(requests[0].body);
  EXPECT_EQ(first["tools"][0]["function"]["name"], "builtin__echo");
  // The key stored sealed in SetUp has been opened for this request and goes out in the clear form
  // the provider expects.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-marker");
  const auto second = kelvo::Json::parse(requests[1].body);
  const auto& messages = second["messages"];
  // At least the user's message, the assistant's turn with the call, and its result. The result
  // must come last, directly after the call it answers.
  ASSERT_GE(messages.size(), 3u);
  const auto& result = messages[messages.size() - 1];
  EXPECT_EQ(result["role"], "tool");
  EXPECT_EQ(result["tool_call_id"], "call_1");
  EXPECT_EQ(rows("role"), "user\nassistant\ntool\nassistant\n");
}

// Each wire format on the real turn against a strict loopback provider: it
// offers the tool and reads each call's one result, in order, in the next
// request; a refused request (HTTP 400) fails the run with the provider's
// words, and so does a stream cut in the middle of a call, with no retry.
// A tool every turn ends at the turn limit (no 21st request), six calls a
// turn at the 101st call, a name never offered at once. Arguments that do
// not parse (formats that stream them as text) reach the tool as an empty
// object, and the model's corrected call after them runs as sent.
TEST_F(RunLoopTest, EveryWireFormatCarriesTheCallAndItsResultToAStrictProvider) {
  using kelvo::testing::WireFormat;
  enum class Script {
    OneToolThenText,
    TwoCallsInOrder,
    Refused,
    CutMidCall,
    ToolEveryTurn,
    HundredOneCalls,
    UnknownName,
    UnparsableThenCorrected
  };
  struct Case {
    WireFormat format;
    std::string provider_id;
    ai_types::ProviderConfig config;
    // Where this is false the wire format has no ids for calls, so a result can be matched with
    // its call by position only. The check of ids and the script with unparsable arguments are
    // left out for those formats.
    bool has_call_ids;
  };
  const std::vector<Case> cases = {
      {WireFormat::AnthropicMessages, "anthropic", {.enabled = true}, true},
      {WireFormat::OpenAiChat, "openai", {.enabled = true}, true},
      {WireFormat::OpenAiResponses,
       "openai-r",
       {.enabled = true, .provider_type = "openai", .open_ai_api_mode = "responses"},
       true},
      {WireFormat::Gemini, "google", {.enabled = true}, false},
      {WireFormat::Ollama, "ollama", {.enabled = true}, false},
  };
  // Exactly one tool is offered, so the handler can check the number and take the name to call
  // from the request itself.
  agent_.tool_selection = {"builtin:echo"};
  for (const auto& c : cases) {
    SCOPED_TRACE(kelvo::testing::wire_format_name(c.format));
    LoopbackServer server;
    auto config = c.config;
    // Ollama's address belongs to the provider's own configuration, while the other providers get
    // theirs from the transport below.
    if (c.format == WireFormat::Ollama) config.base_url = server.url();
    config_.configs.clear();
    config_.configs.emplace(c.provider_id, config);
    {
      auto connection = store_->conn();
      ASSERT_TRUE(connection);
      // Each provider id needs its own entry, since the one from SetUp covers "openai" only.
      // "openai-r" is a separate provider here although its type is openai.
      ASSERT_TRUE(storage::ai_credentials::set(**connection, "provider:" + c.provider_id,
                                               SecretString("sk-marker"), key_));
    }
    agent_.provider_id = c.provider_id;
    run_key_.stream_id = c.provider_id;
    for (const auto script : {Script::OneToolThenText, Script::TwoCallsInOrder, Script::Refused,
                              Script::CutMidCall, Script::ToolEveryTurn, Script::HundredOneCalls,
                              Script::UnknownName, Script::UnparsableThenCorrected}) {
      if (script == Script::UnparsableThenCorrected && !c.has_call_ids) continue;
      SCOPED_TRACE(static_cast<int>(script));
      // The handler only collects what a strict provider would object to. The test looks at the
      // list once the run is over, so the failures are reported in its own trace of format and
      // script.
      auto strict_failures = std::make_shared<std::vector<std::string>>();
      auto served = std::make_shared<std::atomic<std::size_t>>(0);
      // Plays the provider for one script. It first checks the request, meaning the offered tool
      // and the results so far, and then streams the next turn in the format of the case. `served`
      // is at once the number of the turn and the count of requests compared at the end.
      server.respond([c, script, served, strict_failures](
                         const kelvo::testing::ServedRequest& request,
                         const kelvo::testing::Send&) {
        const auto body = kelvo::Json::parse(request.body, nullptr, false);
        // Answers before any of the checks, since it refuses whatever is sent. It counts for
        // itself, so that a retry would show as a second request.
        if (script == Script::Refused) {
          ++*served;
          kelvo::testing::Reply refusal;
          refusal.bytes =
              kelvo::testing::http_response(400, R"({"error":{"message":"MARKER-REFUSED"}})",
                                            "Content-Type: application/json\r\n");
          return refusal;
        }
        const auto offered = kelvo::testing::offered_tool_names(c.format, body);
        if (offered.size() != 1) strict_failures->push_back("offered " + body.dump());
        const std::string name = offered.empty() ? "" : offered[0];
        const auto results = kelvo::testing::tool_results(c.format, body);
        if (script == Script::ToolEveryTurn || script == Script::HundredOneCalls ||
            script == Script::UnknownName) {
          // Every call so far answered once, then this turn's calls.
          const std::size_t turn_number = (*served)++;
          const std::size_t per_turn = script == Script::HundredOneCalls ? 6 : 1;
          // The history grows with each turn, so request n must hold the results of all turns
          // before it: with six calls a turn, request 3 carries 18 and request 0 carries none.
          if (results.size() != turn_number * per_turn)
            strict_failures->push_back("results " + body.dump());
          kelvo::testing::StreamedTurn turn{"", {}};
          for (std::size_t i = 0; i < per_turn; ++i)
            turn.calls.push_back({"call_" + std::to_string(turn_number) + "_" + std::to_string(i),
                                  script == Script::UnknownName ? "rm_rf" : name,
                                  {{"v", "MARKER-" + std::to_string(i)}}});
          return kelvo::testing::provider_stream(c.format, turn);
        }
        // Three requests. The first gets a call with broken arguments, the second must bring one
        // result without the marker and gets the same call in proper form, and the third must
        // bring two results, the second one with the marker. Then the text "Done" ends the run.
        if (script == Script::UnparsableThenCorrected) {
          const std::size_t turn_number = (*served)++;
          if (results.size() != turn_number) strict_failures->push_back("results " + body.dump());
          if (turn_number == 1 && !results.empty() &&
              results[0].content.find("MARKER-A") != std::string::npos)
            strict_failures->push_back("unparsed arguments reached the tool " + body.dump());
          if (turn_number == 2) {
            if (results.size() < 2 || results[1].content.find("MARKER-A") == std::string::npos)
              strict_failures->push_back("corrected " + body.dump());
            return kelvo::testing::provider_stream(c.format, {"Done", {}});
          }
          kelvo::testing::StreamedCall call{
              "call_" + std::to_string(turn_number + 1), name, {{"v", "MARKER-A"}}};
          // The closing brace is missing, so the text is not JSON. Echo returns what it was given,
          // hence the marker must not turn up in the first result.
          if (turn_number == 0) call.raw_arguments = R"({"v": "MARKER-A")";
          return kelvo::testing::provider_stream(c.format, {"", {call}});
        }
        // Each call carries its own marker and echo returns it. That makes the order of the
        // results visible even in formats without call ids.
        const std::vector<std::string> markers =
            script == Script::TwoCallsInOrder ? std::vector<std::string>{"MARKER-A", "MARKER-B"}
                                              : std::vector<std::string>{"MARKER-A"};
        if ((*served)++ == 0) {
          if (!results.empty()) strict_failures->push_back("results before any call");
          kelvo::testing::StreamedTurn turn{"Let me", {}};
          for (std::size_t i = 0; i < markers.size(); ++i)
            turn.calls.push_back({"call_" + std::to_string(i + 1), name, {{"v", markers[i]}}});
          if (script == Script::CutMidCall)
            return kelvo::testing::cut_provider_stream(c.format, turn);
          return kelvo::testing::provider_stream(c.format, turn);
        }
        // Each call answered once, in the order of the calls.
        bool answered = results.size() == markers.size();
        // Stops at the first mismatch. Result i must contain the marker of call i and, where the
        // format has ids, also name call_1 for the first and call_2 for the second.
        for (std::size_t i = 0; answered && i < markers.size(); ++i)
          answered = results[i].content.find(markers[i]) != std::string::npos &&
                     (!c.has_call_ids || results[i].call == "call_" + std::to_string(i + 1));
        if (!answered) strict_failures->push_back("results " + body.dump());
        return kelvo::testing::provider_stream(c.format, {"Done", {}});
      });
      ai::ChatTransport transport;
      transport.services.anthropic_base_url = server.url("/v1");
      transport.services.openai_base_url = server.url("/v1");
      transport.services.google_base_url = server.url();
      auto started = start_with_streamer(
          [transport](ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
            return ai::ai_stream_chat_impl(transport, std::move(inputs), std::move(sink));
          },
          false);
      auto outcome = finish(started);
      // All scripts of a format use the same key and the same state_, so the key must be released
      // before the next script starts.
      ASSERT_TRUE(state_->finish_run(key()));
      // The text after << is evaluated only when the check fails, and then the list has a first
      // entry.
      EXPECT_TRUE(strict_failures->empty()) << (*strict_failures)[0];
      if (script == Script::ToolEveryTurn || script == Script::HundredOneCalls ||
          script == Script::UnknownName) {
        struct Limit {
          const char* error;
          std::size_t requests;
        };
        // The numbers match those of the scripted model: 20 turns with one call each, or 17
        // requests because 16 of them make 96 calls and the next six pass 100. An unknown name
        // stops the run at the first request.
        const Limit limit = script == Script::ToolEveryTurn
                                ? Limit{"agent loop exceeded max turns (20)", 20}
                            : script == Script::HundredOneCalls
                                ? Limit{"agent run exceeded max tool calls (100)", 17}
                                : Limit{"provider returned unknown tool 'rm_rf'", 1};
        EXPECT_NE(error_text(outcome).find(limit.error), std::string::npos) << error_text(outcome);
        EXPECT_EQ(*served, limit.requests);
        continue;
      }
      // One request in both cases shows that neither a refusal nor a broken stream is retried.
      // Only the refusal has words of the provider to look for.
      if (script == Script::Refused || script == Script::CutMidCall) {
        ASSERT_FALSE(outcome);
        if (script == Script::Refused) {
          EXPECT_NE(outcome.error().message().find("MARKER-REFUSED"), std::string::npos)
              << outcome.error().message();
        }
        EXPECT_EQ(*served, 1u);
        continue;
      }
      ASSERT_TRUE(outcome) << error_text(outcome);
      EXPECT_EQ(std::get<RunCompleted>(*outcome).text, "Done");
      EXPECT_EQ(*served, script == Script::UnparsableThenCorrected ? 3u : 2u);
    }
  }
}

}  // namespace
}  // namespace kelvo::agent_runner

namespace kelvo::agent_runner {
namespace {

// Tests the operations around the loop, run_thread and run_silent. Unlike start, the helpers here
// do not register the run with begin_run: the operation is given the key and the state and is
// called as a whole.
class RunOperationsTest : public RunLoopTest {
 protected:
  // Runs a coroutine on the runtime and blocks the calling thread until its result is there. The
  // factory is called inside the spawned coroutine, and its captures by reference stay valid
  // because the caller is still waiting here. It must not be called from the runtime's own worker,
  // the only thread that could finish the work.
  template <class Result>
  Result on_runtime(std::function<boost::asio::awaitable<Result>()> make) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // The lambda has no captures and takes both values as parameters. Parameters are moved into
    // the coroutine's frame, whereas captures would belong to the lambda object, which is gone
    // once this statement ends.
    runtime_.coroutines().spawn([](auto make, auto promise) -> boost::asio::awaitable<void> {
      auto running = make();
      auto result = co_await std::move(running);
      promise->set_value(std::move(result));
    }(std::move(make), promise));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  // Built anew for each operation, but over the shared fixture: state_ lets a test cancel the run,
  // and cache_ carries answers from one run to the next.
  RunPlace place() {
    auto runtime = std::make_shared<WebViewToolRuntime>();
    runtime->key = key();
    runtime->runner_state = state_;
    runtime->channel = channel_.sender();
    runtime->gate = {&*store_, &supervisor_, &runtime_.blocking(), &clock_, key_};
    return RunPlace{key(), dir_.path() / "data", runtime, [this] { ++agents_changed_; }, &cache_};
  }

  // The same wiring as in start, with the limits left as they are. The streamer points to the
  // model, which therefore has to outlive the operation.
  void use(ScriptedModel& model) {
    services_.store = &*store_;
    services_.registry = registry_;
    services_.data_key = key_;
    services_.clock = &clock_;
    services_.blocking = &runtime_.blocking();
    services_.stream_turn = model.streamer();
    services_.runner_state = state_;
  }

  AgentResponseCache cache_;
  // Raised by the callback in place() and read only after on_runtime has returned.
  int agents_changed_ = 0;
};

TEST_F(RunOperationsTest, AThreadRunStoresTheMessageAndATitleThenCloses) {
  ScriptedModel model([](std::size_t, const testing::SeenRequest&) {
    return ScriptedModel::Turn{{token("Hi there")}};
  });
  use(model);
  const auto result = on_runtime<Expected<void, AppError>>([&] {
    return run_thread(
        services_, place(),
        ThreadRunArgs{"agent-1", "thread-1", "  plan my week please  ", "job-9", config_},
        channel_.sender());
  });
  ASSERT_TRUE(result) << result.error().message();
  // Here the user's message is stored by the operation itself and reported first, and a closing
  // "completed" follows the last turn. The loop on its own sends neither of them.
  EXPECT_EQ(channel_.types(), (std::vector<std::string>{"user_message_persisted", "text_delta",
                                                        "assistant_turn_persisted", "completed"}));
  // The title is taken from the first message with the blanks at both ends removed.
  EXPECT_EQ(run_sqlite(dir_.path() / "kelvo_data.db", "SELECT title FROM threads"),
            "plan my week please\n");
  // The job id passed in the arguments becomes the run id of both rows.
  EXPECT_EQ(rows("role, run_id"), "user|job-9\nassistant|job-9\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "cli-workspace"));
  // The stream is free again, and another agent's thread is refused by name.
  const auto other = on_runtime<Expected<void, AppError>>([&] {
    return run_thread(services_, place(), ThreadRunArgs{"agent-2", "thread-1", "x", {}, config_},
                      channel_.sender());
  });
  // The thread does exist but belongs to agent-1, so the error names both the thread and the agent
  // that asked for it.
  EXPECT_EQ(other.error().message(),
            "Validation error: thread 'thread-1' does not belong to agent 'agent-2'");
}

TEST_F(RunOperationsTest, ASilentRunIsCachedFallsBackAndCleansAnEmojiAnswer) {
  int requests = 0;
  ScriptedModel model([&](std::size_t, const testing::SeenRequest&) {
    ++requests;
    // The blanks around the emoji are there to be removed; the answer below is the emoji alone.
    return ScriptedModel::Turn{{token(" 🎉 ")}};
  });
  use(model);
  {
    auto connection = store_->conn();
    ASSERT_TRUE(connection);
    // A copy of the fixture's agent under its own id, with no tools and with caching turned on.
    auto silent = agent_;
    silent.id = "silent-1";
    silent.provider_id = "gone";  // not usable: the default agent's provider is taken
    silent.silent = true;
    silent.cache_responses = true;
    silent.input_source = storage::agents::SilentInputSource::ShortcodeMiss;
    silent.tool_selection = {};
    ASSERT_TRUE(storage::agents::insert_agent(**connection, silent));
  }
  config_.providers = {{"openai", "OpenAI", true, false}};
  // The fallback takes its provider from this agent, which uses "openai", the one provider listed.
  config_.default_agent_id = "agent-1";
  const auto run = [&] {
    return on_runtime<Expected<std::string, AppError>>([&] {
      return run_silent(services_, place(), SilentRunArgs{"silent-1", "party", config_},
                        channel_.sender());
    });
  };
  const auto first = run();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "🎉");
  // The fallback is not just for this run. The new provider is written to the agent's row, and
  // whoever shows the agents is told once.
  EXPECT_EQ(agents_changed_, 1);
  EXPECT_EQ(run_sqlite(dir_.path() / "kelvo_data.db",
                       "SELECT provider_id FROM agents WHERE id = 'silent-1'"),
            "openai\n");
  const auto second = run();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "🎉");
  EXPECT_EQ(requests, 1);  // answered from the cache
  // A silent run leaves no messages behind, neither the input nor the answer.
  EXPECT_EQ(rows("COUNT(*)"), "0\n");
}

// A command-line agent's turn cancelled while its own child runs: the whole
// process group goes, so the grandchild it left running is gone too.
TEST_F(RunOperationsTest, ACancelledCommandLineTurnLeavesNoProcessBehind) {
  const auto script = dir_.path() / "fake-claude";
  const auto pid_file = dir_.path() / "grandchild.pid";
  // The script starts a child, writes the child's pid and then waits, so that it stays alive
  // itself. The pid goes to a temporary name first and is moved into place, so the polling test
  // sees either no file or a complete number.
  kelvo::testing::write_file(script, "#!/bin/sh\nsleep 60 &\necho $! > '" + pid_file.string() +
                                         ".tmp'\nmv '" + pid_file.string() + ".tmp' '" +
                                         pid_file.string() + "'\nwait\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  {
    auto connection = store_->conn();
    ASSERT_TRUE(connection);
    auto agent = agent_;
    agent.id = "cli-1";
    agent.provider_id = "anthropic";
    agent.silent = true;
    agent.tool_selection = {};
    ASSERT_TRUE(storage::agents::insert_agent(**connection, agent));
  }
  config_.providers = {{"anthropic", "Anthropic", true, false}};
  config_.configs.clear();
  config_.configs.emplace(
      "anthropic",
      ai_types::ProviderConfig{
          .enabled = true, .connection_mode = "cli", .cli_binary_path = script.string()});
  ai::ChatTransport transport;
  transport.reactor = std::make_shared<platform::ProcessReactor>();
  transport.blocking = &runtime_.blocking();
  services_.store = &*store_;
  services_.registry = registry_;
  services_.data_key = key_;
  services_.clock = &clock_;
  services_.blocking = &runtime_.blocking();
  services_.runner_state = state_;
  // Returns the script whatever is asked for, so the test does not depend on the programs
  // installed on the machine.
  services_.find_cli_binary = [script](std::string_view, const std::optional<std::string>&) {
    return std::optional<std::filesystem::path>(script);
  };
  services_.stream_turn = [transport](ai::ChatTurnInputs inputs, ai_types::ChatEventSink sink) {
    return ai::ai_stream_chat_impl(transport, std::move(inputs), std::move(sink));
  };
  // on_runtime blocks its caller until the run ends, so it gets a thread of its own. The test
  // thread stays free to watch for the child and to cancel.
  auto running = std::async(std::launch::async, [&] {
    return on_runtime<Expected<std::string, AppError>>([&] {
      return run_silent(services_, place(), SilentRunArgs{"cli-1", "hello", config_},
                        channel_.sender());
    });
  });
  std::string pid_text;
  // At most 2000 rounds of 5 ms, about ten seconds, for the script to start and write its file.
  for (int i = 0; i < 2000 && pid_text.empty(); ++i) {
    pid_text = kelvo::testing::read_file(pid_file);
    if (pid_text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(pid_text.empty()) << "the agent never started its child";
  const pid_t grandchild = std::stoi(pid_text);
  // Running, or a zombie nobody reaped (the reaper of orphans is not ours).
  const auto running_process = [](pid_t pid) {
    // The line reads like "123 (sleep) S ...": the state letter comes two characters after the
    // closing bracket's position. For a process that no longer exists the text is empty, nothing
    // is found, and the answer is false.
    const auto stat = kelvo::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.find(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
  };
  // Makes sure the child is alive before the cancellation; otherwise its absence afterwards would
  // prove nothing.
  ASSERT_TRUE(running_process(grandchild));
  ASSERT_TRUE(state_->cancel_run(key()));
  const auto answer = running.get();
  // A cancelled silent run returns a value and not an error. That it was cancelled is told by the
  // last event.
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "");
  EXPECT_EQ(channel_.types().back(), "cancelled");
  bool gone = false;
  // Processes that were sent a signal need a moment to go, so this also polls for about ten
  // seconds.
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = !running_process(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the cancelled turn";
  // Keeps a failing test from leaving the sleeping child behind.
  if (!gone) ::kill(grandchild, SIGKILL);
}

// The application's own calculator and program runner, not stand-ins: the
// model calls both in one turn and each answer is stored and sent back.
TEST_F(RunLoopTest, TheRealCalculatorAndProgramRunnerAnswerTheModel) {
  ASSERT_TRUE(registry_->register_builtin(builtin_tools::make_calculator_tool()));
  ASSERT_TRUE(registry_->register_builtin(builtin_tools::make_shell_exec_tool()));
  // Replaces the fixture's selection, so the model is offered these two tools only.
  agent_.tool_selection = {"builtin:calculator", "builtin:shell-exec"};
  ScriptedModel model([](std::size_t request, const testing::SeenRequest&) {
    // The expression needs the right precedence: 2 + 3 * 4 is 14, and not 20. The program's
    // arguments contain a blank and a dollar sign to show that no shell reads them: "a b" stays
    // one argument and $HOME is printed as it is.
    if (request == 0)
      return ScriptedModel::Turn{
          {tool_call("c1", "builtin__calculator", {{"expression", "2 + 3 * 4"}}),
           tool_call("c2", "builtin__shell-exec",
                     {{"command", "printf"}, {"args", {"%s-%s", "a b", "$HOME"}}})}};
    return ScriptedModel::Turn{{token("14")}};
  });
  auto started = start(model);
  auto outcome = finish(started);
  ASSERT_TRUE(outcome) << error_text(outcome);
  EXPECT_EQ(std::get<RunCompleted>(*outcome).text, "14");
  EXPECT_EQ(model.refusal(), std::nullopt);
  ASSERT_EQ(model.requests(), 2u);
  const auto second = model.request(1);
  std::vector<std::string> answers;
  // Collects the results in the order of the messages, which is the order of the calls: the
  // calculator first, then the program.
  for (const auto& message : second.messages)
    if (message.role == "tool") answers.push_back(message.content);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].find("14"), std::string::npos) << answers[0];
  EXPECT_NE(answers[1].find("a b-$HOME"), std::string::npos) << answers[1];
  const auto stored = rows("content");
  // Stored content is written with its keys sorted.
  EXPECT_NE(stored.find("{\"toolResult\":{\"output\":14,\"toolUseId\":\"c1\"}}"), std::string::npos)
      << stored;
  EXPECT_NE(stored.find("{\"exitCode\":0,\"stderr\":\"\",\"stdout\":\"a b-$HOME\"}"),
            std::string::npos)
      << stored;
}

}  // namespace
}  // namespace kelvo::agent_runner
