// The run, report and cancel commands on the real application: a run
// belongs to its window, streams its events on the page's channel, and
// extension pages reach none of them.

#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>
#include <array>
#include <atomic>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "chosen_answers.h"
#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/agent_tools/tool_registry.h"
#include "kelvo/app/application.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/agents.h"
#include "kelvo/storage/ai_credentials.h"
#include "kelvo/storage/data_store.h"
#include "loopback_server.h"
#include "process_group.h"
#include "provider_streams.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::agent_runner {
namespace {

using kelvo::Json;

// Shells out to the sqlite3 command line, so the query sits inside double quotes: it may hold
// single-quoted SQL strings but no double quotes, dollar signs or backticks. Columns come back
// joined by "|" and rows end in a newline. Only standard output is captured, so a query that fails
// shows up as missing text in the caller's comparison.
std::string run_sqlite(const std::filesystem::path& db, const std::string& sql) {
  const std::string command = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  return out;
}

class AgentRunCommandsTest : public ::testing::Test {
 protected:
  // The commands and the tests share this one state object: a test opens a run or a pending call
  // here directly, then checks what a command did to it. The pointer is dereferenced unchecked, so
  // the application must already hold the state.
  AgentRunnerState& runs() { return *app_.app().state().try_get<AgentRunnerState>(); }
  kelvo::testing::TestApp app_;
};

TEST_F(AgentRunCommandsTest, AnotherWindowsReportsFindNothingOfARun) {
  // The run is opened in the state itself under the pair of window and stream, so no provider or
  // agent is needed. The flag returned is the one a cancel sets, which lets the test watch it
  // directly.
  auto flag = runs().begin_run({"main", "s1"});
  ASSERT_TRUE(flag);
  auto tool = runs().begin_tool_call({"main", "s1"}, "c1");
  ASSERT_TRUE(tool);
  const Json report = {{"streamId", "s1"}, {"toolCallId", "c1"}, {"result", {{"ok", true}}}};
  auto elsewhere = app_.invoke("settings", "agents_report_tool_result", report);
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().dump().find("agent stream 's1' has no pending tool call"),
            std::string::npos)
      << elsewhere.error().dump();
  // A cancel for a stream the calling window does not own still succeeds as a command, unlike the
  // report above, which is refused. The untouched flag is therefore the real check here, not the
  // command's result.
  ASSERT_TRUE(app_.invoke("settings", "agents_cancel_run", {{"streamId", "s1"}}));
  EXPECT_FALSE(flag->is_set());
  // The run's own window reaches it.
  ASSERT_TRUE(app_.invoke("main", "agents_report_tool_result", report));
  // The same report that failed from "settings" now fills the pending call. The receive does not
  // wait, so the result has to be there by the time the command has returned.
  auto got = tool->try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, (Json{{"ok", true}}));
  ASSERT_TRUE(app_.invoke("main", "agents_cancel_run", {{"streamId", "s1"}}));
  EXPECT_TRUE(flag->is_set());
}

TEST_F(AgentRunCommandsTest, APermissionAnswerIsReadStrictlyAndOnlyFromTheAppsPages) {
  auto prompt = runs().begin_mcp_permission({"main", "s1"}, "c1");
  ASSERT_TRUE(prompt);
  const Json answer = {{"streamId", "s1"}, {"toolCallId", "c1"}, {"decision", "allow_always"}};
  // The window is the right one and the answer is well formed, so the page's address alone causes
  // this refusal. It comes from the access list, which the exact error text shows, and not from
  // the lookup of the prompt.
  auto from_extension = app_.invoke_from("main", "kelvo-extension://weather/index.html",
                                         "agents_report_mcp_permission", answer);
  ASSERT_FALSE(from_extension);
  EXPECT_EQ(from_extension.error(), "Command agents_report_mcp_permission not allowed by ACL");
  // Same letters, other case: a decision must match its spelling exactly. The refusal must not use
  // up the prompt either, because the correct answer two steps later still has to find it pending.
  auto shouted = answer;
  shouted["decision"] = "ALLOW_ALWAYS";
  EXPECT_FALSE(app_.invoke("main", "agents_report_mcp_permission", shouted));
  EXPECT_FALSE(prompt->try_receive());  // still pending
  ASSERT_TRUE(app_.invoke("main", "agents_report_mcp_permission", answer));
  EXPECT_EQ(prompt->try_receive(), McpPermissionChoice::AllowAlways);
}

// Chunks a page sends over the real socket without waiting for each reply
// reach the run in the order they were sent.
TEST_F(AgentRunCommandsTest, ChunksSentBackToBackReachTheRunInTheirOrder) {
  // Window and stream have to match the "window" and "streamId" written into the socket lines
  // below, and "r1" their "requestId". A mismatch in one of them would leave this receiver empty.
  const RunKey key{"main", "s1"};
  auto flag = runs().begin_run(key);
  auto chunks = runs().begin_ai_stream(key, "r1");
  ASSERT_TRUE(flag && chunks);
  kelvo::testing::TempDir dir;
  const auto server = app_.serve_socket(dir.path() / "ipc.sock");
  auto client = host::IpcSocketClient::connect(dir.path() / "ipc.sock");
  ASSERT_TRUE(client) << client.error();
  constexpr int kChunks = 500;
  // Each line goes out before a single reply is read, so many can be queued at once and a
  // reordering would have a chance to show. The number is spliced into the token: for i = 7 the
  // chunk carries "t7". The request id stays 1 throughout, so replies cannot be told apart and
  // just their count and success matter.
  for (int i = 0; i < kChunks; ++i)
    ASSERT_TRUE(client->send_line(
        R"({"id":1,"window":"main","command":"agents_report_ai_chunk","args":{"streamId":"s1",)"
        R"("requestId":"r1","chunk":{"type":"token","token":"t)" +
        std::to_string(i) + R"("}}})"));
  // Reading one reply for each line sent also serves as a barrier: after the last one, each chunk
  // has been accepted, so the queue can be drained below without waiting.
  for (int i = 0; i < kChunks; ++i) {
    const auto reply = client->read_line(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(*reply, R"({"id":1,"ok":true,"result":null})");
  }
  std::vector<std::string> sent, received;
  for (int i = 0; i < kChunks; ++i) sent.push_back("t" + std::to_string(i));
  // Draining stops at the first empty receive. A chunk of another kind would be skipped here and
  // then show up as a shorter list, so the comparison covers loss, duplication and order at once.
  while (auto chunk = chunks->try_receive())
    if (const auto* token = std::get_if<ai_types::chat_event::Token>(&*chunk))
      received.push_back(token->token);
  EXPECT_EQ(received, sent);
  (void)runs().finish_run(key);
}

}  // namespace
}  // namespace kelvo::agent_runner

