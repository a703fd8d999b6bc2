// The chat payloads of agents' output lines, a turn's lines at a time.

#include "cli_stream_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::ai_cli {
namespace {

using Payloads = std::vector<ai_types::ChatStreamEventPayload>;

// Builds an expected event in the variant type that the parser returns, so the tables stay short.
// error() below does the same for failures.
ai_types::ChatStreamEventPayload token(std::string text) {
  return ai_types::chat_event::Token{std::move(text)};
}
ai_types::ChatStreamEventPayload error(std::string text) {
  return ai_types::chat_event::Error{std::move(text)};
}

// One row is a whole turn, since what a line yields can depend on the lines before it.
struct Case {
  const char* what;
  const char* engine;
  std::vector<std::string> lines;  // one turn's, in order
  // The events of all lines joined in order. Lines that give nothing leave no trace here.
  Payloads events;
};

void expect_events(const Case& c) {
  // Starts false for each row and is passed by reference to every call, so the parser can remember
  // within a turn that text has already been streamed. A flag shared between rows would let one
  // row silence the next.
  bool streamed_text = false;
  Payloads events;
  for (const auto& line : c.lines)
    for (auto& payload : parse_cli_stream_line_stateful(c.engine, line, streamed_text))
      events.push_back(std::move(payload));
  EXPECT_EQ(events, c.events) << c.what;
}

// The text is pasted into the JSON unescaped, so it must not contain quotes, backslashes or
// control characters. The same holds for assistant() below.
std::string delta(const std::string& text) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
         R"("delta":{"type":"text_delta","text":")" +
         text + R"("}}})";
}
const std::string kMessageStart =
    R"({"type":"stream_event","event":{"type":"message_start","message":{}}})";
std::string assistant(const std::string& text) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + R"("}]}})";
}

TEST(CliStreamLinesTest, Claude) {
  // Claude can send a message twice, as deltas and then whole. In the first row the three deltas
  // give "Hel", "lo" and " you", so the assistant line and the successful result add nothing. In
  // the third row "two" had no deltas of its own and must come from its assistant line. Thinking
  // deltas and a text of 5 do not count as streamed, so "kept" still appears.
  const Case cases[] = {
      {"deltas, not the whole message again",
       "anthropic",
       {R"({"type":"system","subtype":"init"})", kMessageStart, delta("Hel"), delta("lo"),
        delta(" you"), assistant("Hello you"),
        R"({"type":"result","subtype":"success","result":"Hello you"})"},
       {token("Hel"), token("lo"), token(" you")}},
      {"the whole message without partial messages",
       "claude",
       {R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},)"
        R"({"type":"tool_use","name":"x"},{"type":"text","text":7},{"type":"text","text":""},)"
        R"({"type":"text","text":"b"}]}})"},
       {token("a"), token(""), token("b")}},
      {"a new message streams afresh",
       "claude",
       {kMessageStart, delta("one"), assistant("one"), kMessageStart, assistant("two")},
       {token("one"), token("two")}},
      {"deltas other than text give nothing",
       "claude",
       {R"({"type":"stream_event","event":{"type":"content_block_delta",)"
        R"("delta":{"type":"thinking_delta","thinking":"hm"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta",)"
        R"("delta":{"type":"text_delta","text":5}}})",
        assistant("kept")},
       {token("kept")}},
      {"a failed result: its subtype",
       "claude",
       {R"({"type":"result","is_error":true,"subtype":"error_max_turns"})"},
       {error("error_max_turns")}},
      {"a failed result: its text first",
       "claude",
       {R"({"type":"result","is_error":true,"subtype":"s","result":"it broke"})"},
       {error("it broke")}},
      {"a failed result without words",
       "claude",
       {R"({"type":"result","is_error":true,"result":""})"},
       {error("Claude Code reported an error")}},
      {"is_error that is not the boolean true",
       "claude",
       {R"({"type":"result","is_error":"true","result":"x"})",
        R"({"type":"result","is_error":false,"result":"x"})"},
       {}},
      {"an assistant line keeps its error to itself",
       "claude",
       {R"({"type":"assistant","error":"rate limited","message":{"content":[)"
        R"({"type":"text","text":"x"}]}})"},
       {}},
      {"no type, another type, a type that is no text",
       "claude",
       {R"({"text":"x"})", R"({"type":"user","message":{}})", R"({"type":1})"},
       {}},
  };
  for (const auto& c : cases) expect_events(c);
}

