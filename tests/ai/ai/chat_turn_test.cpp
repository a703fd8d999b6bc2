// Model turns end to end against a loopback server replaying the providers'
// streams: each kind's request on the wire, the recorded replies through the
// whole turn in every framing, and every way a turn fails.

#include "kelvo/ai/chat_turn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chat_turn_harness.h"
#include "kelvo/base/json.h"
#include "loopback_server.h"
#include "tls_identity.h"

namespace kelvo::ai {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::ChatPayloads;
using kelvo::testing::describe;
using kelvo::testing::Framing;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::pieces_of;
using kelvo::testing::replay;
using kelvo::testing::Reply;

// Distinctive enough to be searched for: the last test of this suite looks for it in the described
// payloads.
const std::string kKey = "sk-test-MARKER-4711";
constexpr const char* kEventStream = "Content-Type: text/event-stream\r\n";

// Looks under KELVO_SOURCE_DIR, or under the current directory when that is unset, so without the
// variable the test must run from the source root. Binary mode keeps line ends as recorded, which
// matters because the bytes are replayed to the parser. A missing file fails the test at this
// point but still returns an empty string.
std::string read_fixture(const std::string& name) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/ai/ai_sse/fixtures/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ai_types::ChatStreamEventPayload token(std::string text) {
  return ai_types::chat_event::Token{std::move(text)};
}
ai_types::ChatStreamEventPayload error(std::string text) {
  return ai_types::chat_event::Error{std::move(text)};
}
const ai_types::ChatStreamEventPayload kDone = ai_types::chat_event::Done{};

// Gives nullopt for a turn that succeeded, so a failure with an empty message stays distinct from
// no failure. The variant check does not stop the test, and the message is still returned for the
// caller to compare.
std::optional<std::string> failure_of(const Expected<void, ai_types::AiError>& result) {
  if (result) return std::nullopt;
  EXPECT_EQ(result.error().variant(), ai_types::AiError::Variant::Other);
  return result.error().message();
}

class ChatTurnTest : public ::testing::Test {
 protected:
  // Points each provider at the loopback server. The anthropic and openai addresses already hold
  // "/v1", while the others are bare and the turn adds the whole path: google's becomes
  // "/v1beta/models/...", ollama's "/api/chat" and openrouter's "/api/v1/...". There is no entry
  // for "custom", whose address comes from its own config.
  ChatTransport transport_for(const LoopbackServer& server) const {
    ChatTransport transport;
    transport.services.anthropic_base_url = server.url("/v1");
    transport.services.openai_base_url = server.url("/v1");
    transport.services.google_base_url = server.url();
    transport.services.ollama_base_url = server.url();
    transport.services.openrouter_base_url = server.url();
    return transport;
  }

  // The smallest useful turn: one user message, one model and the key. The key is set for each
  // provider, including ollama, and "model-1" reappears in the google path that the first test
  // expects.
  static ChatTurnInputs inputs_for(std::string provider_id, ai_types::ProviderConfig config = {}) {
    ChatTurnInputs inputs;
    inputs.provider_id = std::move(provider_id);
    inputs.config = std::move(config);
    inputs.api_key = SecretString(kKey);
    ai_types::ChatMessage message;
    message.role = "user";
    message.content = "hello";
    inputs.messages = {message};
    inputs.params.model_id = "model-1";
    return inputs;
  }

  // How a turn ended, as seen from both sides: the events delivered and the message it returned.
  // They are kept apart because some failures return a message without delivering an error event.
  struct Ended {
    ChatPayloads payloads;
    std::optional<std::string> failure;
  };

  // The wait must come before the payloads are read, or the list could still be growing. Payloads
  // are fetched by turn number because one harness serves several turns within a test.
  Ended run(ChatTransport transport, ChatTurnInputs inputs) {
    const auto turn = turns_.start(std::move(transport), std::move(inputs));
    const auto result = turn.wait();
    return {turns_.payloads(turn.number), failure_of(result)};
  }

  // Sets the server's reply before the turn starts, since the turn connects at once. Calling it
  // again in the same test replaces the reply, but the server's list of requests keeps growing.
  Ended run_against(const Reply& reply, ChatTurnInputs inputs, ChatTurnLimits limits = {}) {
    server_.answer(reply);
    auto transport = transport_for(server_);
    transport.limits = limits;
    return run(std::move(transport), std::move(inputs));
  }

