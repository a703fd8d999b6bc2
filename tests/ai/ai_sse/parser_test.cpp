// The stream parser, line by line: what each format reads and passes over,
// the texts of its failures, errors the providers send inside a stream, tool
// calls cut off, and replies built to exhaust it.

#include "kelvo/ai_sse/provider_stream_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "stream_replay.h"

namespace kelvo::ai_sse {
namespace {

using namespace ai_types::chat_event;
using testing::describe;
using testing::Payloads;
using testing::read_lines;

kelvo::Json json(const char* text) { return kelvo::Json::parse(text); }
// The input expected of a call whose arguments are missing or do not parse. Arguments sent as JSON
// null in the Gemini and Ollama formats stay null instead.
const kelvo::Json kEmpty = kelvo::Json::object();

// The two configurations differ only in the API mode. For "openai" and "custom" the mode picks the
// Responses format over chat completions.
const ai_types::ProviderConfig kPlain{.enabled = true};
const ai_types::ProviderConfig kResponses{.enabled = true, .open_ai_api_mode = "responses"};

// One whole turn: the lines go in order through a single parser, and the payloads include what
// only comes out when the stream ends, such as gathered tool calls.
struct Case {
  const char* name;
  const char* provider;
  ai_types::ProviderConfig config;
  std::vector<std::string> lines;
  Payloads expected;  // ending in Done, or in the Error the turn fails with
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own parser, because call numbers, open blocks and gathered pieces carry
    // over from line to line.
    ProviderStreamParser parser(c.provider, c.config);
    const Payloads got = read_lines(parser, c.lines);
    EXPECT_EQ(got, c.expected) << describe(got);
  }
}

// One answer token in each server-sent-events format.
struct TokenLine {
  // The provider and its configuration together choose the format, so "openai" and "custom" appear
  // twice with different payloads that must all read as the same token.
  const char* provider;
  ai_types::ProviderConfig config;
  std::string payload;
};
const TokenLine kTokenLines[] = {
    {"anthropic", kPlain,
     R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})"},
    {"openai", kPlain, R"({"choices":[{"index":0,"delta":{"content":"hi"}}]})"},
    {"custom", kPlain, R"({"choices":[{"index":0,"delta":{"content":"hi"}}]})"},
    {"openrouter", kPlain, R"({"choices":[{"index":0,"delta":{"content":"hi"}}]})"},
    {"openai", kResponses, R"({"type":"response.output_text.delta","delta":"hi"})"},
    {"custom", kResponses, R"({"type":"response.output_text.delta","delta":"hi"})"},
    {"google", kPlain, R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})"},
};

TEST(StreamParser, ServerSentEventsReadOnlyDataLinesWithTheirSpace) {
  for (const auto& t : kTokenLines) {
    SCOPED_TRACE(std::string(t.provider) + " " + t.payload);
    ProviderStreamParser parser(t.provider, t.config);
    // Three of these eight lines carry the payload but only the last is read. "data:" without a
    // space and "DATA: " in capitals are passed over, while blanks around a proper data line are
    // trimmed, including the three-byte em space and the carriage return. A second Token in the
    // result would mean that one of the others was taken.
    const Payloads got = read_lines(
        parser, {"data:" + t.payload, "event: message", ": keep-alive", "id: 7",
                 "DATA: " + t.payload, "data", "", " \t\xE2\x80\x83 data: " + t.payload + " \r"});
    Payloads expected{Token{"hi"}};
    // The Gemini format follows a part's token with the part itself as a provider context item, so
    // its expected list is longer by one.
    if (std::string(t.provider) == "google")
      expected.push_back(ProviderContext{json(R"({"geminiPart":{"text":"hi"}})")});
    expected.push_back(Done{});
    EXPECT_EQ(got, expected) << describe(got);
  }
}