TEST(CliStreamLinesTest, Google) {
  // The keys are tried in turn and one of the wrong type is passed over: text_delta 1, token 2 and
  // an object as delta are skipped until text gives "found". Parts without a text are left out,
  // but an empty text still makes an event.
  const Case cases[] = {
      {"a step's text delta", "google", {R"({"step_update":{"text_delta":"a"}})"}, {token("a")}},
      {"token, delta, text",
       "google-vertex",
       {R"({"token":"t"})", R"({"delta":"d"})", R"({"text":"x"})"},
       {token("t"), token("d"), token("x")}},
      {"a key of the wrong kind does not stop the search",
       "google",
       {R"({"step_update":{"text_delta":1},"token":2,"delta":{},"text":"found"})"},
       {token("found")}},
      {"candidates' parts, empty texts too",
       "google",
       {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inline":1},{"text":""}]}},)"
        R"({"content":{}},{"content":{"parts":[{"text":"b"}]}}]})"},
       {token("a"), token(""), token("b")}},
      {"choices' delta contents",
       "google",
       {R"({"choices":[{"delta":{"content":"a"}},{"delta":{}},{"delta":{"content":"b"}}]})"},
       {token("a"), token("b")}},
      {"a claude shape means nothing here", "google", {delta("x"), assistant("y")}, {}},
  };
  for (const auto& c : cases) expect_events(c);
}

TEST(CliStreamLinesTest, OpenaiAndOtherEngines) {
  // For openai, delta.content wins over content and content over token, while text alone gives
  // nothing. For other engines, the first key present decides even if its value is unusable:
  // content 5 gives nothing, although text follows. That differs from the google search above.
  const Case cases[] = {
      {"openai shapes in order",
       "openai",
       {R"({"delta":{"content":"a"},"content":"no"})", R"({"event":{"delta":{"content":"b"}}})",
        R"({"content":"c","token":"no"})", R"({"token":"d"})", R"({"text":"no"})"},
       {token("a"), token("b"), token("c"), token("d")}},
      {"the first key present decides",
       "ollama",
       {R"({"token":"t","text":"no"})", R"({"content":"c"})", R"({"text":"x"})",
        R"({"content":5,"text":"no"})", R"({"other":"no"})"},
       {token("t"), token("c"), token("x")}},
  };
  for (const auto& c : cases) expect_events(c);
}

TEST(CliStreamLinesTest, LinesEveryEngineReadsAlike) {
  // One name for each way of reading lines: the two agents with their own shapes, openai, and an
  // unknown engine. The table is built inside the loop because each row holds the engine's name.
  for (const char* engine : {"claude", "google", "openai", "my-agent"}) {
    // An error outranks a token in the same line. An error key holding an object gives nothing and
    // also stops the look into result. Lines that do not parse are passed on with their spaces
    // kept and a line feed added, while valid JSON that is no object is dropped: "42" disappears,
    // but "Thinking..." is shown.
    const Case cases[] = {
        {"a top-level error",
         engine,
         {R"({"error":"rate limited","token":"x"})"},
         {error("rate limited")}},
        {"an error inside the result",
         engine,
         {R"({"result":{"error":"denied"}})"},
         {error("denied")}},
        {"an error that is no text, or empty, is no error",
         engine,
         {R"({"error":{"message":"m"},"result":{"error":"not looked at"}})", R"({"error":""})"},
         {}},
        {"plain text as it came, with a line feed",
         engine,
         {"Thinking...", "  indented \t", "{\"broken\":"},
         {token("Thinking...\n"), token("  indented \t\n"), token("{\"broken\":\n")}},
        {"blank lines and values that are no object give nothing",
         engine,
         {"", "  \t", "[1,2]", "\"text\"", "42", "null"},
         {}},
    };
    for (const auto& c : cases) {
      // The rows have the same names for every engine, so the trace tells which one failed.
      SCOPED_TRACE(engine);
      expect_events(c);
    }
  }
}

// Deeper than any agent writes: read as text, without recursing that deep.
TEST(CliStreamLinesTest, ALineNestedTooDeepIsText) {
  // The brackets balance, so this is well-formed JSON. Read as an array it would give no events,
  // like "[1,2]" above, so the expected token shows that the depth made it text. A parser
  // recursing once per bracket could exhaust the stack at 100000 levels.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  bool streamed_text = false;
  EXPECT_EQ(parse_cli_stream_line_stateful("claude", deep, streamed_text),
            (Payloads{token(deep + "\n")}));
}

}  // namespace
}  // namespace kelvo::ai_cli
