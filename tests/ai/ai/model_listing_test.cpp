// The model listing through IPC as the settings pages call it, against a
// loopback HTTPS server standing in for every provider.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "file_text.h"
#include "kelvo/base/json.h"
#include "kelvo/host/app_paths_lookup.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "test_app.h"
#include "tls_identity.h"

namespace kelvo::ai {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = kelvo::Json;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::ServedRequest;
using kelvo::testing::TestApp;

// Stored as the secret and then searched for in request targets, error replies and the log, so it
// has to be text that nothing else there would contain.
const std::string kMarker = "sk-test-MARKER-4711";

// Points each service at the one loopback server. The expected targets tell the bases apart:
// anthropic and openai include /v1 in theirs, while google, openrouter and ollama get /v1beta,
// /api/v1 and /api added by the listing. The certificate must be the one the server presents, or
// the TLS connection fails.
kelvo::testing::TestAppOptions options_for(const std::filesystem::path& root,
                                           const std::string& certificate,
                                           const LoopbackServer& server) {
  kelvo::testing::TestAppOptions options;
  options.root = root;
  options.variables = {
      {"KELVO_AI_TRUST_ANCHOR_PEM", certificate},
      {"KELVO_AI_ANTHROPIC_BASE_URL", server.url("/v1")},
      {"KELVO_AI_OPENAI_BASE_URL", server.url("/v1")},
      {"KELVO_AI_GOOGLE_BASE_URL", server.url()},
      {"KELVO_AI_OPENROUTER_BASE_URL", server.url("/")},
      {"KELVO_AI_OLLAMA_BASE_URL", server.url()},
  };
  return options;
}

// A TLS fake and an application trusting it, with the marker key stored for
// every provider id the tests use.
class ModelListingTest : public ::testing::Test {
 protected:
  ModelListingTest()
      : identity_(kelvo::testing::make_self_signed_identity("IP:127.0.0.1")),
        server_({.tls = identity_}),
        app_(options_for(root_.path(), identity_.certificate_pem, server_)) {
    // ollama gets a key as well, so that the checks that its requests carry none have a stored key
    // to look for. Ids left out here, such as "keyless", have no credential.
    for (const auto* id :
         {"anthropic", "openai", "google", "openrouter", "ollama", "custom", "gateway"})
      app_.ok("ai_save_credential",
              {{"target", {{"type", "provider"}, {"id", id}}}, {"secret", kMarker}});
  }

  // The config is taken by value, so adding "enabled" leaves the caller's table of cases
  // untouched. The application's reply or error is returned unjudged, since some tests expect a
  // refusal.
  kelvo::testing::InvokeResult list(const std::string& provider_id, Json config) {
    config["enabled"] = true;
    return app_.invoke("main", "ai_list_models", {{"providerId", provider_id}, {"config", config}});
  }

  std::string log_text() const {
    return ai::testing::read_text(host::app_paths_under(root_.path()).data_dir / "logs" /
                                  "kelvo.log");
  }