TEST(StreamParser, ADonePayloadFinishesForEveryKind) {
  // A "[DONE]" payload hands out what was gathered but does not close the parser: Google text
  // arriving after it is still read, and the Done payload comes only at the end. For an unknown
  // kind nothing is read at all, so even the broken "data: {" is no failure. Ollama lines have no
  // data prefix, so there the letter d at column 1 is already bad JSON.
  run({
      {"chat completions, blanks around it",
       "openai",
       kPlain,
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"n","arguments":"{}"}}]}}]})",
        "  data:   [DONE]  "},
       {ai_types::ToolCall{"c", "n", kEmpty}, Done{}}},
      {"google: the grounding item comes at the line",
       "google",
       kPlain,
       {R"(data: {"candidates":[{"groundingMetadata":{"webSearchQueries":["q"]}}]})",
        "data: [DONE]", R"(data: {"candidates":[{"content":{"parts":[{"text":"late"}]}}]})"},
       {ProviderContext{json(R"({"geminiGrounding":{"webSearchQueries":["q"]},
          "geminiGroundingDisplay":{"sources":[],"searchSuggestionsHtml":null}})")},
        Token{"late"}, ProviderContext{json(R"({"geminiPart":{"text":"late"}})")}, Done{}}},
      {"anthropic", "anthropic", kPlain, {"data: [DONE]"}, {Done{}}},
      {"a kind the parser does not know",
       "mistral",
       kPlain,
       {R"(data: {"choices":[{"delta":{"content":"x"}}]})", "data: [DONE]", "data: {"},
       {Done{}}},
      {"ollama reads the line as JSON",
       "ollama",
       kPlain,
       {"data: [DONE]"},
       {Error{"invalid Ollama stream event: expected value at line 1 column 1"}}},
  });
}

TEST(StreamParser, ChatCompletionsGatherToolCallsUntilTheEnd) {
  // Calls come out in index order, whatever order they arrived in. An index of -1 or 1.0 counts as
  // 0, so both pieces land in call "a", and 4294967298 is 2^32 + 2 and wraps to 2. A call with a
  // missing or empty id is named by its place in the turn, counting calls that brought their own
  // id: after openai-1 and "x" comes openai-3. The count goes on after "[DONE]", which gives
  // openai-4. Only the first choice is read, and empty content yields no token.
  run({
      {"a call in two chunks",
       "openai",
       kPlain,
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"notes__find","arguments":"{\"q\":"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":" \"milk\"}"}}]}}]})"},
       {ai_types::ToolCall{"call_1", "notes__find", json(R"({"q":"milk"})")}, Done{}}},
      {"index order; unparsable arguments; indices that count as 0 or wrap at 32 bits",
       "custom",
       kPlain,
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"two","arguments":"{oops"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":-1,"id":"a","function":{"name":"one"}},{"index":1.0,"function":{"arguments":"{\"k\":1}"}}]}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":4294967298,"function":{"arguments":"[1]"}}]}}]})"},
       {ai_types::ToolCall{"a", "one", json(R"({"k":1})")}, ai_types::ToolCall{"b", "two", kEmpty},
        ai_types::ToolCall{"openai-3", "", json("[1]")}, Done{}}},
      {"calls without ids are numbered in the turn",
       "openrouter",
       kPlain,
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"name":"c"}},{"index":0,"id":"","function":{"name":"a"}},{"index":1,"id":"x","function":{"name":"b"}}]}}]})",
        "data: [DONE]",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"d"}}]}}]})"},
       {ai_types::ToolCall{"openai-1", "a", kEmpty}, ai_types::ToolCall{"x", "b", kEmpty},
        ai_types::ToolCall{"openai-3", "c", kEmpty}, ai_types::ToolCall{"openai-4", "d", kEmpty},
        Done{}}},
      {"reasoning details, then the text",
       "openrouter",
       kPlain,
       {R"(data: {"choices":[{"delta":{"reasoning_details":[{"type":"reasoning.text","text":"a"},7],"content":"answer","role":"assistant"}}]})"},
       {ProviderContext{json(R"({"type":"reasoning.text","text":"a"})")}, ProviderContext{7},
        Token{"answer"}, Done{}}},
      {"what carries nothing",
       "openai",
       kPlain,
       {R"(data: {"choices":[]})", R"(data: {"choices":{}})",
        R"(data: {"usage":{"total_tokens":3}})",
        R"(data: {"choices":[{"message":{"content":"whole"}}]})",
        R"(data: {"choices":[{"delta":{"content":""}}, {"delta":{"content":"second"}}]})",
        R"(data: {"choices":[{"delta":{"content":5,"tool_calls":{"index":0}}}]})",
        R"(data: {"error":null,"choices":[{"delta":{"content":"kept"}}]})"},
       {Token{"kept"}, Done{}}},
  });
}

