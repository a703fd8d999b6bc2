// Reading a tool call back, as the agents store and the IPC arguments do.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kelvo/ai_types/tool_call.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {
namespace {

// Checks that a tool call can be read from an object or from a three-element array, and that other
// shapes are refused with a fixed message. Calls are also written to JSON and read back, to show
// that reader and writer agree. The last test takes the route through Json's own get, where a
// refusal arrives as an exception instead of a returned error.
struct ReadCase {
  const char* text;
  const char* error;  // the decoder's text; "" when the call reads
};

TEST(ToolCallReader, ReadsObjectsAndTriplesAndRefusesTheRest) {
  // A null input reads, but an absent one is refused. Names are taken in either spelling, and
  // unknown members are skipped. Missing fields are reported in the order id, name, input, so an
  // empty object complains of id.
  const ReadCase cases[] = {
      {R"({"id":"c1","name":"builtin:web-search","input":{"query":"x"},"extra":true})", ""},
      {R"({"id":"c1","name":"builtin__web-search","input":null})", ""},
      {R"(["c1","builtin__web-search",null])", ""},
      {R"({"id":"c1","name":"builtin:web-search"})", "missing field `input`"},
      {R"({"id":"c1","input":1})", "missing field `name`"},
      {R"({})", "missing field `id`"},
      {R"({"id":1,"name":"n","input":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"c","name":null,"input":1})", "invalid type: null, expected a string"},
      {R"("c1")", "invalid type: string \"c1\", expected struct ToolCall"},
      {R"(3)", "invalid type: integer `3`, expected struct ToolCall"},
      {R"(true)", "invalid type: boolean `true`, expected struct ToolCall"},
      {R"(null)", "invalid type: null, expected struct ToolCall"},
      {R"(["c1","n"])", "invalid length 2, expected struct ToolCall with 3 elements"},
      {R"(["c1","n",1,2])", "invalid length 4, expected fewer elements in array"},
      // The first three are read before the length is refused.
      {R"(["c1",2,1,2])", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto read = read_tool_call(kelvo::Json::parse(c.text));
    EXPECT_EQ(read ? "" : read.error().message, c.error) << c.text;
  }
}

TEST(ToolCallReader, ReadsWhatItsWriterWrote) {
  for (const ToolCall& call : {
           ToolCall{"c1", "builtin:web-search", {{"query", "x"}, {"limit", 3}}},
           ToolCall{"", "", nullptr},
           ToolCall{"c2", "n", kelvo::Json::array({1, "two", {{"three", 3.5}}})},
           ToolCall{"c3", "n", "text"},
       }) {
    const auto read = read_tool_call(kelvo::Json(call));
    ASSERT_TRUE(read) << kelvo::Json(call).dump() << ": " << read.error().message;
    EXPECT_EQ(*read, call);
    // Comparing the dumps as well catches a change in key order or number form.
    EXPECT_EQ(kelvo::Json(*read).dump(), kelvo::Json(call).dump());
  }
}

TEST(ToolCallReader, TheArgumentDecoderGetsTheMessage) {
  // The expected value is in parentheses because the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(kelvo::Json::parse(R"(["a","b",{}])").get<ToolCall>(),
            (ToolCall{"a", "b", kelvo::Json::object()}));
  try {
    kelvo::Json::parse(R"({"id":"a","input":1})").get<ToolCall>();
    // Reached only if get returns, which would mean that a call without a name was accepted.
    ADD_FAILURE() << "read";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "missing field `name`");
  }
}

}  // namespace
}  // namespace kelvo::ai_types