namespace kelvo::agent_runner {
namespace {

using kelvo::testing::LoopbackServer;
using kelvo::testing::Reply;
using kelvo::testing::ServedRequest;

// Ends in its own line break so it can be placed straight into a response head. A head written by
// hand, as in stalled(), must still add the empty line that separates it from the body.
constexpr const char* kEventStream = "Content-Type: text/event-stream\r\n";
// Each marker is a distinct text that enters a run by a different way: user message, stored key,
// tool argument, tool result and model answer. When one turns up in a log, the failure names which
// way leaked.
constexpr const char* kUserMarker = "MARKER-USER-31";
constexpr const char* kKeyMarker = "sk-MARKER-KEY-32";
constexpr const char* kArgumentMarker = "MARKER-ARG-33";
constexpr const char* kOutputMarker = "MARKER-OUT-34";
constexpr const char* kModelMarker = "MARKER-MODEL-35";

// Builds one server-sent event holding one choice. The default finish is JSON null, meaning the
// answer goes on: {{"content", "Hello"}} becomes data:
// {"choices":[{"delta":{"content":"Hello"},"finish_reason":null}]} and an empty line. A closing
// chunk passes an empty delta with a reason such as "stop" or "tool_calls".
std::string openai_chunk(const Json& delta, const Json& finish = nullptr) {
  return "data: " + Json{{"choices", {{{"delta", delta}, {"finish_reason", finish}}}}}.dump() +
         "\n\n";
}

// The head and `first` bytes of a streamed answer, then silence until the client goes.
Reply stalled(const std::string& first) {
  // The response is written out byte by byte because it must stay unfinished. It gives no
  // Content-Length, so the client cannot take the body as complete while the connection stays
  // open; a run reading it ends by being cancelled or dropped.
  Reply reply;
  reply.bytes = std::string("HTTP/1.1 200 OK\r\n") + kEventStream + "\r\n" + first;
  reply.stall = true;
  return reply;
}

// Returns void because the fatal gtest assertions can only be used in such functions. A failure
// here ends just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void insert(storage::Connection& connection, const storage::agents::AgentRow& agent) {
  auto inserted = storage::agents::insert_agent(connection, agent);
  ASSERT_TRUE(inserted) << agent.id << ": " << inserted.error().text();
}

// Adds the closing [DONE] event itself, so callers pass just their chunks. An answer that should
// never finish goes through stalled() instead.
Reply streamed(const std::string& body) {
  return kelvo::testing::replay(200, kEventStream, {{{}, body + "data: [DONE]\n\n"}});
}

// The real application with a loopback OpenAI-compatible provider behind its
// run commands, a stored agent with one extension tool, and its thread.
class AgentRunOnTheAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& state = app_->app().state();
    auto store = state.try_get<storage::DataStore>();
    auto keys = state.try_get<platform::KeystoreState>();
    ASSERT_TRUE(store && keys);
    // The provider key has to be stored under the data key the running application holds, or the
    // run could not read it back. The copy goes into a fixed array because set() takes one, so the
    // key must not be longer than kKeySize.
    std::array<std::uint8_t, storage::crypto::cipher::kKeySize> key{};
    const auto bytes = keys->data_key().bytes();
    std::copy(bytes.begin(), bytes.end(), key.begin());
    auto connection = store->conn();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(storage::ai_credentials::set(**connection, "provider:openai",
                                             SecretString(kKeyMarker), key));
    // One row is filled once and then changed between inserts, so later agents inherit whatever is
    // not overwritten. "silent-1" keeps the name, prompt, provider and model of "agent-1", and
    // "stranded-1" is also silent and without tools. Reordering these inserts changes what the
    // agents are.
    storage::agents::AgentRow agent;
    agent.id = "agent-1";
    agent.name = "Helper";
    agent.system_prompt = "Be brief.";
    agent.provider_id = "openai";
    agent.model_id = "gpt-test";
    agent.tool_selection = {"ext-1:lookup"};
    agent.created_at = agent.updated_at = 1;
    ASSERT_NO_FATAL_FAILURE(insert(**connection, agent));
    agent.id = "silent-1";
    agent.silent = true;
    agent.tool_selection = {};
    ASSERT_NO_FATAL_FAILURE(insert(**connection, agent));
    agent.id = "stranded-1";
    agent.provider_id = "gone";  // not usable: it takes agent-1's provider, saved
    ASSERT_NO_FATAL_FAILURE(insert(**connection, agent));
    ASSERT_TRUE(storage::agents::insert_thread(
        **connection,
        {"thread-1", "agent-1", std::nullopt, false, std::nullopt, std::nullopt, 1, 1}));
    // The extension id and tool name given here, joined by a colon, must equal the "ext-1:lookup"
    // in the first agent's selection; otherwise that agent would have no such tool to offer the
    // model.
    ASSERT_TRUE(tools().register_tier2(
        "ext-1", {{"lookup", "Lookup", "an extension's tool", Json::object()}}));
  }

  // Static because it runs in the initializer of app_, before there is an application to ask. The
  // variables have to be set by then, so each test's application is built already pointing at the
  // loopback server.
  static kelvo::testing::TestAppOptions options(const LoopbackServer& server) {
    kelvo::testing::TestAppOptions options;
    options.variables["KELVO_AI_OPENAI_BASE_URL"] = server.url("/v1");
    // The web search tool's DuckDuckGo page comes from the same server.
    options.variables["KELVO_WEB_SEARCH_DUCKDUCKGO_HTML_BASE"] = server.url("");
    return options;
  }

  // The registry the runs look up, registered here while no area does.
  agent_tools::ToolRegistry& tools() {
    auto& state = app_->app().state();
    // Registers a registry only when the state has none, so repeated calls return the same one and
    // tools added earlier stay. If the application comes to supply its own, that one is used
    // unchanged.
    if (!state.try_get<agent_tools::ToolRegistry>())
      state.manage(std::make_shared<agent_tools::ToolRegistry>());
    return *state.try_get<agent_tools::ToolRegistry>();
  }

  // The smallest settings the runs here need: one provider that is enabled and wants an API key.
  // The id "openai" must match both the agents' provider_id and the "provider:openai" name the key
  // is stored under.
  static Json config() {
    return {{"providers",
             {{{"id", "openai"},
               {"name", "OpenAI"},
               {"requiresApiKey", true},
               {"requiresBaseUrl", false}}}},
            {"configs", {{"openai", {{"enabled", true}}}}},
            {"maxTokens", 256}};
  }

  // The channel name follows from the stream: "s1" sends its events on "events-s1", which is the
  // name tests wait on. The run id is "job-1" for each run built here, so rows cannot be told
  // apart by it when a test makes several runs.
  static Json thread_run(const std::string& stream, const std::string& text,
                         const std::string& agent = "agent-1",
                         const std::string& thread = "thread-1") {
    return {{"agentId", agent},
            {"threadId", thread},
            {"userText", text},
            {"runId", "job-1"},
            {"config", config()},
            {"streamId", stream},
            {"onEvent", "events-" + stream}};
  }

  // An agent offered these built-in tools, with a thread of its own.
  void add_tool_agent(const std::string& agent_id, const std::string& thread_id,
                      const std::vector<std::string>& tools) {
    auto connection = app_->app().state().try_get<storage::DataStore>()->conn();
    ASSERT_TRUE(connection);
    storage::agents::AgentRow agent;
    agent.id = agent_id;
    agent.name = "Toolbox " + agent_id;
    agent.provider_id = "openai";
    agent.model_id = "gpt-test";
    agent.created_at = agent.updated_at = 1;
    // A selection names a built-in tool with a colon, while the model sees two underscores:
    // "fs-read" is stored as "builtin:fs-read" and called as "builtin__fs-read".
    for (const auto& tool : tools) agent.tool_selection.push_back("builtin:" + tool);
    ASSERT_NO_FATAL_FAILURE(insert(**connection, agent));
    ASSERT_TRUE(storage::agents::insert_thread(
        **connection,
        {thread_id, agent_id, std::nullopt, false, std::nullopt, std::nullopt, 1, 1}));
  }

  // The network services' connections, to whatever address, go to this server;
  // "public.example" resolves to a public address.
  void route_connections_here() {
    auto resolver = std::make_shared<kelvo::testing::ChosenAnswers>();
    resolver->answers = {{"public.example", {"93.184.216.34"}}};
    app_->app().state().try_get<network::OutboundRoutes>()->replace(
        {resolver,
         [this](const std::string&, std::uint16_t) {
           return std::pair<std::string, std::uint16_t>{"127.0.0.1", server_.port()};
         },
         {}});
  }

  // Carries neither a thread nor a run id, unlike a thread run, and always uses the stored silent
  // agent. Tests that need another agent overwrite "agentId" in the returned object.
  static Json silent_run(const std::string& stream, const std::string& text) {
    return {{"agentId", "silent-1"},
            {"userText", text},
            {"config", config()},
            {"streamId", stream},
            {"onEvent", "events-" + stream}};
  }

  // A message without a type becomes an empty string instead of being left out, so an unexpected
  // message still breaks a comparison of the whole sequence.
  static std::vector<std::string> types_of(const std::vector<Json>& messages) {
    std::vector<std::string> types;
    for (const auto& message : messages) types.push_back(message.value("type", ""));
    return types;
  }

  // Waits, pumping the application, until the channel holds a message of that type.
  std::optional<Json> wait_for_message(const std::string& channel, const std::string& type) {
    // Up to 3000 rounds with a pause of 5 ms give at least 15 seconds before giving up. Each round
    // looks before it pumps, so a message already on the channel is returned at once, and with
    // several of one type the earliest wins. A timeout yields nullopt, which lets the test report
    // it instead of hanging.
    for (int i = 0; i < 3000; ++i) {
      for (const auto& message : page().channel_messages(channel))
        if (message.value("type", "") == type) return message;
      app_->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // The first request gets one call of the first tool offered, every later one text.
  void answer_one_call_then_text() {
    // The count is shared because the handler lives on in the server after this function has
    // returned, and atomic so that requests served on different threads could not both be taken
    // for the first.
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.respond([served](const ServedRequest& request, const kelvo::testing::Send&) {
      if ((*served)++ == 0) {
        // The function name is read from the request because the name offered to the model need
        // not be the tool's id in the agent's selection. The agent must therefore offer at least
        // one tool, or there is no first entry to read.
        const auto name = Json::parse(request.body)["tools"][0]["function"]["name"];
        return streamed(openai_chunk({{"tool_calls",
                                       {{{"index", 0},
                                         {"id", "call_1"},
                                         {"type", "function"},
                                         {"function", {{"name", name}, {"arguments", "{}"}}}}}}}) +
                        openai_chunk(Json::object(), "tool_calls"));
      }
      return streamed(openai_chunk({{"content", "read it"}}) +
                      openai_chunk(Json::object(), "stop"));
    });
  }

  kelvo::testing::TestPage& page() { return app_->page("main"); }

  void expect_logs_hold_none(const std::vector<std::string>& markers) {
    // Counts the log files seen, since a search through none would pass whatever the run had
    // written. The check at the end makes a missing or renamed log a failure.
    std::size_t logs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app_->root())) {
      if (entry.path().extension() != ".log") continue;
      ++logs;
      const auto text = kelvo::testing::read_file(entry.path());
      for (const auto& marker : markers)
        EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << entry.path();
    }
    EXPECT_GT(logs, 0u);
  }

  // Reads the database from a separate process, so it sees only what the application has
  // committed, not rows still inside an open transaction.
  std::string rows(const std::string& sql) {
    return run_sqlite(app_->app().environment().paths.data_dir / "kelvo_data.db", sql);
  }

  // Must stay declared before app_: the application's options need the server's address while it
  // is being built, and members are destroyed in reverse, so the server outlives the application
  // connected to it.
  LoopbackServer server_;
  // Optional so that a test can end the application halfway with reset() and still question the
  // server. After that, page(), rows() and the other helpers that reach through it must not be
  // used.
  std::optional<kelvo::testing::TestApp> app_{std::in_place, options(server_)};
};