TEST(StreamParser, AnthropicEmitsAToolCallWhenItsBlockEnds) {
  const std::string start =
      R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"t","input":{}}})";
  // The start says index 1, the deltas say 0 and this stop says 9, yet the call completes: blocks
  // are paired by their order in the stream and not by index.
  const std::string stop = R"(data: {"type":"content_block_stop","index":9})";
  const auto delta = [](const std::string& delta) {
    return R"(data: {"type":"content_block_delta","index":0,"delta":)" + delta + "}";
  };
  // Input pieces are joined as text and parsed at the stop, so {"a": and [1]} become {"a":[1]}. A
  // new start discards the block before it along with its pieces, and a second stop finds nothing
  // open. Pieces that arrive with no tool block open are dropped, and a server_tool_use block does
  // not open one. Empty text still gives a token here, unlike in chat completions.
  run({
      {"no input pieces",
       "anthropic",
       kPlain,
       {start, stop},
       {ai_types::ToolCall{"toolu_1", "t", kEmpty}, Done{}}},
      {"input pieces; a second start replaces the first",
       "anthropic",
       kPlain,
       {R"(data: {"type":"content_block_start","content_block":{"type":"tool_use","id":"lost","name":"lost"}})",
        delta(R"({"type":"input_json_delta","partial_json":"{\"lost\":1}"})"), start,
        delta(R"({"type":"input_json_delta","partial_json":"{\"a\":"})"),
        delta(R"({"type":"input_json_delta","partial_json":"[1]}"})"), stop, stop},
       {ai_types::ToolCall{"toolu_1", "t", json(R"({"a":[1]})")}, Done{}}},
      {"text, thinking and the rest",
       "anthropic",
       kPlain,
       {delta(R"({"type":"text_delta","text":""})"),
        delta(R"({"type":"thinking_delta","thinking":"hmm"})"),
        delta(R"({"type":"signature_delta","signature":"sig"})"),
        delta(R"({"type":"text_delta","text":7})"),
        delta(R"({"type":"input_json_delta","partial_json":"{}"})"),
        R"(data: {"type":"content_block_start","content_block":{"type":"server_tool_use","id":"s","name":"web_search"}})",
        stop, R"(data: {"type":"ping"})", R"(data: {"type":"message_stop"})", R"(data: {"type":7})",
        "data: []"},
       {Token{""}, Done{}}},
      {"an error event with its message",
       "anthropic",
       kPlain,
       {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
       {Error{"Overloaded"}}},
      {"an error event without one",
       "anthropic",
       kPlain,
       {R"(data: {"type":"error","message":"elsewhere"})"},
       {Error{"Anthropic request failed"}}},
  });
}

// A thinking block is handed out only when it carries a signature and its stop has arrived.
// Without either one it vanishes quietly, whereas a tool block left open fails the turn.
TEST(StreamParser, AnthropicKeepsSignedThinkingWhenItsBlockEnds) {
  const auto start = [](const std::string& block) {
    return R"(data: {"type":"content_block_start","index":0,"content_block":)" + block + "}";
  };
  const auto delta = [](const std::string& delta) {
    return R"(data: {"type":"content_block_delta","index":0,"delta":)" + delta + "}";
  };
  const std::string stop = R"(data: {"type":"content_block_stop","index":0})";
  // The block opens with both strings empty; the deltas append to them, so "EqQB" and "Cg==" end
  // up as one signature.
  const std::string thinking = start(R"({"type":"thinking","thinking":"","signature":""})");
  // In the third case the text block's start closes the second thinking block, so the signature
  // that follows has nothing to attach to and the later stop emits nothing. Redacted thinking has
  // no deltas to wait for and is passed on as its start event gave it.
  run({
      {"thinking and its signature in pieces",
       "anthropic",
       kPlain,
       {thinking, delta(R"({"type":"thinking_delta","thinking":"Look "})"),
        delta(R"({"type":"thinking_delta","thinking":"it up."})"),
        delta(R"({"type":"signature_delta","signature":"EqQB"})"),
        delta(R"({"type":"signature_delta","signature":"Cg=="})"), stop},
       {ProviderContext{
            json(R"({"type":"thinking","thinking":"Look it up.","signature":"EqQBCg=="})")},
        Done{}}},
      {"redacted thinking as it came",
       "anthropic",
       kPlain,
       {start(R"({"type":"redacted_thinking","data":"EmwKAhgB"})"), stop},
       {ProviderContext{json(R"({"type":"redacted_thinking","data":"EmwKAhgB"})")}, Done{}}},
      {"unsigned thinking is not kept; a text block ends a thinking block",
       "anthropic",
       kPlain,
       {thinking, delta(R"({"type":"thinking_delta","thinking":"hmm"})"), stop, thinking,
        start(R"({"type":"text","text":""})"),
        delta(R"({"type":"signature_delta","signature":"late"})"), stop},
       {Done{}}},
      {"a thinking block cut off by the end",
       "anthropic",
       kPlain,
       {thinking, delta(R"({"type":"signature_delta","signature":"sig"})")},
       {Done{}}},
  });
}

