// The fixed answers to the app server's own requests, case by case.

#include "kelvo/codex_client/codex_server_requests.h"

#include <gtest/gtest.h>

#include "kelvo/base/json_text.h"

namespace kelvo::codex_client {
namespace {

// Feeds each request of a table to handle_codex_server_request and compares the reply, written out
// as text, with the expected one. The outcome depends on the method name, on the id and, for
// elicitations, on the server's name and whether the turn has tools. Requests without a usable
// method or without an id must get no reply at all.
struct RequestCase {
  const char* request;
  bool with_tools;
  const char* reply;  // nullptr: not answered
};

// The id comes back with its own type: 7 as a number, "a1" as a string, and null as null, which
// differs from having no id. The refusal is "decline" for the item methods but "denied" for the
// two older-style names. An elicitation is accepted only for exactly "kelvo" and with tools: 12
// passes, 13 lacks tools, 14 differs by a capital. Method names are matched by case as well, so 18
// gets -32601, JSON-RPC's code for an unknown method.
const RequestCase kRequestCases[] = {
    {R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"command":"ls"}})", true,
     R"({"id":7,"jsonrpc":"2.0","result":{"decision":"decline"}})"},
    {R"({"id":8,"method":"item/fileChange/requestApproval"})", true,
     R"({"id":8,"jsonrpc":"2.0","result":{"decision":"decline"}})"},
    {R"({"id":"a1","method":"execCommandApproval"})", true,
     R"({"id":"a1","jsonrpc":"2.0","result":{"decision":"denied"}})"},
    {R"({"id":null,"method":"applyPatchApproval"})", true,
     R"({"id":null,"jsonrpc":"2.0","result":{"decision":"denied"}})"},
    {R"({"id":9,"method":"item/permissions/requestApproval"})", true,
     R"({"id":9,"jsonrpc":"2.0","result":{"permissions":{}}})"},
    {R"({"id":10,"method":"item/tool/call","params":{"tool":"anything"}})", true,
     R"({"id":10,"jsonrpc":"2.0","result":{"contentItems":[],"success":false}})"},
    {R"({"id":11,"method":"item/tool/requestUserInput"})", true,
     R"({"id":11,"jsonrpc":"2.0","result":{"answers":{}}})"},
    {R"({"id":12,"method":"mcpServer/elicitation/request","params":{"serverName":"kelvo"}})", true,
     R"({"id":12,"jsonrpc":"2.0","result":{"action":"accept"}})"},
    {R"({"id":13,"method":"mcpServer/elicitation/request","params":{"serverName":"kelvo"}})", false,
     R"({"id":13,"jsonrpc":"2.0","result":{"action":"decline"}})"},
    {R"({"id":14,"method":"mcpServer/elicitation/request","params":{"serverName":"Kelvo"}})", true,
     R"({"id":14,"jsonrpc":"2.0","result":{"action":"decline"}})"},
    {R"({"id":15,"method":"mcpServer/elicitation/request","params":{"serverName":"other"}})", true,
     R"({"id":15,"jsonrpc":"2.0","result":{"action":"decline"}})"},
    {R"({"id":16,"method":"mcpServer/elicitation/request","params":{"serverName":5}})", true,
     R"({"id":16,"jsonrpc":"2.0","result":{"action":"decline"}})"},
    {R"({"id":17,"method":"mcpServer/elicitation/request"})", true,
     R"({"id":17,"jsonrpc":"2.0","result":{"action":"decline"}})"},
    {R"({"id":18,"method":"Item/Tool/Call"})", true,
     R"({"error":{"code":-32601,"message":"method not supported by Kelvo"},"id":18,"jsonrpc":"2.0"})"},
    {R"({"id":3,"method":5})", true, nullptr},
    {R"({"method":"item/tool/call"})", true, nullptr},
};

TEST(CodexServerRequestsTest, EachMethodGetsItsFixedAnswerWithItsIdAndSortedKeys) {
  for (const auto& c : kRequestCases) {
    SCOPED_TRACE(c.request);
    // One tool stands for any non-empty list; no case depends on which tool it is.
    const std::vector<std::string> tools =
        c.with_tools ? std::vector<std::string>{"calculator"} : std::vector<std::string>{};
    const auto reply = handle_codex_server_request(kelvo::Json::parse(c.request), tools);
    // Must come before the comparison below, which would otherwise read an empty reply and a null
    // text.
    if (c.reply == nullptr) {
      EXPECT_FALSE(reply.has_value());
      continue;
    }
    ASSERT_TRUE(reply.has_value());
    // Written as the channel writes it: compact, members in the order built.
    EXPECT_EQ(dump_lossy(*reply), c.reply);
  }
}

}  // namespace
}  // namespace kelvo::codex_client