// A thread run from the page: the extension tool is answered through the
// report command while the run waits, every event reaches the run's channel
// in order, and every row is stored under the run id.
TEST_F(AgentRunOnTheAppTest, AThreadRunStreamsItsEventsOnThePagesChannel) {
  auto served = std::make_shared<std::atomic<int>>(0);
  server_.respond([served](const ServedRequest& request, const kelvo::testing::Send&) {
    if ((*served)++ == 0) {
      const auto name = Json::parse(request.body)["tools"][0]["function"]["name"];
      return streamed(
          openai_chunk(
              {{"tool_calls",
                {{{"index", 0},
                  {"id", "call_1"},
                  {"type", "function"},
                  {"function",
                   {{"name", name}, {"arguments", Json{{"q", kArgumentMarker}}.dump()}}}}}}}) +
          openai_chunk(Json::object(), "tool_calls"));
    }
    return streamed(openai_chunk({{"content", kModelMarker}}) +
                    openai_chunk(Json::object(), "stop"));
  });
  // Started without waiting for the reply, because the run cannot finish until this same test has
  // answered its tool call. Waiting here would block both sides.
  auto run = page().begin("agents_run_thread", thread_run("s1", kUserMarker));
  const auto dispatch = wait_for_message("events-s1", "tool_dispatch");
  ASSERT_TRUE(dispatch) << Json(page().channel_messages("events-s1")).dump();
  EXPECT_EQ((*dispatch)["extension_id"], "ext-1");
  EXPECT_EQ((*dispatch)["arguments"], (Json{{"q", kArgumentMarker}}));
  // The call id is taken from the dispatch event, as a page would do, since the report has to name
  // the very call the run is waiting on.
  ASSERT_TRUE(
      page().invoke("agents_report_tool_result", {{"streamId", "s1"},
                                                  {"toolCallId", (*dispatch)["tool_call_id"]},
                                                  {"result", {{"answer", kOutputMarker}}}}));
  const auto reply = app_->await_reply(run);
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ(*reply, Json(nullptr));

  const auto messages = page().channel_messages("events-s1");
  // The assistant turn is stored before its tool is dispatched, so the call is on record even if
  // no answer comes. The first turn has no text and so gives no text_delta; the second has one
  // chunk of it and gives one.
  EXPECT_EQ(types_of(messages),
            (std::vector<std::string>{"user_message_persisted", "assistant_turn_persisted",
                                      "tool_dispatch", "text_delta", "assistant_turn_persisted",
                                      "completed"}))
      << Json(messages).dump();
  // Rows may share a creation time, so rowid settles the order. The four are the user's message,
  // the assistant's call, the tool's result and the final answer.
  EXPECT_EQ(rows("SELECT role, run_id FROM messages ORDER BY created_at, rowid"),
            "user|job-1\nassistant|job-1\ntool|job-1\nassistant|job-1\n");
  EXPECT_EQ(rows("SELECT title FROM threads"), std::string(kUserMarker) + "\n");
  // The provider read the page's answer as the call's result.
  const auto requests = server_.requests();
  // One request led to the call and the second carried its result back. A third would mean the run
  // had gone on after the model's "stop".
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find(kOutputMarker), std::string::npos);
  // The stored key has to come back decrypted to appear here, so this also proves that SetUp
  // stored it under the right data key.
  EXPECT_EQ(requests[0].header("authorization"), std::string("Bearer ") + kKeyMarker);

  // What the run saw stays out of the log: no user text, key, argument, output or answer.
  expect_logs_hold_none({kUserMarker, kKeyMarker, kArgumentMarker, kOutputMarker, kModelMarker});
}