  // The order matters: server_ is built from identity_, and app_ from the directory, the
  // certificate and the server's URLs. Destruction runs in reverse, so the application stops
  // before the server it talks to.
  storage::testing::TempDir root_;
  kelvo::testing::TlsIdentity identity_;
  LoopbackServer server_;
  TestApp app_;
};

// "<kind>: <text>" of an error object, or the JSON string a refusal is.
std::string error_text(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  return error["kind"].get<std::string>() + ": " + error["developerDetail"].get<std::string>();
}

Json models(std::initializer_list<Json> entries) { return Json(entries); }
// The efforts have two empty forms that compare unequal: an empty array, expected for instance for
// gpt-5-codex, and null, expected for models of a custom endpoint. Passing the wrong one fails the
// comparison.
Json entry(const std::string& id, const std::string& label, Json efforts) {
  return {{"id", id}, {"label", label}, {"reasoningEfforts", std::move(efforts)}};
}
// Arrays compare element by element, so the order of the names counts. It runs from the weakest
// level to the strongest, whatever order the provider's reply had.
Json levels(std::initializer_list<const char*> names) {
  Json out = Json::array();
  for (const auto* name : names) out.push_back(name);
  return out;
}

// One listing from end to end: what is configured, what the server answers, and what must come out
// on both sides, as the request sent and as the command's reply.
struct KindCase {
  std::string name;
  std::string provider_id;
  Json config;             // besides "enabled"
  // Path and query as sent. The custom cases show how a base is completed: /api/v2/ ends in a
  // version segment and gets only /models, as does /compat/openai. A lone /v is no version, so it
  // becomes /v/v1/models, and a base without a path becomes /v1/models. Trailing slashes are
  // dropped, so /proxy/v1// gives /proxy/v1/models.
  std::string target;      // what the fake must see requested
  // The replies mix usable entries with ones to leave out: those without an id or name, OpenAI's
  // embedding and image models, and Google models that lack generateContent or are embeddings by
  // name. A reply with no "data" at all counts as an empty list.
  std::string reply;       // its answer
  // Models stay in the reply's order. A label falls back to the id when the display name is
  // missing or not a string, as with the 7 given for claude-opus-4-7. Google ids lose their
  // "models/" prefix.
  Json expected;           // the command's reply
  // Empty when the kind sends no key at all, as for ollama; the loop then searches the whole raw
  // request for the marker instead.
  std::string key_header;  // lower case
  std::string key_value;   // the header's whole value
};

// Each case sets one route, lists once, and then checks the command's reply and the first request
// that case caused. The google and openrouter cases configure a base on port 9, which must be
// ignored: the listing only succeeds if it goes to the server's own address.
TEST_F(ModelListingTest, EachKindListsItsModelsFromItsEndpoint) {
  // The kinds that use the authorization header send the key behind this scheme; anthropic and
  // google send it bare in a header of their own.
  const std::string bearer = "Bearer " + kMarker;
  // The effort levels cover the odd inputs too. OpenRouter's ["high","low","turbo","low"] becomes
  // low, high: the unknown name and the repeat go, and the order is normalised. A null there means
  // all seven levels, while the plain string "high" means none. The version in
  // gemini-99999999999-x is too large for 32 bits; the model is still listed, with no levels.
  const KindCase cases[] = {
      {"openai at its default base", "openai", Json::object(), "/v1/models",
       R"({"data":[{"id":"gpt-5-2025-08-07"},{"id":"gpt-5-codex"},{"id":"o1-pro"},
          {"id":"text-embedding-3-small"},{"id":"dall-e-3"},{"id":"o3-mini-2025-01-31"},
          {"id":"o3-pro"},{"id":"gpt-5.6-luna"},{"object":"model"}]})",
       models({entry("gpt-5-2025-08-07", "gpt-5-2025-08-07",
                     levels({"minimal", "low", "medium", "high"})),
               entry("gpt-5-codex", "gpt-5-codex", Json::array()),
               entry("o1-pro", "o1-pro", Json::array()),
               entry("o3-mini-2025-01-31", "o3-mini-2025-01-31", levels({"low", "medium", "high"})),
               entry("o3-pro", "o3-pro", Json::array()),
               entry("gpt-5.6-luna", "gpt-5.6-luna",
                     levels({"none", "low", "medium", "high", "xhigh", "max"}))}),
       "authorization", bearer},
      {"openai at a configured base",
       "openai",
       {{"baseUrl", server_.url("/proxy/v1//")}},
       "/proxy/v1/models",
       R"({"data":[{"id":"gpt-5.1"}]})",
       models({entry("gpt-5.1", "gpt-5.1", levels({"none", "low", "medium", "high"}))}),
       "authorization",
       bearer},
      {"anthropic at its default base", "anthropic", Json::object(), "/v1/models?limit=100",
       R"({"data":[{"id":"claude-opus-4-5-20251101"},
          {"id":"claude-3-5-sonnet-20241022","display_name":"Claude Sonnet 3.5"},
          {"id":"claude-opus-4-7","display_name":7},{"display_name":"no id"}]})",
       models({entry("claude-opus-4-5-20251101", "claude-opus-4-5-20251101",
                     levels({"low", "medium", "high"})),
               entry("claude-3-5-sonnet-20241022", "Claude Sonnet 3.5", Json::array()),
               entry("claude-opus-4-7", "claude-opus-4-7",
                     levels({"low", "medium", "high", "xhigh", "max"}))}),
       "x-api-key", kMarker},
      {"an anthropic gateway at its own base",
       "gateway",
       {{"providerType", "anthropic"}, {"baseUrl", server_.url("/gateway/v1/")}},
       "/gateway/v1/models?limit=100",
       R"({"data":[{"id":"claude-sonnet-4-6","display_name":"Claude Sonnet 4.6"}]})",
       models({entry("claude-sonnet-4-6", "Claude Sonnet 4.6",
                     levels({"low", "medium", "high", "max"}))}),
       "x-api-key",
       kMarker},
      {"google",
       "google",
       {{"baseUrl", "https://127.0.0.1:9/ignored"}},
       "/v1beta/models",
       R"({"models":[
          {"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash",
           "supportedGenerationMethods":["generateContent","countTokens"]},
          {"name":"models/gemini-3-pro-image-preview","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-3-pro-preview","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-3.1-pro","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-3-flash","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-99999999999-x","supportedGenerationMethods":["generateContent"]},
          {"name":"models/text-embedding-004","supportedGenerationMethods":["generateContent"]},
          {"name":"models/gemini-embedding","supportedGenerationMethods":["embedContent"]},
          {"name":"models/gemini-no-methods"}]})",
       models(
           {entry("gemini-2.5-flash", "Gemini 2.5 Flash",
                  levels({"minimal", "low", "medium", "high"})),
            entry("gemini-3-pro-image-preview", "gemini-3-pro-image-preview",
                  levels({"minimal", "high"})),
            entry("gemini-3-pro-preview", "gemini-3-pro-preview", levels({"low", "high"})),
            entry("gemini-3.1-pro", "gemini-3.1-pro", levels({"low", "medium", "high"})),
            entry("gemini-3-flash", "gemini-3-flash", levels({"minimal", "low", "medium", "high"})),
            entry("gemini-2.0-flash", "gemini-2.0-flash", Json::array()),
            entry("gemini-99999999999-x", "gemini-99999999999-x", Json::array())}),
       "x-goog-api-key",
       kMarker},
      {"openrouter",
       "openrouter",
       {{"baseUrl", "https://127.0.0.1:9/ignored"}},
       "/api/v1/models",
       R"({"data":[
          {"id":"a/some","name":"Some","reasoning":{"supported_efforts":["high","low","turbo","low"]}},
          {"id":"b/all","reasoning":{"supported_efforts":null}},
          {"id":"c/none","name":"None"},
          {"id":"d/odd","reasoning":{"supported_efforts":"high"}}]})",
       models({entry("a/some", "Some", levels({"low", "high"})),
               entry("b/all", "b/all",
                     levels({"none", "minimal", "low", "medium", "high", "xhigh", "max"})),
               entry("c/none", "None", Json::array()), entry("d/odd", "d/odd", Json::array())}),
       "authorization",
       bearer},
      {"ollama, whose lookups all fail", "ollama", Json::object(), "/api/tags",
       R"({"models":[{"name":"llama3:8b"},{"model":"no name"},{"name":"qwen3"}]})",
       models({entry("llama3:8b", "llama3:8b", Json::array()),
               entry("qwen3", "qwen3", Json::array())}),
       "", ""},
      {"custom with a version segment",
       "custom",
       {{"baseUrl", server_.url("/api/v2/")}},
       "/api/v2/models",
       R"({"data":[{"id":"local-model"},{"name":"no id"}]})",
       models({entry("local-model", "local-model", nullptr)}),
       "authorization",
       bearer},
      {"custom ending in openai",
       "custom",
       {{"baseUrl", server_.url("/compat/openai")}},
       "/compat/openai/models",
       R"({"data":[]})",
       Json::array(),
       "authorization",
       bearer},
      {"custom ending in a lone v",
       "custom",
       {{"baseUrl", server_.url("/v")}},
       "/v/v1/models",
       R"({"data":[{"id":"m"}]})",
       models({entry("m", "m", nullptr)}),
       "authorization",
       bearer},
      {"custom without a path",
       "custom",
       {{"baseUrl", server_.url()}},
       "/v1/models",
       R"({"object":"list"})",
       Json::array(),
       "authorization",
       bearer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = c.config;
    // Sent with every kind. X-Team shows that custom headers arrive at all, and Authorization
    // collides on purpose with the header some kinds use for the key.
    config["customHeaders"] = {{"X-Team", "blue"}, {"Authorization", "Extra"}};
    // The route takes the path alone, so "/v1/models?limit=100" is registered as "/v1/models".
    // Without a '?' find returns npos and substr keeps the whole string.
    const auto path = c.target.substr(0, c.target.find('?'));
    server_.route(path, {http_response(200, c.reply)});
    // The server's record grows across the cases, so its present size is the index of the next
    // request. With ollama more requests follow the listing, which is why the last element would
    // be the wrong one to check.
    const auto before = server_.requests().size();

    const auto reply = list(c.provider_id, config);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, c.expected);

    // A copy of its own, because the reference taken below points into it.
    const auto seen = server_.requests();
    ASSERT_GT(seen.size(), before);
    const ServedRequest& request = seen[before];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, c.target);
    // The key may travel in a header only. A URL is checked apart from the headers, since it is
    // what tends to end up in logs and error texts.
    EXPECT_THAT(request.target, Not(HasSubstr(kMarker)));
    EXPECT_EQ(request.header("x-team"), "blue");
    // The custom header goes after the provider's own, both values sent.
    EXPECT_EQ(request.header("authorization"),
              c.key_header == "authorization" ? c.key_value + ", Extra" : "Extra");
    // For the authorization kinds the key was already compared above, joined with the custom
    // value, so an exact match here would fail.
    if (!c.key_header.empty() && c.key_header != "authorization") {
      EXPECT_EQ(request.header(c.key_header), c.key_value);
    }
    if (c.key_header.empty()) {
      EXPECT_THAT(request.raw, Not(HasSubstr(kMarker)));
    }
  }
}