TEST(StreamParser, ResponsesEmitDoneItemsAndSearchStates) {
  // This format repeats each finished item whole, so calls are read from the done event alone and
  // the argument deltas are passed over.
  const auto done = [](const std::string& item) {
    return R"(data: {"type":"response.output_item.done","item":)" + item + "}";
  };
  // The id falls back from call_id to id only when call_id is absent: a null call_id gives an
  // empty id although "fc_3" is there. Arguments that are not a string holding JSON, such as 7,
  // become an empty object. The in_progress and searching events both report "searching", and
  // completed reports nothing.
  run({
      {"call ids",
       "openai",
       kResponses,
       {done(
            R"({"type":"function_call","call_id":"call_1","id":"fc_1","name":"a","arguments":"{\"x\":1}"})"),
        done(R"({"type":"function_call","id":"fc_2","name":"b","arguments":"not json"})"),
        done(R"({"type":"function_call","call_id":null,"id":"fc_3","name":"c","arguments":7})"),
        done(R"({"type":"function_call"})")},
       {ai_types::ToolCall{"call_1", "a", json(R"({"x":1})")},
        ai_types::ToolCall{"fc_2", "b", kEmpty}, ai_types::ToolCall{"", "c", kEmpty},
        ai_types::ToolCall{"", "", kEmpty}, Done{}}},
      {"reasoning kept whole; other items and events pass",
       "custom",
       kResponses,
       {done(R"({"type":"reasoning","id":"rs","summary":[]})"), done(R"({"type":"message"})"),
        R"(data: {"type":"response.output_item.done"})",
        R"(data: {"type":"response.web_search_call.in_progress"})",
        R"(data: {"type":"response.web_search_call.searching"})",
        R"(data: {"type":"response.web_search_call.completed"})",
        R"(data: {"type":"response.output_text.delta","delta":""})",
        R"(data: {"type":"response.output_text.delta","delta":null})",
        R"(data: {"type":"response.function_call_arguments.delta","delta":"{"})"},
       {ProviderContext{json(R"({"type":"reasoning","id":"rs","summary":[]})")},
        Status{"searching"}, Status{"searching"}, Token{""}, Done{}}},
  });
}

TEST(StreamParser, ResponsesFailuresCarryTheProvidersMessage) {
  struct Failure {
    const char* event;
    const char* message;
  };
  // The event's own error member comes first, and response.error is read only when that member is
  // absent; a null one is present, so it hides the nested error. A string is the message itself,
  // an object gives its message if that is a string, and anything else falls back to the fixed
  // text. A message beside the error member is not looked at.
  const Failure failures[] = {
      {R"({"type":"response.failed","response":{"error":{"message":"server had an error"}}})",
       "server had an error"},
      {R"({"type":"response.failed","response":{"error":"plain text"}})", "plain text"},
      {R"({"type":"error","error":"quota"})", "quota"},
      {R"({"type":"error","error":{"message":"bad key","code":"invalid_api_key"}})", "bad key"},
      {R"({"type":"error","message":"top-level only"})", "OpenAI Responses request failed"},
      {R"({"type":"error","error":null,"response":{"error":"not read"}})",
       "OpenAI Responses request failed"},
      {R"({"type":"response.failed","response":{"error":{"message":5}}})",
       "OpenAI Responses request failed"},
  };
  for (const auto& f : failures) {
    ProviderStreamParser parser("openai", kResponses);
    // The failure is the result of push_line itself, so a caller learns of it at the line that
    // carries it, without waiting for finish.
    const auto step = parser.push_line(std::string("data: ") + f.event);
    ASSERT_FALSE(step) << f.event;
    EXPECT_EQ(step.error().message(), f.message);
  }
}

TEST(StreamParser, GeminiReadsTheFirstCandidatesParts) {
  // Each call is followed by its part exactly as received, without the id made up for it. The
  // number counts calls across chunks, including those with their own id, so the one after "own"
  // is gemini-3. Missing args become an empty object while null args stay null.
  run({
      {"text, then a call without an id",
       "google",
       kPlain,
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"Opening"},{"functionCall":{"name":"apps__open"}}]}}]})",
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"id":"own","name":"x","args":null}},{"functionCall":{"args":[1]}}]}},{"content":{"parts":[{"text":"second candidate"}]}}]})"},
       {Token{"Opening"}, ProviderContext{json(R"({"geminiPart":{"text":"Opening"}})")},
        ai_types::ToolCall{"gemini-1", "apps__open", kEmpty},
        ProviderContext{json(R"({"geminiPart":{"functionCall":{"name":"apps__open"}}})")},
        ai_types::ToolCall{"own", "x", nullptr},
        ProviderContext{
            json(R"({"geminiPart":{"functionCall":{"id":"own","name":"x","args":null}}})")},
        ai_types::ToolCall{"gemini-3", "", json("[1]")},
        ProviderContext{json(R"({"geminiPart":{"functionCall":{"args":[1]}}})")}, Done{}}},
      {"thoughts and empty text",
       "google",
       kPlain,
       {R"(data: {"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":""},{"thought":"true","text":"shown"},7]}}]})"},
       {ProviderContext{json(R"({"geminiPart":{"text":"plan","thought":true}})")},
        ProviderContext{json(R"({"geminiPart":{"text":""}})")}, Token{"shown"},
        ProviderContext{json(R"({"geminiPart":{"thought":"true","text":"shown"}})")},
        ProviderContext{json(R"({"geminiPart":7})")}, Done{}}},
  });
}

