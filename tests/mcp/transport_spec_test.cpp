/*
 * Pins down the JSON form of MCP transport specs and the texts of the MCP client types. Text goes
 * through read_transport_spec, which gives either a spec or an error message, and
 * write_transport_spec turns a spec back into text; transport_spec_from_json starts from a value
 * already parsed. Expected strings are compared literally, so a change in wording, member order or
 * spacing shows up here. The tests share no state.
 */
#include <gtest/gtest.h>

#include "kelvo/mcp/mcp.h"

namespace kelvo::mcp {
namespace {

TEST(TransportSpecTest, ReadingRefusesEachWrongShapeWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* error;  // the start of the message
  };
  // The first row lacks both `args` and `env` and must name `args`, so the order in which missing
  // members are looked for is part of the contract. Likewise the row with two `kind` members must
  // report the duplicate, not the members that are missing as well.
  const Case cases[] = {
      {R"({"kind":"stdio","command":"npx"})", "missing field `args`"},
      {R"({"kind":"stdio","command":"npx","args":[]})", "missing field `env`"},
      {R"({"command":"npx","args":[],"env":{}})", "missing field `kind`"},
      {R"({"kind":"http","url":"x"})", "missing field `headers`"},
      {R"({"kind":"sse","url":"x","headers":{}})", "unknown variant `sse`, expected"},
      {R"({"kind":"stdio","kind":"http"})", "duplicate field `kind`"},
      {R"({"kind":"stdio","command":"a","command":"b","args":[],"env":{}})",
       "duplicate field `command`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"stdio","command":7,"args":[],"env":{}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"kind":"stdio","command":"x","args":"a","env":{}})", "invalid type: string"},
      {R"({"kind":"stdio","command":"x","args":[],"env":{"A":1}})", "invalid type: integer"},
      {R"(["stdio"])", "invalid type: sequence, expected internally tagged enum McpTransportSpec"},
  };
  for (const auto& c : cases) {
    const auto read = read_transport_spec(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().starts_with(c.error)) << c.text << " gave " << read.error();
  }
  // The brackets balance, so a refusal cannot come from an unclosed array. A reader that recursed
  // once per level without a limit could exhaust the stack here.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_FALSE(transport_spec_from_json(kelvo::Json::parse(R"({"kind":"stdio"})")));
  EXPECT_FALSE(read_transport_spec(deep));
  EXPECT_FALSE(read_transport_spec(R"({"kind":"http","url":"x","headers":{"a":)" + deep + "}}"));
}

TEST(TransportSpecTest, WritesInTableOrderAndReadsBackTheSameValue) {
  // With `kind` last, the reader cannot rely on seeing the tag before the other members. `url`
  // belongs to the http kind, so its wrong type must not matter here.
  const auto stdio = read_transport_spec(
      R"({"type":"ignored","env":{"B":"1","A":"2"},"args":["-y"],"command":"npx","kind":"stdio","url":5})");
  ASSERT_TRUE(stdio) << stdio.error();
  // Environment keys come out sorted, A before B, and the absent `cwd` is written as null instead
  // of being left out.
  EXPECT_EQ(write_transport_spec(*stdio),
            R"({"kind":"stdio","command":"npx","args":["-y"],"env":{"A":"2","B":"1"},"cwd":null})");
  // The text read back holds `"cwd":null`, so null has to be accepted and compare equal to an
  // absent member.
  EXPECT_EQ(read_transport_spec(write_transport_spec(*stdio)).value(), *stdio);

  // A stray stdio member on an http spec is ignored, as is anything unknown.
  const auto http = read_transport_spec(
      R"({"kind":"http","command":"x","url":"https://h/mcp","headers":{"z":"1","a":"2"}})");
  ASSERT_TRUE(http) << http.error();
  EXPECT_EQ(write_transport_spec(*http),
            R"({"kind":"http","url":"https://h/mcp","headers":{"a":"2","z":"1"}})");
  const auto with_cwd =
      transport_spec_from_json(kelvo::Json::parse(R"({"kind":"stdio","command":"node",
        "args":[],"env":{},"cwd":"/srv"})"));
  ASSERT_TRUE(with_cwd);
  EXPECT_EQ(std::get<StdioSpec>(*with_cwd).cwd, "/srv");
}

TEST(McpTypesTest, DisplayTextsAndDescriptorForm) {
  EXPECT_EQ(McpClientError::rpc(-32601, "Method not found").display(),
            "rpc error -32601: Method not found");
  EXPECT_EQ(McpClientError::transport("x").display(), "transport error: x");
  EXPECT_EQ(McpClientError::protocol("x").display(), "protocol error: x");
  EXPECT_EQ(McpClientError::server_exited().display(), "server exited before completing handshake");
  EXPECT_EQ(McpClientError::timeout(3).display(), "timeout waiting for response to id=3");
  EXPECT_EQ(McpClientError::io("Broken pipe").display(), "io: Broken pipe");
  EXPECT_EQ(McpClientError::json("bad").display(), "json: bad");
  const McpToolDescriptor tool{"t", std::nullopt, kelvo::Json::parse(R"({"type":"object"})")};
  // An absent description stays in the output as null, and `name` precedes it, so the members are
  // not sorted alphabetically.
  EXPECT_EQ(kelvo::Json(tool).dump(),
            R"({"name":"t","description":null,"inputSchema":{"type":"object"}})");
  EXPECT_EQ(to_string(McpServerStatus::Disabled), "disabled");
}

}  // namespace
}  // namespace kelvo::mcp
