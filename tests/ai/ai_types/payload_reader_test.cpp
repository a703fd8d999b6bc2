// Reading the chunks that the web view relays, and what every reader does
// with hostile input.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/ai_types/tool_call.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {
namespace {

using namespace chat_event;

// Checks three readers, for chunk payloads, tool calls and provider settings, each of which takes
// parsed JSON and returns either a value or an error message. The first tests run tables through
// the payload reader: accepted chunks are compared with the expected variant, refused ones with
// the exact error text. One more test maps events to payloads through to_payload. The
// hostile-input tests then give the readers very deep, badly encoded and very large values built
// in memory. No state is shared between tests, so they can run in any order.
TEST(PayloadReader, ReadsEveryVariantAndTheAlias) {
  struct Case {
    const char* text;
    ChatStreamEventPayload expected;
  };
  // The rows also fix what is tolerated. Members that a variant does not use are skipped, such as
  // index on a token or a numeric token on done. The type may come last, and toolCall and
  // tool_call give the same value. A null input or item is a value in its own right, not a missing
  // field.
  const Case cases[] = {
      {R"({"type":"token","token":"x","index":3})", Token{"x"}},
      {R"({"type":"status","status":"searching"})", Status{"searching"}},
      {R"({"type":"toolCall","id":"a","name":"b","input":{}})",
       ToolCall{"a", "b", kelvo::Json::object()}},
      {R"({"type":"tool_call","id":"a","name":"b","input":{}})",
       ToolCall{"a", "b", kelvo::Json::object()}},
      {R"({"input":null,"name":"b","id":"a","type":"toolCall"})", ToolCall{"a", "b", nullptr}},
      {R"({"type":"providerContext","item":[1,{"k":"v"}]})",
       ProviderContext{kelvo::Json::parse(R"([1,{"k":"v"}])")}},
      {R"({"type":"providerContext","item":null})", ProviderContext{nullptr}},
      {R"({"type":"done"})", Done{}},
      {R"({"type":"done","token":5})", Done{}},
      {R"({"type":"error","error":"rate limited"})", Error{"rate limited"}},
  };
  for (const auto& c : cases) {
    const auto read = read_chat_stream_event_payload(kelvo::Json::parse(c.text));
    // The loop has to stop on a failed read, because the next line dereferences the result. The
    // streamed error is evaluated only when the assertion fails, so error() is not called on a
    // good read.
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(PayloadReader, KeepsAnItemAsItWasSent) {
  const auto read = read_chat_stream_event_payload(
      kelvo::Json::parse(R"({"type":"providerContext","item":{"z":1,"a":{"y":2,"b":3}}})"));
  ASSERT_TRUE(read);
  // Comparing the dumped text pins the key order too: z stays ahead of a, and y ahead of b, so a
  // reader that sorted the keys would fail here.
  EXPECT_EQ(std::get<ProviderContext>(*read).item.dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(PayloadReader, RefusesAWholeChunkForOneFault) {
  // Variant names are case-sensitive, so Token is unknown although token is listed. The error
  // lists both spellings of the tool call variant. The chunk itself must be an object: a bare
  // string or a sequence is refused even when it spells a valid variant.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"toolCall","id":"a","name":"b"})", "missing field `input`"},
      {R"({"type":"finished"})",
       "unknown variant `finished`, expected one of `token`, `status`, `toolCall`, `tool_call`, "
       "`providerContext`, `done`, `error`"},
      {R"({"type":"Token","token":"x"})",
       "unknown variant `Token`, expected one of `token`, `status`, `toolCall`, `tool_call`, "
       "`providerContext`, `done`, `error`"},
      {R"({"token":"x"})", "missing field `type`"},
      {R"({"type":"token"})", "missing field `token`"},
      {R"({"type":"token","token":1})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"status","status":null})", "invalid type: null, expected a string"},
      {R"({"type":"providerContext"})", "missing field `item`"},
      {R"({"type":"error","error":{}})", "invalid type: map, expected a string"},
      {R"({"type":"toolCall","id":"a","name":7,"input":1})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":3})", "invalid type: integer `3`, expected string or map"},
      {R"("done")",
       "invalid type: string \"done\", expected internally tagged enum ChatStreamEventPayload"},
      {R"(["token","x"])",
       "invalid type: sequence, expected internally tagged enum ChatStreamEventPayload"},
  };
  for (const auto& [text, error] : cases) {
    const auto read = read_chat_stream_event_payload(kelvo::Json::parse(text));
    // A chunk that reads gives the empty string here, which matches no row, so an unexpected
    // success fails as well as a wrong message.
    EXPECT_EQ(read ? "" : read.error().message, error) << text;
  }
}

TEST(PayloadReader, EventsBecomeThePayloadOfTheSameName) {
  const std::pair<ChatStreamEvent, ChatStreamEventPayload> cases[] = {
      {Token{"x"}, Token{"x"}},
      {Status{"searching"}, Status{"searching"}},
      {ToolCall{"a", "b", {{"q", 1}}}, ToolCall{"a", "b", {{"q", 1}}}},
      {ProviderContext{{{"geminiPart", "p"}}}, ProviderContext{{{"geminiPart", "p"}}}},
  };
  for (const auto& [event, payload] : cases) EXPECT_EQ(to_payload(event), payload);
}

// Values as deep, as odd and as large as a sender may make them: each reader
// answers with its error or its value, and nothing crashes.
kelvo::Json nested_arrays(int depth) {
  // A depth of 2 parses "[[]]". The parser itself has to accept 10000 levels, so that the refusals
  // below come from the readers.
  return kelvo::Json::parse(std::string(depth, '[') + std::string(depth, ']'));
}

TEST(AiTypesHostileInput, TenThousandLevelsAreRefusedAtTheDepthLimit) {
  const auto in_a_call = [](int depth) {
    return read_tool_call(kelvo::Json{{"id", "a"}, {"name", "b"}, {"input", nested_arrays(depth)}});
  };
  // The call's own object is the first of 127 levels.
  EXPECT_TRUE(in_a_call(126));
  // 127 arrays inside the call's object make 128 levels, the first depth that is refused. 10000
  // checks that a far deeper value gets the same answer and does not exhaust the stack.
  for (int depth : {127, 10000}) {
    const auto call = in_a_call(depth);
    ASSERT_FALSE(call) << depth;
    EXPECT_EQ(call.error().message, "recursion limit exceeded") << depth;
  }
  const kelvo::Json deep = nested_arrays(10000);
  const auto chunk =
      read_chat_stream_event_payload(kelvo::Json{{"type", "providerContext"}, {"item", deep}});
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, "recursion limit exceeded");
  // Settings may come as a sequence, and this one's first element is an array where a boolean
  // belongs. The expected error is still the depth one, so depth has to be judged before the
  // elements' types.
  const auto config = read_provider_config(deep);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "recursion limit exceeded");
}

TEST(AiTypesHostileInput, InvalidUtf8IsReadAsReplacementCharacters) {
  // The literal is split because a hex escape takes as many hex digits as follow it: written in
  // one piece, \xfe and b would be read as \xfeb.
  const std::string bad =
      "a\xff\xfe"
      "b";
  const auto call = read_tool_call(kelvo::Json{{"id", bad}, {"name", "n"}, {"input", bad}});
  ASSERT_TRUE(call);
  // Each bad byte becomes its own U+FFFD, encoded as EF BF BD, so the four bytes sent come back as
  // eight.
  EXPECT_EQ(call->id,
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  const auto chunk = read_chat_stream_event_payload(kelvo::Json{{"type", "token"}, {"token", bad}});
  ASSERT_TRUE(chunk);
  EXPECT_EQ(std::get<Token>(*chunk).token,
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  // Here the bad bytes are both the key and the value of an unknown member, which must not stop
  // the settings from being read.
  const auto config = read_provider_config(kelvo::Json{{"enabled", true}, {bad, bad}});
  EXPECT_TRUE(config);
  EXPECT_FALSE(read_chat_stream_event_payload(kelvo::Json{{"type", bad}}));
}

TEST(AiTypesHostileInput, HugeArraysAreReadOrRefusedWhole) {
  const kelvo::Json huge(std::vector<int>(1'000'000, 7));
  const auto call = read_tool_call(kelvo::Json{{"id", "a"}, {"name", "b"}, {"input", huge}});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->input.size(), 1'000'000u);
  // The first true is accepted as enabled. The second stands where name belongs and is refused as
  // no string, so the length is never reported.
  const auto config = read_provider_config(kelvo::Json(std::vector<bool>(1'000'000, true)));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "invalid type: boolean `true`, expected a string");
  // Three strings are a valid id, name and input, so this array gets past the element checks and
  // is refused for its length instead.
  const auto triple = read_tool_call(kelvo::Json(std::vector<std::string>(1'000'000, "x")));
  ASSERT_FALSE(triple);
  EXPECT_EQ(triple.error().message, "invalid length 1000000, expected fewer elements in array");
  EXPECT_FALSE(read_chat_stream_event_payload(huge));
}

}  // namespace
}  // namespace kelvo::ai_types