// Grounding metadata is collected over the chunks and comes out as one item at the end, holding
// the raw metadata next to a display form with the checked sources.
TEST(StreamParser, GeminiGroundingIsMergedAndItsSourcesChecked) {
  const auto chunk = [](const std::string& metadata) {
    return R"(data: {"candidates":[{"groundingMetadata":)" + metadata + "}]}";
  };
  struct Source {
    const char* uri;
    bool kept;
  };
  // A source is kept when it is an absolute http or https address, the scheme in either letter
  // case, with a host, no user information and no blanks. A host with letters outside ASCII is
  // accepted.
  const Source sources[] = {
      {"https://a.example/x", true},
      {"HTTP://B.example", true},
      {"https://bücher.example/", true},
      {"ftp://a.example/", false},
      {"mailto:a@b.example", false},
      {"https://", false},
      {"https://user@a.example/", false},
      {"https://:secret@a.example/", false},
      {"/relative", false},
      {"https://a b.example/", false},
  };
  kelvo::Json chunks = kelvo::Json::array();
  kelvo::Json expected_sources = kelvo::Json::array();
  for (const auto& s : sources) {
    chunks.push_back({{"web", {{"uri", s.uri}}}});
    if (s.kept) expected_sources.push_back({{"title", s.uri}, {"url", s.uri}});
  }
  // A uri that is not a string and a web member that is not an object give no source, but both
  // stay in the raw groundingChunks.
  chunks.push_back({{"web", {{"uri", 5}}}});
  chunks.push_back({{"web", "https://a.example/"}});
  ProviderStreamParser parser("google", kPlain);
  // Metadata is merged member by member: "new" replaces "old" while searchEntryPoint and
  // groundingChunks stay from earlier chunks, and the array [1] is passed over as it has no
  // members. A renderedContent of 7 is kept in the raw metadata but, not being a string, leaves
  // searchSuggestionsHtml null.
  const Payloads got = read_lines(
      parser, {chunk(R"({"webSearchQueries":["old"],"searchEntryPoint":{"renderedContent":7}})"),
               chunk(R"([1])"), chunk(R"({"groundingChunks":)" + chunks.dump() + "}"),
               chunk(R"({"webSearchQueries":["new"]})")});
  kelvo::Json item = kelvo::Json::object();
  item["geminiGrounding"] = {{"webSearchQueries", {"new"}},
                             {"searchEntryPoint", {{"renderedContent", 7}}},
                             {"groundingChunks", chunks}};
  item["geminiGroundingDisplay"] = {{"sources", expected_sources},
                                    {"searchSuggestionsHtml", nullptr}};
  EXPECT_EQ(got, (Payloads{ProviderContext{item}, Done{}})) << describe(got);
}

