// The report and cancel commands on the real application: a run belongs to
// its window, and extension pages reach none of them.

#include <gtest/gtest.h>

#include "kelvo/agent_runner/runner_state.h"
#include "kelvo/app/application.h"
#include "kelvo/host/managed_state.h"
#include "test_app.h"

namespace kelvo::agent_runner {
namespace {

using kelvo::Json;

// Plays both ends of the agent runner's commands on a real application. Each test begins a run,
// tool call or permission prompt directly in AgentRunnerState and keeps what that returns, then
// sends reports and cancels through invoke as a page would, and reads the kept end to see what
// arrived.
class AgentRunCommandsTest : public ::testing::Test {
 protected:
  AgentRunnerState& runs() { return *app_.app().state().try_get<AgentRunnerState>(); }
  kelvo::testing::TestApp app_;
};

TEST_F(AgentRunCommandsTest, AnotherWindowsReportsFindNothingOfARun) {
  auto flag = runs().begin_run({"main", "s1"});
  ASSERT_TRUE(flag);
  auto tool = runs().begin_tool_call({"main", "s1"}, "c1");
  ASSERT_TRUE(tool);
  // The report names a stream and a call but no window, so the same JSON serves both invokes and
  // only the sending window differs.
  const Json report = {{"streamId", "s1"}, {"toolCallId", "c1"}, {"result", {{"ok", true}}}};
  auto elsewhere = app_.invoke("settings", "agents_report_tool_result", report);
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().dump().find("agent stream 's1' has no pending tool call"),
            std::string::npos)
      << elsewhere.error().dump();
  // Cancelling from a window that does not own the run still answers success, unlike the report
  // above, so only the flag shows that nothing was cancelled.
  ASSERT_TRUE(app_.invoke("settings", "agents_cancel_run", {{"streamId", "s1"}}));
  EXPECT_FALSE(flag->is_set());
  // The run's own window reaches it.
  ASSERT_TRUE(app_.invoke("main", "agents_report_tool_result", report));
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
  auto from_extension = app_.invoke_from("main", "kelvo-extension://weather/index.html",
                                         "agents_report_mcp_permission", answer);
  ASSERT_FALSE(from_extension);
  EXPECT_EQ(from_extension.error(), "Command agents_report_mcp_permission not allowed by ACL");
  auto shouted = answer;
  // Only the letter case differs, so a reader that folded case would accept it and use up the
  // prompt.
  shouted["decision"] = "ALLOW_ALWAYS";
  EXPECT_FALSE(app_.invoke("main", "agents_report_mcp_permission", shouted));
  EXPECT_FALSE(prompt->try_receive());  // still pending
  ASSERT_TRUE(app_.invoke("main", "agents_report_mcp_permission", answer));
  EXPECT_EQ(prompt->try_receive(), McpPermissionChoice::AllowAlways);
}

}  // namespace
}  // namespace kelvo::agent_runner