// Reports for streams nobody runs are refused one by one, ten thousand of
// them, and leave nothing behind; then a run's tool answered with a result of
// nearly 16 MiB (what one socket line carries) reaches the model whole.
TEST_F(AgentRunOnTheAppTest, StrayReportsAreRefusedAndAHugeToolResultReachesTheModel) {
  // The three report commands take turns by remainder: 0 sends a chunk, 1 a tool result, 2 a
  // permission answer, and 3 a chunk again. Each stream name is new, so no report can meet state
  // from an earlier one.
  for (int i = 0; i < 10'000; ++i) {
    const std::string stream = "ghost-" + std::to_string(i);
    const auto refused =
        i % 3 == 0 ? page().invoke("agents_report_ai_chunk",
                                   {{"streamId", stream},
                                    {"requestId", "r-1"},
                                    {"chunk", {{"type", "token"}, {"text", "x"}}}})
        : i % 3 == 1
            ? page().invoke("agents_report_tool_result",
                            {{"streamId", stream}, {"toolCallId", "c-1"}, {"result", 1}})
            : page().invoke(
                  "agents_report_mcp_permission",
                  {{"streamId", stream}, {"toolCallId", "c-1"}, {"decision", "allow_once"}});
    ASSERT_FALSE(refused) << i;
  }

  // 16,777,216 bytes less 4,096 gives 16,773,120, which leaves room for the rest of the command
  // around the result. The letter r needs no escaping in JSON, so the text can be searched for
  // unchanged in the provider's request, however often it was encoded on the way.
  const std::string huge(16 * 1024 * 1024 - 4096, 'r');
  answer_one_call_then_text();
  auto run = page().begin("agents_run_thread", thread_run("s9", "summarise"));
  const auto dispatch = wait_for_message("events-s9", "tool_dispatch");
  ASSERT_TRUE(dispatch);
  ASSERT_TRUE(page().invoke(
      "agents_report_tool_result",
      {{"streamId", "s9"}, {"toolCallId", (*dispatch)["tool_call_id"]}, {"result", huge}}));
  const auto reply = app_->await_reply(run);
  ASSERT_TRUE(reply) << reply.error().dump();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find(huge), std::string::npos);
}