  kelvo::testing::ChatTurnHarness turns_;
  LoopbackServer server_;
};

TEST_F(ChatTurnTest, EachKindPostsItsRequestToItsAddress) {
  // An empty key_header means that no key header is compared for the row, as with the two ollama
  // rows.
  struct Case {
    const char* provider;
    ai_types::ProviderConfig config;
    std::string path;
    std::string key_header;
    std::string key_value;
  };
  ai_types::ProviderConfig responses;
  responses.open_ai_api_mode = "responses";
  ai_types::ProviderConfig custom;
  // A custom address may have a path of its own. The turn appends "/chat/completions" to it,
  // giving "/gateway/v1/chat/completions".
  custom.base_url = server_.url("/gateway/v1");
  ai_types::ProviderConfig ollama_in_capitals;
  ollama_in_capitals.connection_mode = "CLI";  // not the command-line mode
  ai_types::ProviderConfig padded;
  // The trailing blank matters: the mode is compared exactly, so "cli " still goes over HTTP, just
  // as "CLI" does.
  padded.connection_mode = "cli ";
  const Case cases[] = {
      {"anthropic", {}, "/v1/messages", "x-api-key", kKey},
      {"openai", {}, "/v1/chat/completions", "authorization", "Bearer " + kKey},
      {"openai", responses, "/v1/responses", "authorization", "Bearer " + kKey},
      {"google", {}, "/v1beta/models/model-1:streamGenerateContent", "x-goog-api-key", kKey},
      {"ollama", ollama_in_capitals, "/api/chat", "", ""},
      {"ollama", padded, "/api/chat", "", ""},
      {"openrouter", {}, "/api/v1/chat/completions", "authorization", "Bearer " + kKey},
      {"custom", custom, "/gateway/v1/chat/completions", "authorization", "Bearer " + kKey},
  };
  // A 200 with an empty body counts as a normal end, so each turn below delivers Done and nothing
  // else whatever its provider's stream format.
  server_.answer({http_response(200, "")});
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.path);
    const Ended ended = run(transport_for(server_), inputs_for(c.provider, c.config));
    EXPECT_EQ(ended.failure, std::nullopt);
    EXPECT_EQ(ended.payloads, ChatPayloads{kDone}) << describe(ended.payloads);
    // Requests pile up over the cases, so the n-th case waits for n requests; the last one in the
    // list is then its own and not that of the case before.
    const auto requests = server_.wait_for(++seen);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), c.path);
    if (!c.key_header.empty()) {
      EXPECT_EQ(request.header(c.key_header), c.key_value);
    }
    EXPECT_TRUE(kelvo::Json::parse(request.body).is_object());
  }
}

// The recorded replies of every kind, whole and in one-byte writes, sized,
// chunked (with a trailer) and delimited by the close: the same payloads as
// the parser alone gives, except that a parser failure delivers no event of
// its own and ends the turn with its message.
TEST_F(ChatTurnTest, EveryRecordedReplyGivesItsPayloadsInEveryFraming) {
  const kelvo::Json cases = kelvo::Json::parse(read_fixture("cases.json"));
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const kelvo::Json& c : cases) {
    const std::string name = c["fixture"];
    const std::string body = read_fixture(name);
    auto config = ai_types::read_provider_config(c["config"]);
    ASSERT_TRUE(config) << config.error().message;
    // transport_for has no address for a custom server, so the loopback address goes into the
    // recorded config instead.
    if (ai_types::provider_kind(*config, c["provider"].get<std::string>()) == "custom")
      config->base_url = server_.url("/v1");
    ChatPayloads expected;
    for (const kelvo::Json& event : c["events"]) {
      auto payload = ai_types::read_chat_stream_event_payload(event);
      ASSERT_TRUE(payload) << payload.error().message;
      expected.push_back(std::move(*payload));
    }
    std::optional<std::string> failure;
    // Turns the parser's view into the turn's. Recorded events of a token and then an error "x"
    // become the expected payload of that token alone, with "x" as the failure. Each recorded case
    // needs at least one event, because back() is undefined on an empty list.
    if (const auto* last = std::get_if<ai_types::chat_event::Error>(&expected.back())) {
      failure = last->error;
      expected.pop_back();
    }
    // The same body cut in three ways. One-byte writes split every line and every multi-byte
    // character, and seven-byte writes put the cuts at shifting places within the lines. The
    // result must not depend on where a read happens to end.
    const struct {
      const char* what;
      Reply reply;
    } ways[] = {
        {"whole, sized", replay(200, kEventStream, {{{}, body}}, Framing::Sized)},
        {"one byte a write, chunked", replay(200, kEventStream, pieces_of(body, 1),
                                             Framing::Chunked, false, "X-Trailer: ignored\r\n")},
        {"seven bytes a write, close-delimited",
         replay(200, kEventStream, pieces_of(body, 7), Framing::CloseDelimited)},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(name + ", " + way.what);
      // The config is passed by copy, so all three ways start from the same one.
      const Ended ended = run_against(way.reply, inputs_for(c["provider"], *config));
      EXPECT_EQ(ended.payloads, expected) << describe(ended.payloads);
      EXPECT_EQ(ended.failure, failure);
    }
  }
}

