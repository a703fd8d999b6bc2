// Gemini's common chunks are read without the cursor: every chunk that
// reader takes gives the events the cursor's reader gives, to the byte, and
// every chunk off its plain shape is left to the cursor's reader.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/base/json.h"
#include "stream_state.h"

namespace kelvo::ai_sse::detail {
namespace {

// The events as they go out: each token's text, each item's JSON text.
std::string dump_events(const ChatStreamEvents& events) {
  // Writing the events out as text lets the two readers be compared by what each item's JSON looks
  // like when dumped, not only by whether the values count as equal.
  std::string out;
  for (const ai_types::ChatStreamEvent& event : events) {
    if (const auto* token = std::get_if<ai_types::chat_event::Token>(&event))
      out += "token " + token->token + "\n";
    else if (const auto* context = std::get_if<ai_types::chat_event::ProviderContext>(&event))
      out += "item " + context->item.dump() + "\n";
    else
      out += "other event\n";
  }
  return out;
}

// Each chunk goes to the plain reader first, and an empty result means it declined. What it
// accepts is read again by the cursor's reader and the two event lists are compared, so the fast
// path can never change what a reply says.
TEST(GeminiPlainChunks, ReadAsTheCursorReadsThemOrLeftToIt) {
  struct Case {
    std::string chunk;
    bool plain;  // taken by the plain reader
  };
  // The rows mark where the plain shape ends. A 17-digit whole number and -0 are plain, while a
  // 19-digit number, a fraction, an exponent and a leading zero are not. Nesting as in [[[]]] is
  // plain, twenty brackets are not. An escape in a key or a text, a repeated key, a function call,
  // grounding metadata or an error member, even a null one, sends the chunk to the cursor.
  const Case cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"a few words "}],"role":"model"},"index":0}]})",
       true},
      {R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true},{"text":""},)"
       R"({"thought":"true","text":"shown"},{"text":5},{"thoughtSignature":"c2ln","text":"x"}]}}]})",
       true},
      {" { \"candidates\" : [ { \"content\" : { \"parts\" : [ { \"text\" : \"h\xC3\xA9llo "
       "\xF0\x9F\x98\x80\" "
       "} ] } } , {\"content\":{\"parts\":[{\"text\":\"second candidate\"}]}} ] }\r\n",
       true},
      {R"({"candidates":[{"content":{"parts":[{"text":"t","n":-0,"u":18446744073709551,"z":null,)"
       R"("f":false}]},"finishReason":"STOP","safetyRatings":[{"a":[[[]]],"b":{}}]}],)"
       R"("usageMetadata":{"promptTokenCount":-12,"totalTokenCount":0},"modelVersion":"m"})",
       true},
      {R"({"usageMetadata":{"candidatesTokenCount":3}})", true},
      {R"({"candidates":[]})", true},
      {R"({"candidates":[{"content":{"parts":[]}}]})", true},
      {R"({"candidates":[{"content":{"role":"model"}}]})", true},
      // Off the plain shape: each read by the cursor's reader.
      {std::string(R"({"candidates":[{"content":{"parts":[{"text":"nul"}]}}]})") + '\0' + "after",
       false},
      {R"({"candidates":[{"content":{"parts":[{"text":"say \"hi\""}]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"te\u0078t":"key escaped"}]}}]})", false},
      {R"({"candid\u0061tes":[{"content":{"parts":[{"text":"x"}]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"avgLogprobs":-0.25}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"n":1e2})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"n":1234567890123456789})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"n":01})", false},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"apps__open"}}]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":"flat"}]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x","text":"y"}]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}],"parts":[]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[]},"content":{"parts":[{"text":"y"}]}}]})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],"candidates":[]})", false},
      {R"({"candidates":{"0":{"content":{"parts":[{"text":"k"}]}}}})", false},
      {R"({"candidates":[7]})", false},
      {R"({"candidates":[{"content":{"parts":[7]}}]})", false},
      {R"({"candidates":[{"content":{"parts":{"text":"x"}}}]})", false},
      {R"({"candidates":[{"groundingMetadata":{"webSearchQueries":["q"]}}]})", false},
      {R"({"error":{"code":500,"message":"overloaded"}})", false},
      {R"({"error":null,"candidates":[]})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]} trailing)", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],})", false},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}])", false},
      {"{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"tab\there\"}]}}]}", false},
      {R"({"a":)" + std::string(20, '[') + std::string(20, ']') + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    const auto plain = read_plain_gemini_chunk(c.chunk);
    EXPECT_EQ(plain.has_value(), c.plain);
    // A declined chunk is not read further here: several rows are broken JSON, such as the one
    // ending in "],}", and nothing in this loop catches a JsonReadFailure.
    if (!plain) continue;
    // The state is new for each chunk, so that the checks below see only what this chunk did to
    // it.
    StreamState state;
    JsonCursor cursor(c.chunk);
    const StreamStep read = read_gemini_chunk(cursor, state);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(dump_events(*plain), dump_events(*read));
    // The plain reader is given no StreamState, so it may accept only chunks that leave the state
    // alone. A function call would have to move the call counter and grounding would have to be
    // stored, which is why both are declined above.
    EXPECT_EQ(state.gemini_calls, 0u);
    EXPECT_TRUE(state.grounding_metadata.empty());
  }
}

// A NUL is a byte of the chunk like any other: the plain reader declines a
// chunk that holds one, and the cursor's reader refuses it where it stands.
TEST(GeminiPlainChunks, AChunkHoldingANulIsLeftToTheCursorWhichRefusesIt) {
  using namespace std::string_literals;
  // This chunk is 55 bytes long, with its text value starting at column 45; the columns expected
  // below follow from that.
  const std::string chunk = R"({"candidates":[{"content":{"parts":[{"text":"nul"}]}}]})";
  const std::pair<std::string, std::string> cases[] = {
      {"\0"s + chunk, "expected value at line 1 column 1"},
      {" \0"s + chunk, "expected value at line 1 column 2"},
      {R"({"candidates":[{"content":{"parts":[{"text":)" + "\0"s + R"("x"}]}}]})",
       "expected value at line 1 column 45"},
      {R"({"candidates":[{"content":{"parts":[{"text":"n)" + "\0"s + R"(ul"}]}}]})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 47"},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"})" + "\0"s + R"(]}}]})",
       "expected `,` or `]` at line 1 column 49"},
      {chunk + "\0"s, "trailing characters at line 1 column 56"},
      {chunk + "\0after"s, "trailing characters at line 1 column 56"},
      {chunk + "\r\n\0"s + chunk, "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, refusal] : cases) {
    // PrintToString writes the NUL as an escape, so the trace shows where it stands.
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(read_plain_gemini_chunk(text).has_value());
    StreamState state;
    JsonCursor cursor(text);
    // Malformed text leaves the cursor's reader as an exception, not as an error inside the
    // StreamStep, so a normal return is itself the failure.
    try {
      static_cast<void>(read_gemini_chunk(cursor, state));
      ADD_FAILURE() << "read";
    } catch (const JsonReadFailure& failure) {
      EXPECT_EQ(failure.what(), refusal);
    }
  }
}

}  // namespace
}  // namespace kelvo::ai_sse::detail