TEST(StreamParser, OllamaReadsEachLineAsJson) {
  // A call without a name is dropped and takes no number, so "b" is ollama-2 although it stands
  // third, and the count carries on to the next line. Arguments are taken as the JSON value they
  // are, even the string "raw".
  run({
      {"calls with names are numbered",
       "ollama",
       kPlain,
       {R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"a","arguments":{"k":1}}},{"function":{"arguments":{}}},{"function":{"name":"b","arguments":"raw"}}]}})",
        R"(  {"message":{"content":"text","thinking":"why"},"done":false}  )",
        R"({"message":{"tool_calls":[{"function":{"name":"c"}}]},"done":true,"eval_count":3})"},
       {ai_types::ToolCall{"ollama-1", "a", json(R"({"k":1})")},
        ai_types::ToolCall{"ollama-2", "b", "raw"}, Token{"text"},
        ai_types::ToolCall{"ollama-3", "c", kEmpty}, Done{}}},
      {"a data line is not JSON",
       "ollama",
       kPlain,
       {R"(data: {"message":{"content":"x"}})"},
       {Error{"invalid Ollama stream event: expected value at line 1 column 1"}}},
  });
}

// The first finish moves the gathered call out, so a caller that finishes twice does not get, and
// run, the same call again.
TEST(StreamParser, FinishHandsOutWhatWasGatheredOnce) {
  ProviderStreamParser parser("openai", kPlain);
  ASSERT_TRUE(parser.push_line(
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"n"}}]}}]})"));
  EXPECT_EQ(parser.finish()->size(), 1u);
  EXPECT_TRUE(parser.finish()->empty());
}

TEST(StreamParser, MalformedEventsFailWithTheFormatsText) {
  struct Malformed {
    const char* provider;
    ai_types::ProviderConfig config;
    std::string line;
    std::string message;
  };
  // Far deeper than the parser follows. The 128th open level is refused, so bare brackets fail at
  // column 128. Behind {"usage": the object is level one and takes nine columns, so 127 brackets
  // more end at column 136.
  const std::string deep(10'000, '[');
  // Positions count from the start of the JSON and not of the line: in {"choices": [} the bad
  // brace is column 14, with "data: " left out. Columns start at 1, but the byte in a UTF-8
  // failure starts at 0, so the \xC3 behind 23 good bytes is at byte 23.
  const Malformed cases[] = {
      {"anthropic", kPlain, "data: {",
       "invalid Anthropic stream event: EOF while parsing an object at line 1 column 1"},
      {"openai", kPlain, "data: {\"choices\": [}",
       "invalid OpenAI-compatible stream event: expected value at line 1 column 14"},
      {"openrouter", kPlain, "data: {} {}",
       "invalid OpenAI-compatible stream event: trailing characters at line 1 column 4"},
      {"openai", kResponses, "data: {\"type\":tru}",
       "invalid OpenAI Responses event: expected ident at line 1 column 12"},
      {"google", kPlain, "data: {\"a\":1e999}",
       "invalid Gemini stream event: number out of range at line 1 column 10"},
      {"ollama", kPlain, "{\"message\":\"\\x\"}",
       "invalid Ollama stream event: invalid escape at line 1 column 14"},
      {"google", kPlain, "data: " + deep,
       "invalid Gemini stream event: recursion limit exceeded at line 1 column 128"},
      {"ollama", kPlain, deep,
       "invalid Ollama stream event: recursion limit exceeded at line 1 column 128"},
      {"anthropic", kPlain,
       "data: "
       "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\xFF\"}}",
       "invalid Anthropic stream event: invalid UTF-8 at byte 68"},
      {"ollama", kPlain, "{\"message\":{\"content\":\"\xC3\"}}",
       "invalid Ollama stream event: invalid UTF-8 at byte 23"},
      // Members no format reads are held to the same rules.
      {"anthropic", kPlain, "data: {\"usage\":" + deep + "}",
       "invalid Anthropic stream event: recursion limit exceeded at line 1 column 136"},
      {"openai", kPlain, "data: {\"choices\":[{\"delta\":{}},{\"logprobs\":[-1e400]}]}",
       "invalid OpenAI-compatible stream event: number out of range at line 1 column 44"},
      {"openai", kResponses,
       "data: {\"type\":\"response.completed\",\"response\":{\"a\":\"\\ud800\"}}",
       "invalid OpenAI Responses event: lone leading surrogate in hex escape at line 1 column 52"},
  };
  for (const auto& c : cases) {
    // Some lines are 10,000 brackets long, so the trace shows only their beginning.
    SCOPED_TRACE(c.line.substr(0, 60));
    ProviderStreamParser parser(c.provider, c.config);
    const auto step = parser.push_line(c.line);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().variant(), ai_types::AiError::Variant::Other);
    EXPECT_EQ(step.error().message(), c.message);
  }
}

// A repeated key counts by its last value, whatever its type, as it does in
// a parsed document; a member of another shape than the format's is passed.
TEST(StreamParser, RepeatedKeysAndOtherShapesReadAsInAParsedDocument) {
  // In the first line the delta stands before the type that counts, so a reader cannot settle an
  // event until its object has ended. The second "function" replaces the first whole instead of
  // merging with it, which loses the name "n" and, for Ollama, drops the call, so that "b" becomes
  // ollama-1. An object with the key "0" serves as Gemini's candidate list because a pointer step
  // 0 matches both.
  run({
      {"anthropic: the last type, the last delta",
       "anthropic",
       kPlain,
       {R"(data: {"type":"ping","delta":{"type":"text_delta","text":"a"},"type":"content_block_delta"})",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"b"},"delta":7})",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"c","text":null}})"},
       {Token{"a"}, Done{}}},
      {"chat completions: the last choices, only their first",
       "openai",
       kPlain,
       {R"(data: {"choices":[{"delta":{"content":"x"}}],"choices":[{"delta":{"content":"y"}},{"delta":{"content":"z"}}]})",
        R"(data: {"choices":["first",{"delta":{"content":"w"}}]})",
        R"(data: {"choices":[{"delta":{"tool_calls":[5,{"index":-1,"function":{"name":"n"},"function":{"arguments":"{}"}}]}}]})"},
       {Token{"y"}, ai_types::ToolCall{"openai-1", "", kEmpty}, Done{}}},
      {"responses: a null error still is the event's",
       "openai",
       kResponses,
       {R"(data: {"type":"error","error":null,"response":{"error":{"message":"not this"}}})"},
       {Error{"OpenAI Responses request failed"}}},
      {"gemini: the first candidate as a pointer step finds it",
       "google",
       kPlain,
       {R"(data: {"candidates":{"0":{"content":{"parts":[{"text":"k"}]}}}})",
        R"(data: {"candidates":[{"content":{"parts":[{"text":"x"}]}},{"content":{"parts":[{"text":"y"}]}}],"candidates":[]})"},
       {Token{"k"}, ProviderContext{json(R"({"geminiPart":{"text":"k"}})")}, Done{}}},
      {"ollama: the last function of a call",
       "ollama",
       kPlain,
       {R"({"message":{"tool_calls":[{"function":{"name":"a"},"function":{"arguments":{"x":1}}},{"function":{"name":"b","arguments":null}}]}})"},
       {ai_types::ToolCall{"ollama-1", "b", nullptr}, Done{}}},
  });
}