TEST_F(ChatTurnTest, AnErrorPageBecomesTheErrorEventExactlyAsSent) {
  const std::string json_error = R"({"error":{"type":"authentication_error","message":"bad key"}})";
  const std::string long_page(5000, 'x');
  // The message is the body turned into UTF-8 and otherwise untouched, blanks and line feed
  // included. The Latin-1 byte E9 becomes C3 A9, and the undecodable FF becomes EF BF BD, the
  // replacement character. A body cut off before its announced length is dropped, and the status
  // line stands in for it. An empty body gives an error event with empty text, which is still a
  // failure.
  const struct {
    const char* what;
    // Some literals are split, or write the letter c as \x63, because a hex escape swallows every
    // hex digit that follows it: "\xE9" directly before "chec" would take the c as well.
    std::string reply;
    std::string message;
  } cases[] = {
      {"401 with a JSON body", http_response(401, json_error, "Content-Type: application/json\r\n"),
       json_error},
      {"400 with blanks around", http_response(400, "  bad request\n"), "  bad request\n"},
      {"500 with no body", http_response(500, ""), ""},
      {"429 with Retry-After", http_response(429, "slow down", "Retry-After: 7\r\n"), "slow down"},
      {"Latin-1 page",
       http_response(403, "\xE9\x63hec", "Content-Type: text/plain; charset=ISO-8859-1\r\n"),
       "\xC3\xA9\x63hec"},
      {"undecodable UTF-8",
       http_response(500,
                     "a\xFF"
                     "b"),
       "a\xEF\xBF\xBD"
       "b"},
      {"page longer than the limit", http_response(502, long_page), long_page.substr(0, 1000)},
      {"page cut short", kelvo::testing::cut_response(503, "0123456789", 4),
       "HTTP 503 Service Unavailable"},
  };
  ChatTurnLimits limits;
  // The 5000-byte page is cut to its first 1000 bytes and still reported; going over this limit
  // does not replace the message with another.
  limits.max_error_body_bytes = 1000;
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended ended = run_against({c.reply}, inputs_for("anthropic"), limits);
    EXPECT_EQ(ended.payloads, ChatPayloads{error(c.message)}) << describe(ended.payloads);
    EXPECT_EQ(ended.failure, c.message);
    seen += 1;
    // One request per case so far. This also covers the 429 whose Retry-After header might invite
    // a second try.
    EXPECT_EQ(server_.requests().size(), seen) << "no retry";
  }
}