// Covers the fixed headers a kind adds by itself, with no custom headers configured that could
// supply them.
TEST_F(ModelListingTest, EachKindSendsItsOwnHeaders) {
  // The three cases ask for different paths, so one general answer is set instead of a route. An
  // empty object has no "data" and reads as an empty list, hence the empty array expected from
  // each.
  server_.answer({http_response(200, "{}")});
  struct Case {
    std::string provider_id;
    Json config;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"anthropic",
       Json::object(),
       {{"anthropic-version", "2023-06-01"},
        {"anthropic-dangerous-direct-browser-access", "true"}}},
      {"openrouter",
       Json::object(),
       {{"http-referer", "https://kelvo.example"}, {"x-title", "Kelvo"}}},
      {"custom",
       {{"baseUrl", server_.url()}},
       {{"anthropic-dangerous-direct-browser-access", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider_id);
    const auto before = server_.requests().size();
    const auto reply = list(c.provider_id, c.config);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, Json::array());
    // at() throws if the listing sent nothing, where plain indexing would read past the end.
    const auto request = server_.requests().at(before);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(request.header(name), value) << name;
  }
}

// The id "keyless" has no stored credential, and providerType alone picks the kind. A missing key
// is no error here: the request still goes out and must be answered.
TEST_F(ModelListingTest, AProviderWithoutAKeySendsNone) {
  server_.answer({http_response(200, R"({"data":[]})")});
  struct Case {
    std::string provider_id;
    Json config;
    std::string header;
    // nullopt means the header must be absent, while an empty string means it must be present with
    // no value. openai and custom leave authorization out; anthropic and google send their key
    // header empty; openrouter sends the scheme with nothing after it.
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"keyless", {{"providerType", "openai"}}, "authorization", std::nullopt},
      {"keyless",
       {{"providerType", "custom"}, {"baseUrl", server_.url()}},
       "authorization",
       std::nullopt},
      {"keyless", {{"providerType", "anthropic"}}, "x-api-key", ""},
      {"keyless", {{"providerType", "google"}}, "x-goog-api-key", ""},
      {"keyless", {{"providerType", "openrouter"}}, "authorization", "Bearer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    const auto before = server_.requests().size();
    ASSERT_TRUE(list(c.provider_id, c.config));
    const auto request = server_.requests().at(before);
    EXPECT_EQ(request.header(c.header), c.value);
  }
}

