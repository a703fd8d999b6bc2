// The registry of runs and hand-offs: refusals with their texts, the order
// of cancellations, early cancellations and their bounds, windows apart.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"

namespace kelvo::agent_runner {
namespace {

// A run is keyed by its window and its stream id. The error texts below name only the stream,
// 's1', whichever window asked.
const RunKey kRun{"main", "s1"};

// Turns a result into one comparable string, "ok" or the error's message, so a case can expect
// success and failure in the same way.
std::string error_of(const Expected<void, AppError>& result) {
  return result ? std::string("ok") : result.error().message();
}

// One pending entry of each kind is opened first, and all the cases then run against that same
// state. A refused report must leave the entry in place: the last three cases expect "already has
// a pending" errors, which would not come if an earlier wrong id had used up c1, p1 or r1.
TEST(AgentRunnerStateTest, ReportsWithoutTheirPendingEntryAreRefusedByName) {
  AgentRunnerState state;
  // The returned receiver is a temporary that is gone after this line, yet the entry stays
  // pending. An entry ends when it is reported or its run is cancelled, not when its receiver is
  // dropped.
  ASSERT_TRUE(state.begin_tool_call(kRun, "c1"));
  ASSERT_TRUE(state.begin_mcp_permission(kRun, "p1"));
  ASSERT_TRUE(state.begin_ai_stream(kRun, "r1"));
  struct Case {
    const char* name;
    std::function<Expected<void, AppError>()> report;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tool result, wrong id",
       [&] { return state.report_tool_result(kRun, "c2", nullptr, std::nullopt); },
       "Validation error: tool result id 'c2' does not match pending call 'c1'"},
      {"permission, wrong id",
       [&] { return state.report_mcp_permission(kRun, "p2", McpPermissionChoice::Never); },
       "Validation error: MCP permission result id 'p2' does not match pending call 'p1'"},
      {"chunk, wrong request",
       [&] { return state.report_ai_chunk(kRun, "r2", ai_types::chat_event::Done{}); },
       "Validation error: AI stream request id 'r2' does not match pending stream 'r1'"},
      {"another window's tool result",
       [&] {
         // The right call id from another window is reported as not found and not as a mismatch,
         // because the lookup uses the whole key and not just the stream id.
         return state.report_tool_result({"other", "s1"}, "c1", nullptr, std::nullopt);
       },
       "Not found: agent stream 's1' has no pending tool call"},
      {"another window's permission",
       [&] {
         return state.report_mcp_permission({"other", "s1"}, "p1", McpPermissionChoice::Never);
       },
       "Not found: agent stream 's1' has no pending MCP permission request"},
      {"another window's chunk",
       [&] {
         return state.report_ai_chunk({"other", "s1"}, "r1", ai_types::chat_event::Done{});
       },
       "Not found: agent stream 's1' has no pending AI stream"},
      {"a second tool call",
       [&] {
         // Beginning a call yields a receiver on success. The cases need a plain result, so the
         // receiver is dropped and just the error is passed on.
         auto again = state.begin_tool_call(kRun, "c3");
         return again ? Expected<void, AppError>{} : Unexpected(again.error());
       },
       "Validation error: agent stream 's1' already has a pending tool call"},
      {"a second prompt",
       [&] {
         auto again = state.begin_mcp_permission(kRun, "p3");
         return again ? Expected<void, AppError>{} : Unexpected(again.error());
       },
       "Validation error: agent stream 's1' already has a pending MCP permission request"},
      {"a second stream",
       [&] {
         auto again = state.begin_ai_stream(kRun, "r3");
         return again ? Expected<void, AppError>{} : Unexpected(again.error());
       },
       "Validation error: agent stream 's1' already has a pending AI stream"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(error_of(test.report()), test.error);
  }
}

TEST(AgentRunnerStateTest, AnAnswerWhoseWaiterIsGoneIsAnErrorButAChunkIsNot) {
  AgentRunnerState state;
  { auto receiver = state.begin_tool_call(kRun, "c1"); }
  // The receiver was destroyed at the end of the block above, so there is nobody to deliver to.
  // This report fails but also removes the entry, which is why the same report made again finds
  // nothing pending.
  EXPECT_EQ(error_of(state.report_tool_result(kRun, "c1", nullptr, std::nullopt)),
            "agent runner stopped before tool result arrived");
  EXPECT_EQ(error_of(state.report_tool_result(kRun, "c1", nullptr, std::nullopt)),
            "Not found: agent stream 's1' has no pending tool call");
  { auto receiver = state.begin_mcp_permission(kRun, "p1"); }
  EXPECT_EQ(error_of(state.report_mcp_permission(kRun, "p1", McpPermissionChoice::AllowOnce)),
            "agent runner stopped before MCP permission arrived");
  { auto receiver = state.begin_ai_stream(kRun, "r1"); }
  // A chunk with no reader left is dropped without an error. A token leaves the stream pending,
  // while Done closes it: the first Done is accepted and the second no longer finds a stream.
  EXPECT_EQ(error_of(state.report_ai_chunk(kRun, "r1", ai_types::chat_event::Token{"x"})), "ok");
  EXPECT_EQ(error_of(state.report_ai_chunk(kRun, "r1", ai_types::chat_event::Done{})), "ok");
  EXPECT_EQ(error_of(state.report_ai_chunk(kRun, "r1", ai_types::chat_event::Done{})),
            "Not found: agent stream 's1' has no pending AI stream");
}

TEST(AgentRunnerStateTest, RunsAreOnePerKeyAndEarlyCancellationsAreBounded) {
  auto now = std::chrono::steady_clock::time_point{};
  // The state reads its time through this lambda, so moving `now` ages its entries without any
  // real waiting.
  AgentRunnerState state([&] { return now; });
  auto flag = state.begin_run(kRun);
  ASSERT_TRUE(flag);
  EXPECT_EQ(state.begin_run(kRun).error().message(),
            "Validation error: agent stream 's1' is already active");
  // The same stream id in another window is another run.
  auto other = state.begin_run({"other", "s1"});
  ASSERT_TRUE(other);
  ASSERT_TRUE(state.cancel_run(kRun));
  // Only the cancelled window's flag is set, though both runs share the stream id.
  EXPECT_TRUE(flag->is_set());
  EXPECT_FALSE(other->is_set());
  ASSERT_TRUE(state.finish_run(kRun));
  ASSERT_TRUE(state.finish_run(kRun));  // twice changes nothing

  // Cancelled before it began: it begins cancelled, and nothing is kept after it.
  ASSERT_TRUE(state.cancel_run({"main", "early"}));
  auto early = state.begin_run({"main", "early"});
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->is_set());
  EXPECT_EQ(state.early_cancel_count(), 0u);