// A tool result over the real socket: a line one byte over the socket's cap
// is refused and ends that connection, and leaves the run waiting; the
// longest line that fits then carries the result to the model whole.
TEST_F(AgentRunOnTheAppTest, AToolResultAtTheSocketsLineCapReachesTheModelWhole) {
  answer_one_call_then_text();
  auto run = page().begin("agents_run_thread", thread_run("s10", "summarise"));
  const auto dispatch = wait_for_message("events-s10", "tool_dispatch");
  ASSERT_TRUE(dispatch);
  kelvo::testing::TempDir dir;
  const auto socket = app_->serve_socket(dir.path() / "ipc.sock");
  // The line is put together by hand because its length has to be exact. The call id goes through
  // dump() to get its quotes and any escapes, so head.size() counts precisely what will be sent.
  const std::string head =
      R"({"id":1,"window":"main","command":"agents_report_tool_result","args":{"streamId":"s10",)"
      R"("toolCallId":)" +
      (*dispatch)["tool_call_id"].dump() + R"(,"result":")";
  const std::string tail = R"("}})";
  // Whatever the cap leaves after the fixed parts is the longest result that fits. With a head of
  // 120 bytes and a tail of 3, say, it would be the cap less 123. The filler takes one byte per
  // letter, so one letter more is one byte over.
  const std::size_t fits = host::IpcSocketServer::kMaxLineBytes - head.size() - tail.size();
  // The reply lines to one line sent on a connection of its own, until the server ends it.
  const auto replies_to = [&](std::size_t result_bytes) {
    std::vector<std::string> replies;
    auto client = host::IpcSocketClient::connect(dir.path() / "ipc.sock");
    // A non-fatal check followed by a return, because the fatal assertions cannot be used in a
    // lambda that returns a value. Without the return, the next step would use a client that never
    // connected.
    EXPECT_TRUE(client) << client.error();
    if (!client) return replies;
    EXPECT_TRUE(client->send_line(head + std::string(result_bytes, 'r') + tail));
    // Ending the sending side tells the server that no more lines will come, so it can close after
    // its reply. The loop below reads until an error, and would otherwise sit out its 60 second
    // timeout after an accepted line.
    client->shutdown_sending();
    while (auto reply = client->read_line(std::chrono::seconds(60))) replies.push_back(*reply);
    return replies;
  };

  // The refusal carries a null id although the line began with id 1, so a client cannot match it
  // to its request by id. Being the sole reply, it also shows that the connection ended there.
  EXPECT_EQ(
      replies_to(fits + 1),
      std::vector<std::string>{
          R"({"id":null,"ok":false,"error":"invalid request: the line is longer than the limit"})"});
  // Pumping first gives a result accepted by mistake the chance to move the run on. Without it,
  // the next two checks could pass merely because nothing had been processed yet.
  app_->pump();
  EXPECT_FALSE(run.replied());
  EXPECT_EQ(server_.requests().size(), 1u);

  EXPECT_EQ(replies_to(fits), std::vector<std::string>{R"({"id":1,"ok":true,"result":null})"});
  const auto reply = app_->await_reply(run);
  ASSERT_TRUE(reply) << reply.error().dump();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The two searches together fix the length exactly: a run of "fits" letters is present, and one
  // a single letter longer is not. The second would also catch the refused result reaching the
  // model after all.
  EXPECT_NE(requests[1].body.find(std::string(fits, 'r')), std::string::npos);
  EXPECT_EQ(requests[1].body.find(std::string(fits + 1, 'r')), std::string::npos);
}

// A cancel from the page ends a run mid-stream (the provider sees its socket
// close) and, sent before the run starts, ends it before any request.
TEST_F(AgentRunOnTheAppTest, ACancelFromThePageEndsTheRunAtOnceOrBeforeItStarts) {
  server_.answer(stalled(openai_chunk({{"content", "Thinking"}})));
  auto run = page().begin("agents_run_thread", thread_run("s2", "plan my week"));
  // Waiting for the first text makes sure the answer is already streaming. A cancel sent sooner
  // could end the run before its request and test the other case instead.
  ASSERT_TRUE(wait_for_message("events-s2", "text_delta"));
  ASSERT_TRUE(page().invoke("agents_cancel_run", {{"streamId", "s2"}}));
  const auto reply = app_->await_reply(run);
  ASSERT_TRUE(reply) << reply.error().dump();
  // A cancelled run replies with success and reports its end as an event. The text streamed so far
  // is not announced as a persisted turn, so "cancelled" directly follows the delta.
  EXPECT_EQ(types_of(page().channel_messages("events-s2")),
            (std::vector<std::string>{"user_message_persisted", "text_delta", "cancelled"}));
  EXPECT_EQ(server_.wait_for_client_closes(1).size(), 1u);

  // Early: the cancel comes first and the run that follows under that stream ends cancelled.
  ASSERT_TRUE(page().invoke("agents_cancel_run", {{"streamId", "s3"}}));
  const auto silent = page().invoke("agents_run_silent", silent_run("s3", "hello"));
  ASSERT_TRUE(silent) << silent.error().dump();
  EXPECT_EQ(*silent, "");
  EXPECT_EQ(types_of(page().channel_messages("events-s3")),
            (std::vector<std::string>{"cancelled"}));
  EXPECT_EQ(server_.requests().size(), 1u);
}

// A silent run answers the model's text, and tells every window when its
// agent had to take another provider; a second run under a stream still
// running is refused with nothing sent on its channel.
TEST_F(AgentRunOnTheAppTest, ASilentRunAnswersItsTextAndAStreamRunsOnce) {
  server_.answer(streamed(openai_chunk({{"content", "Hello"}}) +
                          openai_chunk({{"content", " there"}}) +
                          openai_chunk(Json::object(), "stop")));
  const auto answer = page().invoke("agents_run_silent", silent_run("s4", "hi"));
  ASSERT_TRUE(answer) << answer.error().dump();
  EXPECT_EQ(*answer, "Hello there");
  // Two content chunks give two deltas, while the reply joins them into "Hello there". No
  // user_message_persisted appears, unlike in a thread run.
  EXPECT_EQ(types_of(page().channel_messages("events-s4")),
            (std::vector<std::string>{"text_delta", "text_delta", "assistant_turn_persisted",
                                      "completed"}));
  EXPECT_TRUE(page().events_named("agents:changed").empty());
  // The stranded agent's own provider is not in the config, so the run needs the default agent
  // named here to find a usable one. The single "agents:changed" event and the stored "openai"
  // show that the switch was saved and not just used for this run.
  auto stranded = silent_run("s6", "hi");
  stranded["agentId"] = "stranded-1";
  stranded["config"]["defaultAgentId"] = "agent-1";
  const auto fallen_back = page().invoke("agents_run_silent", stranded);
  ASSERT_TRUE(fallen_back) << fallen_back.error().dump();
  EXPECT_EQ(*fallen_back, "Hello there");
  EXPECT_EQ(page().events_named("agents:changed").size(), 1u);
  EXPECT_EQ(rows("SELECT provider_id FROM agents WHERE id = 'stranded-1'"), "openai\n");

  server_.answer(stalled(""));
  auto first = page().begin("agents_run_silent", silent_run("s5", "hi"));
  // "s4" made the first request and "s6" the second, so the third belongs to "s5". Once it has
  // arrived, the first run surely holds its stream, and the second attempt cannot overtake it.
  server_.wait_for(3);
  auto second = silent_run("s5", "again");
  // A channel of its own separates what the refused run might send from the events of the run that
  // holds the stream.
  second["onEvent"] = "events-s5-second";
  const auto refused = page().invoke("agents_run_silent", second);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().dump().find("agent stream 's5' is already active"), std::string::npos)
      << refused.error().dump();
  EXPECT_TRUE(page().channel_messages("events-s5-second").empty());
  // The provider will never finish this answer, so the first run needs the cancel before its reply
  // can be awaited.
  ASSERT_TRUE(page().invoke("agents_cancel_run", {{"streamId", "s5"}}));
  const auto cancelled = app_->await_reply(first);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
}