// Three groups follow: HTTP error statuses, a 200 whose body is not JSON, and failures in which no
// request reaches the server. The first gives the kind "unknown", the other two "network_failure".
TEST_F(ModelListingTest, FailuresCarryTheProviderOrTheClientText) {
  // Two mebibytes, twice what the error may carry. The case that uses it expects exactly the first
  // 1u << 20 = 1,048,576 bytes of the body.
  const std::string big(2u << 20, 'x');
  struct Case {
    std::string name;
    std::string response;
    // A body, JSON or not, is passed on word for word as the error's text. Only an empty body is
    // replaced by a sentence with the status, and 599, which has no standard reason phrase, leaves
    // just the number there.
    std::string error;
  };
  const Case cases[] = {
      {"401 without a body", http_response(401, ""),
       "unknown: Model discovery failed with HTTP 401 Unauthorized"},
      {"401 with a JSON body", http_response(401, R"({"error":{"message":"bad key"}})"),
       R"(unknown: {"error":{"message":"bad key"}})"},
      {"404 without a body", http_response(404, ""),
       "unknown: Model discovery failed with HTTP 404 Not Found"},
      {"500 with text", http_response(500, "upstream down"), "unknown: upstream down"},
      {"599 without a body", http_response(599, ""),
       "unknown: Model discovery failed with HTTP 599"},
      {"an error page over a mebibyte", http_response(502, big),
       "unknown: " + big.substr(0, 1u << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/v1/models", {c.response});
    const auto reply = list("openai", Json::object());
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(error_text(reply.error()), c.error);
    EXPECT_THAT(reply.error().dump(), Not(HasSubstr(kMarker)));
  }

  // The status is a success, so the failure comes from reading the body, and it is reported in the
  // same form as a broken connection.
  server_.route("/v1/models", {http_response(200, "{not json")});
  const auto malformed = list("openai", Json::object());
  ASSERT_FALSE(malformed);
  EXPECT_THAT(error_text(malformed.error()), HasSubstr("network_failure: Network error: "));
  EXPECT_THAT(error_text(malformed.error()), HasSubstr("parse error"));

  // These need no prepared response, since the listing has to fail before the server records a
  // request.
  struct TransportCase {
    std::string name;
    Json config;
  };
  // Nothing is expected to listen on port 9. In the second case the server is reachable, so it is
  // the header value that stops the request: sent as it stands, its line break would start a
  // second header named "Injected".
  const TransportCase transport_cases[] = {
      {"an unreachable server", {{"baseUrl", "https://127.0.0.1:9"}}},
      {"a line break in a custom header",
       {{"baseUrl", server_.url()}, {"customHeaders", {{"X-Bad", "a\r\nInjected: yes"}}}}},
  };
  for (const auto& c : transport_cases) {
    SCOPED_TRACE(c.name);
    // Compared again after the call; an unchanged count shows that no part of the listing was
    // recorded as a request, not even one with the bad header removed.
    const auto before = server_.requests().size();
    const auto reply = list("custom", c.config);
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_THAT(error_text(reply.error()), HasSubstr("network_failure: Network error: "));
    EXPECT_THAT(reply.error().dump(), Not(HasSubstr(kMarker)));
    EXPECT_EQ(server_.requests().size(), before);
  }
  // Read at the end, so it covers what the application logged for every failure above.
  EXPECT_THAT(log_text(), Not(HasSubstr(kMarker)));
}

// The kind comes from providerType when that is given and from the id otherwise. Names are matched
// with their case, so "OpenAI" is refused even though the id beside it is "openai". A custom
// provider has no default address to fall back on.
TEST_F(ModelListingTest, ConfigurationsThatCannotBeListedAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string provider_id;
    Json config;
    std::string error;
  };
  const Case cases[] = {
      {"mistral", Json::object(),
       "validation_failure: Validation error: Unknown AI provider: mistral"},
      {"openai",
       {{"providerType", "OpenAI"}},
       "validation_failure: Validation error: Unknown AI provider: OpenAI"},
      {"custom", Json::object(),
       "validation_failure: Validation error: Custom AI provider requires a base URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto reply = list(c.provider_id, c.config);
    ASSERT_FALSE(reply) << reply->dump();
    EXPECT_EQ(error_text(reply.error()), c.error);
  }
  // Saving the credentials in the constructor contacts no provider, so the record starts empty and
  // one check after the loop covers all the cases.
  EXPECT_TRUE(server_.requests().empty());
}

// In this mode the answer comes from lists in the application. The binary paths do not exist and
// the lists come back all the same, so listing does not depend on the program being installed.
TEST_F(ModelListingTest, CommandLineProvidersAnswerTheBuiltInLists) {
  const Json three = levels({"low", "medium", "high"});
  struct Case {
    std::string provider_id;
    Json config;
    std::vector<std::string> ids;
  };
  // The kind is again providerType, or else the id, with "claude-code" answering like "anthropic".
  // Here ollama and the unknown type "claud" give an empty list, where the HTTP mode refuses an
  // unknown provider.
  const Case cases[] = {
      {"anthropic", Json::object(), {"opus", "sonnet", "haiku"}},
      {"claude-code", Json::object(), {"opus", "sonnet", "haiku"}},
      {"mine",
       {{"providerType", "openai"}, {"cliBinaryPath", "/nonexistent/codex"}},
       {"gpt-4o", "o3-mini", "o1", "gpt-4o-mini"}},
      {"google",
       {{"cliBinaryPath", "/nonexistent/agy"}},
       {"gemini-3.7-flash-medium", "gemini-3.7-flash-high", "gemini-3.7-flash-low",
        "gemini-3.8-flash-high", "gemini-3.8-flash-medium", "gemini-3.8-flash-low",
        "gemini-3.1-pro-high", "gemini-3.1-pro-low", "claude-sonnet-4-6", "gpt-oss-120b-medium"}},
      {"ollama", Json::object(), {}},
      {"x", {{"providerType", "claud"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider_id);
    auto config = c.config;
    config["connectionMode"] = "cli";
    const auto reply = list(c.provider_id, config);
    ASSERT_TRUE(reply) << reply.error().dump();
    // Compared as a sequence, so the order in which the models are offered is checked along with
    // the ids.
    std::vector<std::string> ids;
    for (const auto& model : *reply) ids.push_back(model["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids);
  }
  // The loop looks at ids only; this compares one provider's entries whole. haiku's efforts must
  // be null, not an empty array.
  const auto claude = list("anthropic", {{"connectionMode", "cli"}});
  EXPECT_EQ(*claude, models({entry("opus", "Claude Opus (latest)", three),
                             entry("sonnet", "Claude Sonnet (latest)", three),
                             entry("haiku", "Claude Haiku (latest)", nullptr)}));
  EXPECT_TRUE(server_.requests().empty());
}

// Every listed model is looked up; the answer keeps the listing's order
// however the lookups finish, and no more than 256 are in flight at once.
TEST_F(ModelListingTest, OllamaLooksUpEveryModelWithBoundedConcurrency) {
  // Must stay above the limit of 256 checked at the end, or the limit could never be exceeded and
  // the check would prove nothing.
  constexpr int kModels = 300;
  Json tags = {{"models", Json::array()}};
  Json expected = Json::array();
  // Thirds by index, matching the server's replies below: 0, 3, 6 and so on can think and get
  // three levels; 1, 4, 7 lack the capability; 2, 5, 8 have a lookup that fails. The last two
  // kinds stay in the list with no levels.
  for (int i = 0; i < kModels; ++i) {
    const auto id = "model-" + std::to_string(i);
    tags["models"].push_back({{"name", id}});
    expected.push_back(
        entry(id, id, i % 3 == 0 ? levels({"low", "medium", "high"}) : Json::array()));
  }
  server_.route("/api/tags", {http_response(200, tags.dump())});
  std::mutex mutex;
  int in_flight = 0;
  int most_in_flight = 0;
  // Answers the lookups, while the listing itself has its own route. Calls overlap, so the
  // counters are touched only under the mutex, which is released before the wait: held across it,
  // the mutex would let one call through at a time and hide the concurrency being measured.
  server_.respond([&](const ServedRequest& request, const kelvo::testing::Send&) {
    {
      std::lock_guard lock(mutex);
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
    // Late answers for the early models, so the order is not the finishing order.
    const auto body = Json::parse(request.body, nullptr, false);
    const auto id = body.value("model", std::string());
    // "model-" is six characters, so "model-17" gives 17. Any other name gives -1, and as -1 % 3
    // is -1 in C++, it falls through to the 404 below.
    const int index = id.starts_with("model-") ? std::stoi(id.substr(6)) : -1;
    if (index >= 0 && index < 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string reply;
    if (index % 3 == 0)
      reply = http_response(200, R"({"capabilities":["completion","thinking"]})");
    else if (index % 3 == 1)
      reply = http_response(200, R"({"capabilities":["completion"]})");
    else
      reply = http_response(404, "");
    // The count drops before the reply is sent. A lookup the client starts on receiving that reply
    // is therefore not counted on top of this one, which could otherwise show 257 with the limit
    // kept.
    std::lock_guard lock(mutex);
    --in_flight;
    return kelvo::testing::Reply{reply};
  });

  const auto reply = list("ollama", {{"customHeaders", {{"X-Team", "blue"}}}});
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ(*reply, expected);

  // Lookups arrive in no fixed order, so the names are gathered and sorted before comparing.
  // Duplicates are kept, so a model looked up twice fails the test as surely as one left out.
  std::vector<std::string> looked_up;
  for (const auto& request : server_.requests()) {
    if (request.path() != "/api/show") continue;
    EXPECT_EQ(request.method, "POST");
    // Custom headers go with the listing request but not with the lookups it leads to.
    EXPECT_FALSE(request.header("x-team"));
    EXPECT_THAT(request.raw, Not(HasSubstr(kMarker)));
    looked_up.push_back(Json::parse(request.body)["model"].get<std::string>());
  }
  std::sort(looked_up.begin(), looked_up.end());
  std::vector<std::string> all;
  for (int i = 0; i < kModels; ++i) all.push_back("model-" + std::to_string(i));
  // Sorting text puts "model-10" before "model-2", so the list built in number order needs the
  // same sort to match.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(looked_up, all);
  EXPECT_LE(most_in_flight, 256);
  EXPECT_THAT(log_text(), Not(HasSubstr(kMarker)));
}

// A key stored under a data key that is gone stops the listing before any
// request; the command-line mode reads no key and still answers.
TEST(ModelListingKeyTest, AKeyThatCannotBeDecryptedStopsTheListing) {
  const auto identity = kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  LoopbackServer server({.tls = identity});
  storage::testing::TempDir root;
  {
    // The inner block ends the first application before the second one opens the same directory.
    // The encrypted credential stays on disk there, while the key that encrypted it does not carry
    // over.
    TestApp first(options_for(root.path(), identity.certificate_pem, server));
    first.ok("ai_save_credential",
             {{"target", {{"type", "provider"}, {"id", "openai"}}}, {"secret", kMarker}});
  }
  TestApp app(options_for(root.path(), identity.certificate_pem, server));  // a new key store
  const Json config = {{"enabled", true}};
  EXPECT_EQ(
      error_text(app.refused("ai_list_models", {{"providerId", "openai"}, {"config", config}})),
      "validation_failure: Validation error: API key for provider 'openai' cannot be "
      "decrypted.");
  // The same server serves both applications, so this also shows that saving the key sent nothing.
  EXPECT_TRUE(server.requests().empty());

  Json cli = config;
  cli["connectionMode"] = "cli";
  // Four is the length of the built-in openai list, so the whole list comes back although the
  // stored key is unreadable.
  EXPECT_EQ(app.ok("ai_list_models", {{"providerId", "openai"}, {"config", cli}}).size(), 4u);
}

}  // namespace
}  // namespace kelvo::ai
