#include "ipc_socket_protocol.h"

#include "kelvo/base/json_raw.h"

namespace kelvo::host::ipc_socket {
namespace {

using json = kelvo::Json;

TEST(IpcSocketProtocol, ReadsCallsAndSubscriptions) {
  auto call =
      parse_line(R"({"id":7,"window":"main","command":"get_system_locale","args":{"a":1}})");
  ASSERT_TRUE(std::holds_alternative<CallLine>(call));
  const auto& c = std::get<CallLine>(call);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.window, "main");
  EXPECT_EQ(c.command, "get_system_locale");
  EXPECT_EQ(*c.args, json({{"a", 1}}));

  auto no_args = parse_line(R"({"id":"x","window":"hud","command":"c"})");
  ASSERT_TRUE(std::holds_alternative<CallLine>(no_args));
  EXPECT_EQ(*std::get<CallLine>(no_args).args, json::object());

  auto subscribe = parse_line(R"({"id":1,"subscribe":"settings"})");
  ASSERT_TRUE(std::holds_alternative<SubscribeLine>(subscribe));
  EXPECT_EQ(std::get<SubscribeLine>(subscribe).window, "settings");
}

TEST(IpcSocketProtocol, RefusesMalformedLinesKeepingTheIdWhenThereIsOne) {
  struct Case {
    std::string line;
    json id;
  };
  const std::vector<Case> cases = {
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {R"({"id":3,"command":"c"})", 3},
      {R"({"id":3,"window":5,"command":"c"})", 3},
      {R"({"id":"a","window":"main"})", "a"},
      {R"({"id":4,"window":"main","command":"c","args":[1]})", 4},
      {R"({"id":5,"subscribe":true})", 5},
  };
  for (const auto& c : cases) {
    auto line = parse_line(c.line);
    ASSERT_TRUE(std::holds_alternative<InvalidLine>(line)) << c.line;
    EXPECT_EQ(std::get<InvalidLine>(line).id, c.id) << c.line;
  }
}

TEST(IpcSocketProtocol, WritesOneLineEach) {
  EXPECT_EQ(reply_line(1, true, json({{"a", 1}})), "{\"id\":1,\"ok\":true,\"result\":{\"a\":1}}\n");
  EXPECT_EQ(reply_line("q", false, "boom"), "{\"id\":\"q\",\"ok\":false,\"error\":\"boom\"}\n");
  EXPECT_EQ(event_line("main", "e", nullptr),
            "{\"event\":\"e\",\"window\":\"main\",\"payload\":null}\n");
  EXPECT_EQ(reply_line(json::array({1, "a"}), true, raw_json(R"({"b":[2]})")),
            "{\"id\":[1,\"a\"],\"ok\":true,\"result\":{\"b\":[2]}}\n");
  // Bytes that are not UTF-8 do not break the line.
  EXPECT_EQ(reply_line(1, true, std::string("a\xff")),
            "{\"id\":1,\"ok\":true,\"result\":\"a\xEF\xBF\xBD\"}\n");
}

}  // namespace
}  // namespace kelvo::host::ipc_socket