// The application's own tools answer a model over several turns: a file
// written then read, the clipboard copied then read, a note created, appended
// to, found and listed, a page fetched through the checked client, a web
// search on a DuckDuckGo page, an image read by OCR and the launcher's own
// search. Each result reaches the model and is stored; none of the texts that went
// through the tools reaches the log.
TEST_F(AgentRunOnTheAppTest, TheBuiltinToolsAnswerTheModelAcrossTurnsAndStayOutOfTheLog) {
  using kelvo::testing::WireFormat;
  // The length of this marker matters as well: it has 18 characters, which is the
  // "bytesWritten":18 expected from the write step. Changing the text means changing that number.
  constexpr const char* kFileMarker = "MARKER-ARG-FILE-41";
  constexpr const char* kClipMarker = "MARKER-CLIP-42";
  constexpr const char* kToolKeyMarker = "MARKER-KEY-TOOL-43";
  constexpr const char* kPageMarker = "MARKER-OUT-PAGE-44";
  constexpr const char* kToolUserMarker = "MARKER-USER-TOOLS-45";
  kelvo::testing::TempDir dir;
  const auto file = (dir.path() / "plan.txt").string();
  const auto image = (dir.path() / "words.png").string();
  // Draws the picture with ImageMagick's convert, which has to be installed along with a font it
  // can use. A non-zero exit stops the test here, so a missing program is not mistaken for a
  // failure of the OCR tool.
  ASSERT_EQ(std::system(("convert -size 640x120 xc:white -fill black -pointsize 56 -annotate "
                         "+20+85 'HELLO OCR WORLD' '" +
                         image + "'")
                            .c_str()),
            0);

  struct Step {
    // Numbers the model's answers from 0. Steps that share a number are sent as calls of one
    // answer, so none of them may depend on another's result.
    std::size_t turn;
    std::string call;
    std::string tool;
    Json arguments;
    std::string answer;  // a piece of the result the model reads
  };
  // The turns carry the dependencies: reading and pasting wait for the writes of turn 0, "a hat"
  // is appended in turn 1 and read in turn 2. There are 6, 3, 2 and 1 calls, twelve in all. The
  // expected pieces are raw JSON text, so the \n in "socks\na hat" is a backslash and an n.
  const std::vector<Step> steps{
      {0,
       "c-write",
       "fs-write",
       {{"path", file}, {"content", kFileMarker}},
       R"({"bytesWritten":18,"ok":true})"},
      {0, "c-copy", "clipboard-write", {{"text", kClipMarker}}, R"({"ok":true})"},
      {0,
       "c-create",
       "notes-create",
       {{"title", "Packing list"}, {"body", "socks"}},
       R"("title":"Packing list")"},
      {0,
       "c-fetch",
       "web-fetch",
       {{"url", "http://public.example/page"},
        {"headers", {{"Authorization", std::string("Bearer ") + kToolKeyMarker}}}},
       std::string(R"({"body":")") + kPageMarker + "\""},
      {0, "c-web", "web-search", {{"query", "kelvo launcher"}}, R"("url":"https://one.test/")"},
      {0, "c-ocr", "ocr-image", {{"path", image}}, "HELLO"},
      {1, "c-read", "fs-read", {{"path", file}}, std::string(R"({"content":")") + kFileMarker},
      {1, "c-paste", "clipboard-read", Json::object(), std::string(R"({"text":")") + kClipMarker},
      {1,
       "c-append",
       "notes-append",
       {{"idOrTitle", "Packing list"}, {"text", "a hat"}},
       R"("title":"Packing list")"},
      {2, "c-get", "notes-get", {{"idOrTitle", "Packing list"}}, R"("body":"socks\na hat")"},
      {2, "c-list", "notes-list", Json::object(), R"("title":"Packing list"})"},
      {3, "c-search", "search", {{"query", "Packing"}}, "["},
  };

  std::vector<std::string> tools;
  for (const auto& step : steps) tools.push_back(step.tool);
  ASSERT_NO_FATAL_FAILURE(add_tool_agent("tools-1", "thread-tools", tools));
  route_connections_here();
  auto turns = std::make_shared<std::atomic<std::size_t>>(0);
  server_.respond([&steps, turns](const ServedRequest& request, const kelvo::testing::Send&) {
    // The page and the search site are served by the same handler as the model. They return before
    // the counter is touched, so a fetch in the middle of a run does not shift the model's turns.
    if (request.path() == "/page")
      return Reply{kelvo::testing::http_response(200, kPageMarker, "Content-Type: text/plain\r\n")};
    if (request.path() == "/html/")
      return Reply{kelvo::testing::http_response(
          200,
          "<div><a rel=\"n\" class=\"result__a result__title\" href=\"//duckduckgo.com/l/?uddg="
          "https%3A%2F%2Fone.test%2F&amp;rut=1\">One <b>hit</b></a>\n<p>\n<a "
          "class=\"result__snippet\" href=\"x\">first\nsnippet</a></div>",
          "Content-Type: text/html; charset=utf-8\r\n")};
    kelvo::testing::StreamedTurn turn;
    const auto number = (*turns)++;
    for (const auto& step : steps)
      if (step.turn == number)
        turn.calls.push_back({step.call, "builtin__" + step.tool, step.arguments});
    // An answer without calls ends the run, and the steps stop at turn 3. The fifth request,
    // number 4, therefore gets the text, which is why the counter must read 5 afterwards.
    if (turn.calls.empty()) turn.text = "done";
    return kelvo::testing::provider_stream(WireFormat::OpenAiChat, turn);
  });

  auto run = page().begin("agents_run_thread", {{"agentId", "tools-1"},
                                                {"threadId", "thread-tools"},
                                                {"userText", kToolUserMarker},
                                                {"runId", "job-tools"},
                                                {"config", config()},
                                                {"streamId", "s-tools"},
                                                {"onEvent", "events-s-tools"}});
  const auto reply = app_->await_reply(run);
  ASSERT_TRUE(reply) << reply.error().dump();
  ASSERT_EQ(turns->load(), 5u);

  // What each request handed the model: the results of every call so far.
  const auto served = server_.requests();
  std::vector<ServedRequest> model_requests;
  for (const auto& request : served)
    if (request.path() == "/v1/chat/completions") model_requests.push_back(request);
  ASSERT_EQ(model_requests.size(), 5u);
  // Each request repeats the conversation so far, so the last one alone holds the results of all
  // earlier turns. The equal count below rules out a result that was lost or given twice.
  const auto seen =
      kelvo::testing::tool_results(WireFormat::OpenAiChat, Json::parse(model_requests.back().body));
  ASSERT_EQ(seen.size(), steps.size());
  const auto stored =
      rows("SELECT content FROM messages WHERE role = 'tool' AND run_id = 'job-tools'");
  for (const auto& step : steps) {
    const auto result =
        std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.call == step.call; });
    ASSERT_NE(result, seen.end()) << step.call;
    EXPECT_NE(result->content.find(step.answer), std::string::npos)
        << step.tool << ": " << result->content;
    EXPECT_NE(stored.find(R"("toolUseId":")" + step.call + "\""), std::string::npos) << step.call;
  }
  EXPECT_NE(stored.find(kPageMarker), std::string::npos);
  EXPECT_EQ(kelvo::testing::read_file(file), kFileMarker);
  const auto fetched =
      std::find_if(served.begin(), served.end(), [](const auto& r) { return r.path() == "/page"; });
  ASSERT_NE(fetched, served.end());
  EXPECT_EQ(fetched->header("host"), "public.example");

  expect_logs_hold_none({kFileMarker, kClipMarker, kToolKeyMarker, kPageMarker, kToolUserMarker});
}

