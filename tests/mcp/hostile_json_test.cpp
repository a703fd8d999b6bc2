// A hostile stdio MCP server through the application: a tool list or a tool
// result whose first member nests 300,000 deep is refused as malformed JSON,
// as any unreadable reply is, and a result of 100,000 members is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "hostile_json.h"
#include "mcp_fixture.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::mcp {
namespace {

using kelvo::Json;
using kelvo::testing::deep_first_member;
using kelvo::testing::wide_object;

// The tests compare this start and leave the parser's own wording after it open.
const std::string kMalformed = "protocol error: malformed JSON: ";

// The peer script is given the results directory as an argument, and answer() changes what it
// replies by writing files there. results_ is declared before app_, so the application is
// destroyed first and the directory is still there while it shuts down.
class HostileMcpServerTest : public ::testing::Test {
 protected:
  // The result the peer gives for `method` from now on.
  void answer(const std::string& method, const std::string& result) {
    // The slash would name a subdirectory, so "tools/list" becomes the file tools_list. The
    // temporary stream truncates an earlier answer and is closed at the end of the statement,
    // before the next command can ask for it.
    std::string file = method;
    std::replace(file.begin(), file.end(), '/', '_');
    std::ofstream(results_ / file, std::ios::binary) << result;
  }

  Json input(const std::string& id) const {
    return {{"id", id},
            {"displayName", id},
            {"transport",
             {{"kind", "stdio"},
              {"command", "python3"},
              {"args", {testing::peer_script("canned_peer.py").string(), results_.path().string()}},
              {"env", Json::object()}}}};
  }

  kelvo::testing::TempDir results_;
  kelvo::testing::TestApp app_;
};

TEST_F(HostileMcpServerTest, AToolListNestedTooDeepIsMalformedAndNothingIsInstalled) {
  const std::string tool = R"("name":"probe","description":"d")";
  struct Case {
    std::string name;
    std::string list;
    Json tested;  // mcp_test_server's reply; an error is matched on its start
  };
  const Case cases[] = {
      {"a deep inputSchema first",
       R"({"tools":[)" + deep_first_member("inputSchema", tool) + "]}",
       {{"toolsCount", 0}, {"error", kMalformed}}},
      {"an inputSchema of 100,000 members",
       R"({"tools":[{"inputSchema":)" + wide_object(R"("type":"object")") + "," + tool + "}]}",
       {{"toolsCount", 1}, {"error", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("tools/list", c.list);
    // This command reports a failing server inside a successful reply, so ok() suits both cases
    // and the error member tells them apart.
    const Json tested = app_.ok("mcp_test_server", {{"input", input("probe-test")}});
    EXPECT_EQ(tested["toolsCount"], c.tested["toolsCount"]);
    if (c.tested["error"].is_null()) {
      EXPECT_TRUE(tested["error"].is_null()) << tested["error"].get<std::string>().substr(0, 200);
    } else {
      const std::string error = tested["error"];
      // Messages are cut to 200 characters, since these replies can be enormous.
      EXPECT_TRUE(error.starts_with(kMalformed)) << error.substr(0, 200);
    }
  }

  answer("tools/list", R"({"tools":[)" + deep_first_member("inputSchema", tool) + "]}");
  const auto installed = app_.invoke("main", "mcp_install_server", {{"input", input("deep")}});
  ASSERT_FALSE(installed);
  const std::string detail = installed.error()["developerDetail"];
  EXPECT_TRUE(detail.starts_with("MCP server 'deep' handshake failed: " + kMalformed))
      << detail.substr(0, 200);
  // The failed handshake must leave no server entry behind.
  EXPECT_EQ(app_.ok("mcp_list_servers"), Json::array());
}

TEST_F(HostileMcpServerTest, AToolResultNestedTooDeepFailsTheCallAndTheServerServesTheNext) {
  ASSERT_TRUE(app_.invoke("main", "mcp_install_server", {{"input", input("peer")}}));
  ASSERT_TRUE(app_.invoke(
      "main", "mcp_set_permission",
      {{"serverId", "peer"}, {"toolId", "probe"}, {"agentId", "a"}, {"decision", "allow_always"}}));
  // Up to 600 polls 50 ms apart, about 30 seconds, for the peer to connect.
  for (int polls = 0; polls < 600; ++polls) {
    if (app_.ok("mcp_list_servers")[0]["status"] == "connected") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto call = [&] {
    return app_.invoke(
        "main", "mcp_invoke_tool",
        {{"serverId", "peer"}, {"toolId", "probe"}, {"agentId", "a"}, {"args", Json::object()}});
  };
  const std::string content = R"("content":[{"type":"text","text":"after"}])";

  // The deep member stands ahead of the usable content, so the reader meets the nesting first and
  // must give up the whole reply, content included.
  answer("tools/call", deep_first_member("structuredContent", content));
  const auto deep = call();
  ASSERT_FALSE(deep);
  const std::string detail = deep.error()["developerDetail"];
  EXPECT_TRUE(detail.starts_with("MCP call failed for server='peer' tool='probe': " + kMalformed))
      << detail.substr(0, 200);

  answer("tools/call", wide_object(content));
  // The server is not installed or connected again between the two calls, so this success shows
  // that the refused reply did not end its service.
  const auto wide = call();
  ASSERT_TRUE(wide) << wide.error().dump().substr(0, 200);
  // The command returns the content array itself, not the result object around it, so the extra
  // members do not appear here.
  ASSERT_TRUE(wide->is_array()) << wide->dump();
  EXPECT_EQ((*wide)[0]["text"], "after");
}

}  // namespace
}  // namespace kelvo::mcp