  // None of these runs ever begins, so nothing uses up their cancellations. The count stops at the
  // bound however many are recorded.
  for (int at = 0; at < 2000; ++at) ASSERT_TRUE(state.cancel_run({"main", std::to_string(at)}));
  EXPECT_EQ(state.early_cancel_count(), kMaxEarlyCancels);
  // An entry exactly as old as the lifetime already counts as expired, and it takes no new run or
  // cancellation for the count to drop.
  now += kEarlyCancelLifetime;
  EXPECT_EQ(state.early_cancel_count(), 0u);
}

// One coroutine waits in turn on the run's flag, a tool call, a permission prompt and a chunk
// stream. The waits follow one another, so a single one that the cancellation failed to wake would
// leave the promise unset and the test would time out.
TEST(AgentRunnerStateTest, CancellingARunWakesEachOfItsWaiters) {
  host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  AgentRunnerState state;
  auto flag = state.begin_run(kRun);
  auto tool = state.begin_tool_call(kRun, "c1");
  auto prompt = state.begin_mcp_permission(kRun, "p1");
  auto chunks = state.begin_ai_stream(kRun, "r1");
  ASSERT_TRUE(flag && tool && prompt && chunks);
  // Queued before the cancellation, this token must still be delivered ahead of the stream's end.
  // Cancelling closes the stream but does not discard what is already in it.
  ASSERT_TRUE(state.report_ai_chunk(kRun, "r1", ai_types::chat_event::Token{"queued"}));
  std::promise<std::string> woke;
  auto waiting = [&]() -> boost::asio::awaitable<void> {
    auto flag_wait = flag->wait();
    co_await std::move(flag_wait);
    auto tool_wait = tool->receive();
    const auto tool_value = co_await std::move(tool_wait);
    auto prompt_wait = prompt->receive();
    const auto prompt_value = co_await std::move(prompt_wait);
    auto first_chunk = chunks->receive();
    const auto chunk = co_await std::move(first_chunk);
    auto end_chunk = chunks->receive();
    const auto end = co_await std::move(end_chunk);
    woke.set_value(std::string(tool_value ? "value" : "closed") + "," +
                   (prompt_value ? "value" : "closed") + "," +
                   (chunk ? std::get<ai_types::chat_event::Token>(*chunk).token : "none") + "," +
                   (end ? "more" : "end"));
  };
  runtime.coroutines().spawn(waiting());
  // The coroutine may or may not have reached its first wait by now. Either order must work, so
  // the cancellation has to be seen by waits that start after it as well as by those in progress.
  ASSERT_TRUE(state.cancel_run(kRun));
  auto answer = woke.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "closed,closed,queued,end");
}

// A choice is written either as a bare name or as an object with that name as its one key and null
// as its value. Case matters, and a second key or a value other than null is refused, so
// `{"never":1}` does not read as Never.
TEST(AgentRunnerStateTest, PermissionChoicesReadOnlyTheirFourNames) {
  struct Case {
    const char* json;
    std::optional<McpPermissionChoice> choice;
  };
  const std::vector<Case> cases = {
      {R"("allow_once")", McpPermissionChoice::AllowOnce},
      {R"("allow_always")", McpPermissionChoice::AllowAlways},
      {R"({"never":null})", McpPermissionChoice::Never},
      {R"("cancel")", McpPermissionChoice::Cancel},
      {R"("ALLOW_ONCE")", std::nullopt},
      {R"({"never":1})", std::nullopt},
      {R"({"never":null,"cancel":null})", std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.json);
    const auto choice = read_mcp_permission_choice(kelvo::Json::parse(test.json));
    if (test.choice) {
      // Fatal, so that the choice is not read out of a failed result on the next line.
      ASSERT_TRUE(choice) << choice.error();
      EXPECT_EQ(*choice, *test.choice);
    } else {
      EXPECT_FALSE(choice);
    }
  }
}

}  // namespace
}  // namespace kelvo::agent_runner