TEST(StreamParser, ErrorsSentInsideAStreamFailWithTheProvidersMessage) {
  struct InStream {
    const char* provider;
    std::string line;
    std::string message;
  };
  // An error member fails the line even when choices stand beside it, so the "x" in the first row
  // never comes out as a token.
  const InStream cases[] = {
      {"openrouter",
       R"(data: {"error":{"code":"server_error","message":"Provider disconnected"},"choices":[{"delta":{"content":"x"},"finish_reason":"error"}]})",
       "Provider disconnected"},
      {"openai", R"(data: {"error":"overloaded"})", "overloaded"},
      {"custom", R"(data: {"error":{"code":500}})", "OpenAI-compatible request failed"},
      {"google",
       R"(data: {"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}})",
       "Resource has been exhausted"},
      {"google", R"(data: {"error":{"code":500}})", "Gemini request failed"},
      {"ollama", R"({"error":"model 'x' not found"})", "model 'x' not found"},
      {"ollama", R"({"error":{"message":"out of memory"}})", "out of memory"},
      {"ollama", R"({"error":true})", "Ollama request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ProviderStreamParser parser(c.provider, kPlain);
    // A failing line leaves what was gathered as it was.
    const std::string provider = c.provider;
    // Gemini and Ollama calls come out with the line that carries them, so only chat completions
    // have a gathered call that could be lost.
    const bool chat_completions = provider != "google" && provider != "ollama";
    if (chat_completions) {
      ASSERT_TRUE(parser.push_line(
          R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"n"}}]}}]})"));
    }
    const auto step = parser.push_line(c.line);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), c.message);
    const auto rest = parser.finish();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), chat_completions ? 1u : 0u);
  }
}