// Calls that build on what came before them. A program's output feeds the
// next call. A fetch whose redirect the address rules refuse, and a call whose
// arguments do not parse, each end their run with the tool's refusal (the
// refused address is never reached); the thread's next run tells the model
// that call did not complete, and its next call goes through.
TEST_F(AgentRunOnTheAppTest, CallsBuildOnTheResultsAndRefusalsBeforeThem) {
  using kelvo::testing::StreamedTurn;
  using kelvo::testing::ToolResultSeen;
  using kelvo::testing::WireFormat;
  constexpr const char* kPageMarker = "MARKER-OUT-PAGE-46";
  constexpr const char* kFileMarker = "MARKER-FILE-47";
  constexpr const char* kRefusedPath = "/latest/meta-data/";
  kelvo::testing::TempDir dir;
  const auto file = (dir.path() / "notes.txt").string();
  kelvo::testing::write_file(file, kFileMarker);
  route_connections_here();

  using Model = std::function<StreamedTurn(std::size_t, const std::vector<ToolResultSeen>&)>;
  // One conversation played against a fresh agent and thread. The number of entries in run_errors
  // also sets how many runs are made, so a case that expects two runs needs two entries even when
  // the second is empty.
  struct Case {
    const char* name;
    std::vector<std::string> tools;
    // The model's answer to its n-th request in the case, given the results it was handed.
    Model model;
    std::vector<std::string> run_errors;  // a piece of each run's error in turn; "" completes
    // Call id and a piece of its result as the model read it last.
    std::vector<std::pair<std::string, std::string>> results;
  };
  // Returns a pointer into the caller's vector, so it is good only while that vector lives and is
  // unchanged; null means that the call has no result there.
  const auto find_result = [](const std::vector<ToolResultSeen>& seen,
                              const std::string& call) -> const ToolResultSeen* {
    const auto found =
        std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.call == call; });
    return found == seen.end() ? nullptr : &*found;
  };
  const auto result_of = [&](const std::vector<ToolResultSeen>& seen, const std::string& call) {
    const auto* found = find_result(seen, call);
    return found ? Json::parse(found->content) : Json();
  };
  // The request number n goes on counting across the runs of a case. In the redirect case, run 0
  // makes request 0 and ends with the refusal; run 1 makes request 1 with a new call and request
  // 2, which gets the closing text.
  const std::vector<Case> cases{
      {"a program's output feeding the next call",
       {"shell-exec", "calculator"},
       [&](std::size_t n, const std::vector<ToolResultSeen>& seen) -> StreamedTurn {
         // The program prints 6*7 without a newline, and the next call passes that output on as
         // its expression. The result 42 can only come about if the first result reached the model
         // between the two calls.
         if (n == 0)
           return {"",
                   {{"c-print",
                     "builtin__shell-exec",
                     {{"command", "printf"}, {"args", Json::array({"6*7"})}}}}};
         if (n == 1)
           return {"",
                   {{"c-calc",
                     "builtin__calculator",
                     {{"expression", result_of(seen, "c-print").value("stdout", "")}}}}};
         return {"42", {}};
       },
       {""},
       {{"c-print", R"("stdout":"6*7")"}, {"c-calc", "42"}}},
      {"a redirect the address rules refuse",
       {"web-fetch"},
       [](std::size_t n, const std::vector<ToolResultSeen>&) -> StreamedTurn {
         if (n == 0)
           return {"", {{"c-hop", "builtin__web-fetch", {{"url", "http://public.example/hop"}}}}};
         if (n == 1)
           return {"", {{"c-page", "builtin__web-fetch", {{"url", "http://public.example/page"}}}}};
         return {"fetched", {}};
       },
       {"Requests to private or loopback address '169.254.169.254' are not allowed", ""},
       {{"c-hop", "tool call did not complete"}, {"c-page", kPageMarker}}},
      {"arguments cut short, then sent whole",
       {"fs-read"},
       [&](std::size_t n, const std::vector<ToolResultSeen>&) -> StreamedTurn {
         // The raw text stands for arguments that broke off: it opens the path's string but closes
         // neither string nor object. The tool then finds no path at all, which is why the
         // expected error speaks of a missing argument and not of bad JSON.
         if (n == 0)
           return {"", {{"c-cut", "builtin__fs-read", Json::object(), R"({"path": ")" + file}}};
         if (n == 1) return {"", {{"c-whole", "builtin__fs-read", {{"path", file}}}}};
         return {"read", {}};
       },
       {"missing required 'path' string argument", ""},
       {{"c-cut", "tool call did not complete"}, {"c-whole", kFileMarker}}},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const auto& test = cases[at];
    SCOPED_TRACE(test.name);
    // Separate names for each case keep one case's messages out of the history another one sends
    // to the model.
    const std::string agent = "scenario-" + std::to_string(at);
    const std::string thread = "thread-" + agent;
    ASSERT_NO_FATAL_FAILURE(add_tool_agent(agent, thread, test.tools));
    auto turns = std::make_shared<std::atomic<std::size_t>>(0);
    server_.respond([&test, turns](const ServedRequest& request, const kelvo::testing::Send&) {
      if (request.path() == "/page")
        return Reply{
            kelvo::testing::http_response(200, kPageMarker, "Content-Type: text/plain\r\n")};
      if (request.path() == "/hop")
        return Reply{kelvo::testing::redirect_response(
            302, std::string("http://169.254.169.254") + kRefusedPath)};
      const auto seen =
          kelvo::testing::tool_results(WireFormat::OpenAiChat, Json::parse(request.body));
      return kelvo::testing::provider_stream(WireFormat::OpenAiChat, test.model((*turns)++, seen));
    });
    // The server's list of requests keeps growing over the cases, so the position is noted here
    // and the checks below start from it.
    const auto before = server_.requests().size();
    for (std::size_t run = 0; run < test.run_errors.size(); ++run) {
      // Each run gets its own stream but shares the case's thread. The thread is what lets the
      // second run see the call that the first one left without a result.
      const std::string stream = agent + "-run-" + std::to_string(run);
      auto started = page().begin("agents_run_thread", thread_run(stream, "go on", agent, thread));
      const auto reply = app_->await_reply(started);
      if (test.run_errors[run].empty()) {
        EXPECT_TRUE(reply) << run << ": " << reply.error().dump();
      } else {
        ASSERT_FALSE(reply) << run;
        EXPECT_NE(reply.error().dump().find(test.run_errors[run]), std::string::npos)
            << run << ": " << reply.error().dump();
      }
    }
    const auto served = server_.requests();
    std::vector<ToolResultSeen> last_seen;
    for (auto request = served.begin() + static_cast<std::ptrdiff_t>(before);
         request != served.end(); ++request) {
      // Connections to whatever address are routed to this server, so a redirect that was followed
      // would arrive here under the refused path. Its absence shows that the address was refused
      // before connecting.
      EXPECT_NE(request->path(), kRefusedPath);
      // Overwritten on each model request, so what remains is what the model was told last. Page
      // fetches are passed over, as their bodies hold no conversation.
      if (request->path() == "/v1/chat/completions")
        last_seen =
            kelvo::testing::tool_results(WireFormat::OpenAiChat, Json::parse(request->body));
    }
    ASSERT_EQ(last_seen.size(), test.results.size());
    for (const auto& [call, piece] : test.results) {
      const auto* result = find_result(last_seen, call);
      ASSERT_NE(result, nullptr) << call;
      EXPECT_NE(result->content.find(piece), std::string::npos) << call << ": " << result->content;
    }
  }
}

// A cancel while a program the model started is still running ends the run
// cancelled at once, and takes the program's whole process group with it.
TEST_F(AgentRunOnTheAppTest, ACancelDuringALongProgramEndsTheRunAndItsProcessGroup) {
  kelvo::testing::TempDir dir;
  const auto pid_file = dir.path() / "group";
  ASSERT_NO_FATAL_FAILURE(add_tool_agent("runner-1", "thread-runner", {"shell-exec"}));
  auto turns = std::make_shared<std::atomic<std::size_t>>(0);
  server_.respond([&pid_file, turns](const ServedRequest&, const kelvo::testing::Send&) {
    kelvo::testing::StreamedTurn turn;
    // The shell writes its process id to a temporary name and renames it, so the test never reads
    // a half-written file. One sleep runs in the background and one in the foreground, so stopping
    // the shell alone would leave others alive in its group.
    if ((*turns)++ == 0)
      turn.calls.push_back(
          {"c-long",
           "builtin__shell-exec",
           {{"command", "sh"},
            {"args",
             {"-c", "echo $$ > '" + pid_file.string() + ".tmp'; mv '" + pid_file.string() +
                        ".tmp' '" + pid_file.string() + "'; sleep 60 & sleep 60; wait"}}}});
    else
      turn.text = "never asked";
    return kelvo::testing::provider_stream(kelvo::testing::WireFormat::OpenAiChat, turn);
  });
  auto run = page().begin("agents_run_thread",
                          thread_run("s-long", "run it", "runner-1", "thread-runner"));
  std::string group_text;
  for (int i = 0; i < 3000 && group_text.empty(); ++i) {
    if (std::filesystem::exists(pid_file)) group_text = kelvo::testing::read_file(pid_file);
    app_->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(group_text.empty());
  const pid_t group = std::stoi(group_text);
  // Proves that the group exists before the cancel; otherwise finding it gone later would mean
  // nothing. The shell's own id is taken as the group's id, which holds only if the tool starts
  // the program as leader of a new group.
  ASSERT_FALSE(kelvo::testing::process_group_is_gone(group));

  ASSERT_TRUE(page().invoke("agents_cancel_run", {{"streamId", "s-long"}}));
  const auto reply = app_->await_reply(run);
  ASSERT_TRUE(reply) << reply.error().dump();
  const auto types = types_of(page().channel_messages("events-s-long"));
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "cancelled") << Json(types).dump();
  // One model request in total: the cancelled call's result was not sent on for another answer, so
  // the "never asked" text was never served.
  EXPECT_EQ(turns->load(), 1u);
  bool gone = false;
  // Polls for about 10 seconds, since processes take a moment to disappear after a signal. That is
  // well short of the 60 second sleeps, so the group cannot pass by simply running out.
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = kelvo::testing::process_group_is_gone(group);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "process group " << group << " outlived the cancelled run";
  // A negative id signals the whole group. It is cleanup for the failing case, so the sleeps do
  // not outlive the test.
  if (!gone) ::kill(-group, SIGKILL);
}

// Quitting with a run in flight waits for nothing, and the run's provider
// connection closes.
TEST_F(AgentRunOnTheAppTest, QuittingDropsARunInFlight) {
  // The server leaves this answer open on its side, so a close seen at the end has to come from
  // the application.
  server_.answer(stalled(openai_chunk({{"content", "Thinking"}})));
  const auto in_flight = page().begin("agents_run_thread", thread_run("s7", "plan my week"));
  ASSERT_TRUE(wait_for_message("events-s7", "text_delta"));
  // Destroys the application while the answer is still streaming. The handle for the run stays in
  // scope but is never awaited, and from here on the test may use only the server.
  app_.reset();
  EXPECT_EQ(server_.wait_for_client_closes(1).size(), 1u);
}

}  // namespace
}  // namespace kelvo::agent_runner
