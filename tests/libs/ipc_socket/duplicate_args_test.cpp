// A call whose arguments name one key twice, at any depth, is refused with
// the argument decoder's text before it reaches the invoke handler; keys that
// only look alike, or repeat in different objects, pass.

#include <gtest/gtest.h>

#include <atomic>

#include "ipc_socket_protocol.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"
#include "temp_directory.h"

namespace kelvo::host {
namespace {

using json = kelvo::Json;
using namespace std::chrono_literals;

// The arguments are pasted in as text. Building them as a JSON tree would merge repeated keys
// before the reader could see them.
std::string call_line(const std::string& command, const std::string& args) {
  return R"({"id":1,"window":"main","command":")" + command + R"(","args":)" + args + "}";
}

struct Refusal {
  std::string args;
  std::string command;
  std::string error;  // empty: the call goes through
};

// One table serves both the reader test and the socket test, so the two must agree on every text.
// An error names the top-level argument that holds the repeat, then the repeated key: a second
// "path" deep inside "item" is reported as `item` and `path`. When the repeat is at the top, both
// names are the same.
const std::vector<Refusal>& cases() {
  static const std::vector<Refusal> table = {
      {R"({"limit":1,"limit":2})", "clipboard_list_initial",
       "invalid args `limit` for command `clipboard_list_initial`: duplicate field `limit`"},
      {R"({"item":{"id":"a","type":"text","id":"b"}})", "clipboard_record_capture",
       "invalid args `item` for command `clipboard_record_capture`: duplicate field `id`"},
      {R"({"item":{"id":"a","sourceApp":{"path":"/x","name":"n","path":"/y"}}})",
       "clipboard_record_capture",
       "invalid args `item` for command `clipboard_record_capture`: duplicate field `path`"},
      {R"({"ids":["a"],"filter":[{"k":1},{"k":2,"k":3}]})", "clipboard_get_merged_text",
       "invalid args `filter` for command `clipboard_get_merged_text`: duplicate field `k`"},
      // One key spelt twice: escapes are read before keys are compared.
      {R"({"query":"a","\u0071uery":"b"})", "clipboard_search",
       "invalid args `query` for command `clipboard_search`: duplicate field `query`"},
      {R"({"a":{"k":1},"b":{"k":1},"c":[{"k":1},{"k":2}]})", "clipboard_search", ""},
      {R"({"query":"a","Query":"b","query ":"c"})", "clipboard_search", ""},
  };
  return table;
}

// Besides the table, this fixes the limits of the check: a repeated key outside args is no
// refusal, and text that breaks off after a repeated key counts as malformed rather than as a
// duplicate.
TEST(IpcDuplicateArgs, TheReaderRefusesARepeatedKeyInsideArgs) {
  for (const auto& c : cases()) {
    auto line = ipc_socket::parse_line(call_line(c.command, c.args));
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<ipc_socket::CallLine>(line)) << c.args;
      EXPECT_EQ(*std::get<ipc_socket::CallLine>(line).args, json::parse(c.args));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ipc_socket::RefusedCall>(line)) << c.args;
    // The id is kept so that the refusal can be sent back as the reply to that call.
    EXPECT_EQ(std::get<ipc_socket::RefusedCall>(line).id, 1);
    EXPECT_EQ(std::get<ipc_socket::RefusedCall>(line).error, c.error);
  }
  // The line itself is not an argument object: its keys stay as they were read.
  auto outer = ipc_socket::parse_line(R"({"id":1,"id":2,"window":"main","command":"c"})");
  ASSERT_TRUE(std::holds_alternative<ipc_socket::CallLine>(outer));
  // The later of the two ids wins.
  EXPECT_EQ(std::get<ipc_socket::CallLine>(outer).id, 2);
  // Malformed text is still reported as such.
  EXPECT_TRUE(std::holds_alternative<ipc_socket::InvalidLine>(
      ipc_socket::parse_line(R"({"id":1,"args":{"a":1,"a":)")));
}

TEST(IpcDuplicateArgs, OverTheSocketTheHandlerNeverSeesTheCall) {
  kelvo::testing::TempDir dir;
  // Atomic because the handler need not run on the test's thread.
  std::atomic<int> reached{0};
  IpcSocketOptions options;
  options.socket_path = dir / "ipc.sock";
  options.invoke = [&reached](IpcRequest request, IpcReplySink sink) {
    ++reached;
    // Sends the arguments back as the result, so a passing reply also proves that they arrived
    // whole.
    sink(IpcReply{true, std::make_shared<const json>(*request.args)});
  };
  // call_line always names "main", so none of the calls is turned down for its window.
  options.window_exists = [](const std::string& label) { return label == "main"; };
  auto server = IpcSocketServer::start(std::move(options));
  ASSERT_TRUE(server) << server.error().message();
  // The server has to be started first, since the socket path is where the client looks for it.
  auto client = IpcSocketClient::connect(dir / "ipc.sock");
  ASSERT_TRUE(client) << client.error();

  int passed = 0;
  for (const auto& c : cases()) {
    ASSERT_TRUE(client->send_line(call_line(c.command, c.args)));
    // Every call uses id 1, so replies could not be told apart if several were under way. Reading
    // one before sending the next keeps them paired, and one connection serves all cases, which
    // shows that a refusal does not close it.
    auto text = client->read_line(10s);
    ASSERT_TRUE(text) << text.error();
    const json reply = json::parse(*text);
    if (c.error.empty()) {
      ++passed;
      EXPECT_EQ(reply, json({{"id", 1}, {"ok", true}, {"result", json::parse(c.args)}}));
    } else {
      EXPECT_EQ(reply, json({{"id", 1}, {"ok", false}, {"error", c.error}}));
    }
  }
  // Two of the seven cases pass, so the handler must have been reached twice. A refused call that
  // still got through would raise the count even if its reply looked right.
  EXPECT_EQ(reached.load(), passed);
}

}  // namespace
}  // namespace kelvo::host