TEST_F(ChatTurnTest, TransportFailuresAreErrorEventsAndRefusedRequestsNone) {
  {
    SCOPED_TRACE("no server");
    auto transport = transport_for(server_);
    {
      // Lives just long enough to lend its port. Once the block ends nothing listens there, so the
      // connection is refused at once and the test need not wait for a timeout.
      LoopbackServer gone;
      transport.services.anthropic_base_url = gone.url("/v1");
    }
    const Ended ended = run(transport, inputs_for("anthropic"));
    ASSERT_TRUE(ended.failure);
    EXPECT_EQ(ended.payloads, ChatPayloads{error(*ended.failure)}) << describe(ended.payloads);
    EXPECT_EQ(*ended.failure, "Connection refused");
  }
  {
    SCOPED_TRACE("custom server without a base address");
    const Ended ended = run(transport_for(server_), inputs_for("custom"));
    // A turn refused before any request delivers no event at all; its message comes back through
    // the result alone.
    EXPECT_EQ(ended.payloads, ChatPayloads{});
    EXPECT_EQ(ended.failure, "Custom provider base URL must not be empty");
  }
  {
    SCOPED_TRACE("unknown kind");
    const Ended ended = run(transport_for(server_), inputs_for("mystery"));
    EXPECT_EQ(ended.payloads, ChatPayloads{});
    EXPECT_EQ(ended.failure, "Unknown provider: mystery");
  }
  // None of the three turns may have reached the live server, not even the first, whose other
  // addresses still point at it.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(ChatTurnTest, AStreamThatBreaksOffOrOverflowsFailsAfterWhatCame) {
  const std::string tokens =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n";
  {
    SCOPED_TRACE("reset mid-stream");
    const Ended ended =
        run_against(replay(200, kEventStream, {{{}, tokens}}, Framing::Chunked, /*abrupt=*/true),
                    inputs_for("openai"));
    ASSERT_TRUE(ended.failure);
    // Tokens that arrived before the break stay delivered, and the error event comes after them as
    // the last payload.
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("Hel"), token("lo"), error(*ended.failure)}))
        << describe(ended.payloads);
  }
  {
    SCOPED_TRACE("sized body cut short");
    Reply reply = replay(200, kEventStream, {{{}, tokens + "data: [DONE]\n\n"}}, Framing::Sized);
    // Shortened after the reply was built, so the announced length still counts the 14 bytes of
    // the closing "data: [DONE]" event that are never sent. The body therefore ends early although
    // its last line is complete.
    reply.pieces.back().bytes.resize(tokens.size());
    const Ended ended = run_against(reply, inputs_for("openai"));
    ASSERT_TRUE(ended.failure);
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("Hel"), token("lo"), error(*ended.failure)}))
        << describe(ended.payloads);
  }
  {
    SCOPED_TRACE("a line longer than the cap");
    ChatTurnLimits limits;
    // The later line has 5006 bytes and no line feed, so it passes this cap while still
    // incomplete. The turn has to give up without waiting for its end.
    limits.max_line_bytes = 1000;
    // The long line comes later: the lines of the chunk that overflows go with it.
    const Ended ended = run_against(
        replay(200, kEventStream, {{{}, tokens}, {30ms, "data: " + std::string(5000, 'x')}}),
        inputs_for("openai"), limits);
    EXPECT_EQ(ended.failure, "stream line longer than 1000 bytes");
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("Hel"), token("lo"),
                                            error("stream line longer than 1000 bytes")}))
        << describe(ended.payloads);
  }
  {
    SCOPED_TRACE("a malformed line mid-chunk");
    const Ended ended =
        run_against(replay(200, kEventStream, {{{}, tokens + "data: {oops\n\n" + tokens}}),
                    inputs_for("openai"));
    ASSERT_TRUE(ended.failure);
    // Unlike a broken connection, a parse failure adds no error event. The tokens before the bad
    // line are delivered; the two after it are not, although they came in the same chunk.
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("Hel"), token("lo")}))
        << describe(ended.payloads);
  }
  {
    // Ollama sends one JSON object per line. The leftover without a line feed has to be parsed
    // when the body ends, or both the text and the Done would be lost.
    SCOPED_TRACE("the last line without its line feed");
    const Ended ended =
        run_against(replay(200, "", {{{}, "{\"message\":{\"content\":\"end\"},\"done\":true}"}}),
                    inputs_for("ollama"));
    EXPECT_EQ(ended.failure, std::nullopt);
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("end"), kDone})) << describe(ended.payloads);
  }
}