TEST(StreamParser, AToolCallCutOffFailsTheTurnOnce) {
  // The arguments stop inside a string. Such text alone would give a call with an empty input; it
  // takes the length limit to turn it into a failure.
  const std::string call =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c2","function":{"name":"notes__create","arguments":"{\"title\": \"Sho"}}]}}]})";
  const std::string first =
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c0","function":{"name":"done_one","arguments":"{}"}}]}}]})";
  const std::string length = R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})";
  const std::string length_cut =
      "tool call `notes__create` was cut off: the reply reached its length limit";
  // The check is made when the calls are handed out, not when the limit is reported, so a piece
  // arriving after finish_reason is still counted. One cut call fails the whole turn: the complete
  // "done_one" is not handed out either. Anthropic needs no reason from the provider, as a tool
  // block without its stop is enough.
  run({
      {"chat completions at the length limit",
       "openai",
       kPlain,
       {first, call, length},
       {Error{length_cut}}},
      {"the limit reported before the last piece",
       "openai",
       kPlain,
       {first, length, call, "data: [DONE]"},
       {Error{length_cut}}},
      {"text cut at the limit is no failure",
       "openai",
       kPlain,
       {R"(data: {"choices":[{"delta":{"content":"trunc"},"finish_reason":"length"}]})"},
       {Token{"trunc"}, Done{}}},
      {"a tool block that never ends",
       "anthropic",
       kPlain,
       {R"(data: {"type":"content_block_start","content_block":{"type":"tool_use","id":"t","name":"files__write"}})",
        R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"pa"}})"},
       {Error{"tool call `files__write` was cut off: the stream ended inside it"}}},
  });
  ProviderStreamParser parser("openai", kPlain);
  for (const auto& line : {first, call, length}) ASSERT_TRUE(parser.push_line(line));
  // The failing finish also lets go of the gathered calls, so the next one succeeds with nothing
  // and the same error is not reported twice.
  ASSERT_FALSE(parser.finish());
  EXPECT_TRUE(parser.finish()->empty());
}

TEST(StreamParser, ToolCallIndicesAreBounded) {
  // Builds one chunk with count calls at consecutive indices beginning at from, each complete, so
  // that a refusal can only come from their number.
  const auto calls_line = [](std::uint32_t from, std::uint32_t count) {
    std::string line = R"(data: {"choices":[{"delta":{"tool_calls":[)";
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i > 0) line += ',';
      line += R"({"index":)" + std::to_string(from + i) +
              R"(,"function":{"name":"t","arguments":"{}"}})";
    }
    return line + "]}}]}";
  };
  const std::string refused = "more than 1024 tool calls in one reply";

  ProviderStreamParser flood("openai", kPlain);
  const auto flooded = flood.push_line(calls_line(0, 100'000));
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().message(), refused);
  // The refused line leaves none of its calls behind, not even the first 1024 that would have
  // fitted.
  EXPECT_TRUE(flood.finish()->empty());

  ProviderStreamParser one_by_one("openrouter", kPlain);
  // The bound is on how many different calls there are, not on how large an index is. The steps of
  // 4,000,000 reach 4,092,000,000 at i = 1023, still below 2^32, so no index wraps onto another.
  for (std::uint32_t i = 0; i < 1024; ++i)
    ASSERT_TRUE(one_by_one.push_line(calls_line(i * 4'000'000u, 1)));
  ASSERT_TRUE(one_by_one.push_line(calls_line(0, 1)));  // an index already gathered
  const auto past = one_by_one.push_line(calls_line(1, 1));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), refused);
  // Refusing one more call does not harm those already gathered. Index 0 now holds the arguments
  // {}{}, which do not parse, but it still counts as one call.
  const auto gathered = one_by_one.finish();
  ASSERT_TRUE(gathered);
  EXPECT_EQ(gathered->size(), 1024u);

  // 100,000 pieces of one call's arguments add up without copying them over.
  ProviderStreamParser pieces("custom", kPlain);
  ASSERT_TRUE(pieces.push_line(
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"t","arguments":"["}}]}}]})"));
  for (int i = 0; i < 100'000; ++i)
    ASSERT_TRUE(pieces.push_line(
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1,"}}]}}]})"));
  ASSERT_TRUE(pieces.push_line(
      R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1]"}}]}}]})"));
  // The pieces join to a single array: 100,000 ones from the loop and the last from the closing
  // piece, hence 100,001 elements.
  const auto one = pieces.finish();
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  // Work growing with the square of the count would outlast the suite's time limit.
  EXPECT_EQ(std::get<ai_types::ToolCall>(one->front()).input.size(), 100'001u);
}

}  // namespace
}  // namespace kelvo::ai_sse