TEST_F(ChatTurnTest, TheHeadAndEachGapAreBoundedUnderACap) {
  const std::string line = "data: {\"choices\":[{\"delta\":{\"content\":\"t\"}}]}\n\n";
  ChatTurnLimits limits;
  // The gap limit is far below the total, so each case below can run into one of them without
  // touching the other.
  limits.wait = 150ms;
  limits.wait_with_search = 2000ms;
  limits.total = 10'000ms;
  {
    SCOPED_TRACE("no head");
    // The connection is taken but nothing is sent, so the wait for the head is what runs out. Its
    // message differs from the one for a gap within the body.
    const Ended ended = run_against({.stall = true}, inputs_for("openai"), limits);
    EXPECT_EQ(ended.failure, "no answer head arrived within 150 ms");
    EXPECT_EQ(ended.payloads, ChatPayloads{error("no answer head arrived within 150 ms")});
  }
  {
    SCOPED_TRACE("a gap too long");
    Reply reply = replay(200, kEventStream, {{{}, line}});
    reply.pieces.pop_back();  // no last chunk: the stream goes quiet
    reply.stall = true;
    const Ended ended = run_against(reply, inputs_for("openai"), limits);
    EXPECT_EQ(ended.failure, "no data arrived for 150 ms");
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("t"), error("no data arrived for 150 ms")}));
  }
  {
    SCOPED_TRACE("a long answer that keeps coming");
    // Four pieces 100 ms apart take about 400 ms, more than the 150 ms limit, yet no single gap
    // exceeds it. The limit must start afresh with each piece; the five payloads are four tokens
    // and Done.
    const Ended ended = run_against(
        replay(200, kEventStream, pieces_of(line + line + line + line, line.size(), 100ms)),
        inputs_for("openai"), limits);
    EXPECT_EQ(ended.failure, std::nullopt);
    EXPECT_EQ(ended.payloads.size(), 5u) << describe(ended.payloads);
  }
  {
    SCOPED_TRACE("hosted search pauses longer");
    ai_types::ProviderConfig searching;
    // With this set, wait_with_search applies instead of wait: the 400 ms pause is over 150 ms but
    // under 2000 ms.
    searching.hosted_web_search = true;
    const Ended ended = run_against(replay(200, kEventStream, pieces_of(line, line.size(), 400ms)),
                                    inputs_for("openai", searching), limits);
    EXPECT_EQ(ended.failure, std::nullopt);
    EXPECT_EQ(ended.payloads, (ChatPayloads{token("t"), kDone}));
  }
  {
    SCOPED_TRACE("the cap");
    // Ten lines at 100 ms apart need about a second, so the total runs out at 350 ms although each
    // gap is within its limit. Changed last because the cases above need the long total.
    limits.total = 350ms;
    std::string many;
    for (int i = 0; i < 10; ++i) many += line;
    const Ended ended = run_against(replay(200, kEventStream, pieces_of(many, line.size(), 100ms)),
                                    inputs_for("openai"), limits);
    ASSERT_TRUE(ended.failure);
    EXPECT_EQ(ended.payloads.back(), error(*ended.failure));
    // Timing decides how many tokens get through, so the test asks only for fewer payloads than
    // there were lines, with the error as the last.
    EXPECT_LT(ended.payloads.size(), 10u);
  }
}

TEST_F(ChatTurnTest, OverHttpsTheKeyStaysOutOfEveryPayload) {
  // The certificate has to name the loopback address, since the client connects by IP; being
  // self-signed, it is accepted through the trust anchor set below.
  const auto identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  LoopbackServer tls({.tls = identity});
  tls.answer(replay(200, kEventStream,
                    {{{},
                      "event: message_start\ndata: {\"type\":\"message_start\"}\n\n"
                      "data: {\"type\":\"content_block_delta\",\"index\":0,"
                      "\"delta\":{\"type\":\"text_delta\",\"text\":\"hi\"}}\n\n"}}));
  auto transport = transport_for(tls);
  transport.trust_anchor_pem = identity.certificate_pem;
  const Ended ended = run(transport, inputs_for("anthropic"));
  EXPECT_EQ(ended.failure, std::nullopt);
  EXPECT_EQ(ended.payloads, (ChatPayloads{token("hi"), kDone})) << describe(ended.payloads);
  // Shows that the key really went out with this request, which gives the search for it in the
  // payloads below its meaning.
  EXPECT_EQ(tls.requests().at(0).header("x-api-key"), kKey);
  EXPECT_EQ(describe(ended.payloads).find(kKey), std::string::npos);
}

}  // namespace
}  // namespace kelvo::ai
