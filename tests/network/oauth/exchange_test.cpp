// Whole flows through the application: a fake provider on 127.0.0.1 plays the
// authorisation server and the token endpoint; the callback comes back as a
// second launch with the deep link, as the browser hands it to the program.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <fstream>
#include <mutex>

#include "child_process.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/platform/http_client.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "loopback_server.h"
#include "sqlite_shell.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::oauth {
namespace {

using json = kelvo::Json;
using testing::http_response;
using testing::LoopbackServer;
using testing::Reply;
using testing::ServedRequest;

// Runs sign-ins from the page's commands to the stored token. A test sets the provider's answer
// with answer_with, calls start for a state and an address, may follow that address with
// sign_in_in_browser, and passes the state to exchange, which makes the application post to the
// token endpoint. The provider's handler and the test share the answer and the recorded challenges
// under one mutex. Results are then checked from three sides: what the page gets back, what the
// provider received and what the database holds. The digest helper here recomputes the PKCE
// challenge with OpenSSL, apart from the code under test.
std::string base64url_sha256(const std::string& text) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out = base64_encode(digest);
  while (out.ends_with('=')) out.pop_back();
  // Together with the loop above this turns base64 into base64url: a 32-byte digest encodes to 44
  // characters, loses one "=" and leaves 43, with "+" and "/" replaced by "-" and "_".
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// Decodes what follows the first "?". A repeated name keeps its last value, and a target without a
// query gives an empty map, so a lookup with [] then yields an empty string.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto question = target.find('?');
  if (question == std::string::npos) return out;
  for (auto& [name, value] : launcher::parse_form_urlencoded(target.substr(question + 1)))
    out[name] = value;
  return out;
}

// Writes two lowercase digits per byte, high half first, so 0x3f becomes "3f". The key is handed
// to the Node script in this form.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so the provider's request list, the challenges
// and the answer start empty every time.
class OAuthFlowTest : public ::testing::Test {
 protected:
  // The handler captures this and is set in the constructor's body, when all the members it uses
  // already exist.
  OAuthFlowTest() {
    provider_.respond([this](const ServedRequest& request, const testing::Send& send) {
      return respond(request, send);
    });
  }

  // The provider: "/authorize" checks the flow's parameters and redirects to
  // the callback; "/token" answers with `token_answer`.
  Reply respond(const ServedRequest& request, const testing::Send& send) {
    if (request.target.starts_with("/authorize")) {
      auto query = query_of(request.target);
      // The values are compared after decoding. "prompt" comes from the address the test supplied,
      // so it shows that the existing query survived; 43 is the length of a SHA-256 digest in
      // base64url without padding.
      const bool valid = query["client_id"] == "client-1" && query["response_type"] == "code" &&
                         query["redirect_uri"] == "kelvo://oauth/callback" &&
                         query["code_challenge_method"] == "S256" &&
                         query["code_challenge"].size() == 43 && query["scope"] == "repo user" &&
                         query["prompt"] == "consent";
      // The 400 surfaces in sign_in_in_browser, which expects a 302 and prints this body.
      if (!valid) return {http_response(400, "bad parameters")};
      {
        // Filed under the state so that a test can later compare it with the verifier sent to the
        // token endpoint.
        std::lock_guard lock(mutex_);
        challenges_[query["state"]] = query["code_challenge"];
      }
      // The code is sent percent-encoded: "c0de%2B1" decodes to "c0de+1", while a bare "+" would
      // decode to a space. This shows whether each hop decodes and encodes exactly once.
      return {testing::redirect_response(
          302,
          "kelvo://oauth/callback?code=" + std::string("c0de%2B1") + "&state=" + query["state"])};
    }
    // Copied under the lock and used after it is released, so a long reply does not block
    // answer_with or challenge_of.
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      answer = token_answer_;
    }
    // Streams up to 100 chunks of 1 MiB inside a JSON string that is never closed. There is no
    // Content-Length, so the client cannot know the size beforehand and has to stop while reading.
    // The loop ends early once send reports failure.
    if (answer == "huge") {
      send(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          "Connection: close\r\n\r\n{\"access_token\":\"");
      const std::string chunk(1 << 20, 'a');
      for (int i = 0; i < 100 && send(chunk); ++i) {
      }
      // The response has already gone out through send, so nothing is left to reply with.
      return {};
    }
    return {answer};
  }

  // Takes a complete raw HTTP response, status line included, or the word "huge". It stays in
  // force until replaced, so set it before the exchange that should receive it.
  void answer_with(std::string answer) {
    std::lock_guard lock(mutex_);
    token_answer_ = std::move(answer);
  }

  // A state the provider never saw gives an empty string, which cannot equal a real challenge.
  std::string challenge_of(const std::string& state) {
    std::lock_guard lock(mutex_);
    return challenges_[state];
  }

  // Starts a flow with fixed values that match what respond checks. It sends nothing to the
  // provider; only following the returned address or exchanging the code does. On failure it
  // records the error and returns a null value.
  json start(const std::string& token_path = "/token") {
    auto started = page_.invoke(
        "oauth_start_flow", {{"extensionId", "ext.github"},
                             {"providerId", "github"},
                             {"clientId", "client-1"},
                             {"authorizationUrl", provider_.url() + "/authorize?prompt=consent"},
                             {"tokenUrl", provider_.url() + token_path},
                             {"scopes", {"repo", "user"}},
                             {"flowId", "flow-1"}});
    EXPECT_TRUE(started) << started.error();
    return started ? *started : json();
  }

  // The browser: follows the authorisation address to the redirect, which
  // the desktop hands to a second launch of the program.
  std::string sign_in_in_browser(const std::string& auth_url) {
    platform::HttpRequest request;
    request.url = auth_url;
    auto response = platform::http_send(request);
    EXPECT_TRUE(response) << response.error().message;
    if (!response) return {};
    // The request must stop at the redirect instead of following it, since the target is a kelvo:
    // address that only the desktop can open.
    EXPECT_EQ(response->status, 302u) << response->body;
    std::string location;
    for (const auto& [name, value] : response->headers)
      if (name == "Location") location = value;
    // The link arrives as a command-line argument after the program's path, as it would in a
    // second process.
    app_.app().on_second_launch({{"/usr/bin/kelvo", location}, "/"});
    app_.pump();
    auto links = page_.take_events();
    // Other events may be waiting too, so the first one with the deep-link name is taken. Without
    // one the test is marked failed and the empty result stops the caller at its own check.
    for (const auto& event : links)
      if (event.name == "kelvo:deep-link") return event.payload.get<std::string>();
    ADD_FAILURE() << "no deep link reached the page";
    return {};
  }

  // Returns the result unchecked, because many tests expect the exchange to fail.
  testing::InvokeResult exchange(const std::string& state, const std::string& code) {
    return page_.invoke("oauth_exchange_code", {{"stateParam", state}, {"code", code}});
  }

  // Members are destroyed in reverse order: the application goes first, then the provider, and
  // only then the mutex and maps that the provider's handler uses. page_ refers into app_ and so
  // has to follow it.
  std::mutex mutex_;
  std::map<std::string, std::string> challenges_;
  std::string token_answer_;
  LoopbackServer provider_;
  testing::TestApp app_;
  testing::TestPage& page_ = app_.page("main");
};

TEST_F(OAuthFlowTest, SignsInThroughTheDeepLinkAndStoresTheTokenSealed) {
  // The answer is awkward on purpose. It is labelled text/plain yet must still be read as JSON,
  // the double space in the scope must not produce an empty entry, and the unknown "extra" member
  // must be ignored.
  answer_with(
      http_response(200,
                    R"({"access_token":"gho_PLAINACCESS","token_type":"bearer","expires_in":3600,)"
                    R"("refresh_token":"ghr_PLAINREFRESH","scope":"repo  user","extra":{"x":1}})",
                    "Content-Type: text/plain\r\n"));
  const json started = start();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(started.contains("authUrl"));
  const std::string state = started["state"];
  // Comparing the dumped text also fixes the order of the members, which comparing values might
  // not.
  EXPECT_EQ(started.dump(), json({{"state", state}, {"authUrl", started["authUrl"]}}).dump());

  // The page reads the callback's query and calls the exchange with it.
  const std::string link = sign_in_in_browser(started["authUrl"]);
  ASSERT_TRUE(link.starts_with("kelvo://oauth/callback?")) << link;
  auto callback = query_of(link);
  EXPECT_EQ(callback["state"], state);
  auto exchanged = exchange(callback["state"], callback["code"]);
  ASSERT_TRUE(exchanged) << exchanged.error();
  // The clock moves only when a test advances it, so the expiry can be checked exactly: the
  // current second plus the 3600 from the answer.
  const auto now = app_.clock().wall_millis() / 1000;
  EXPECT_EQ(exchanged->dump(), json({{"extensionId", "ext.github"},
                                     {"flowId", "flow-1"},
                                     {"token",
                                      {{"accessToken", "gho_PLAINACCESS"},
                                       {"refreshToken", "ghr_PLAINREFRESH"},
                                       {"tokenType", "bearer"},
                                       {"scopes", {"repo", "user"}},
                                       {"expiresAt", now + 3600}}}})
                                   .dump());

  // The token request: the form in order, the verifier matching the
  // challenge sent before, no secret of any kind.
  const auto requests = provider_.requests();
  // Request 0 is the visit to /authorize and request 1 the token exchange.
  ASSERT_EQ(requests.size(), 2u);
  const auto& token_request = requests[1];
  EXPECT_EQ(token_request.method, "POST");
  EXPECT_EQ(token_request.target, "/token");
  EXPECT_EQ(token_request.header("accept"), "application/json");
  EXPECT_EQ(token_request.header("content-type"), "application/x-www-form-urlencoded");
  // The client identifies itself by client_id in the form alone, so there must be no Authorization
  // header.
  EXPECT_FALSE(token_request.header("authorization"));
  const auto form = launcher::parse_form_urlencoded(token_request.body);
  ASSERT_EQ(form.size(), 5u) << token_request.body;
  const std::vector<std::pair<std::string, std::string>> expected_start = {
      {"grant_type", "authorization_code"},
      {"code", "c0de+1"},
      {"redirect_uri", "kelvo://oauth/callback"},
      {"client_id", "client-1"}};
  // The first four fields have known values. The verifier is random, so it is checked on its own
  // through its hash.
  EXPECT_EQ(std::vector(form.begin(), form.begin() + 4), expected_start);
  EXPECT_EQ(form[4].first, "code_verifier");
  // This is the provider's side of PKCE: hashing the verifier received now must give the challenge
  // recorded at /authorize.
  EXPECT_EQ(base64url_sha256(form[4].second), challenge_of(state));
  // Checked on the raw body because parsing would hide the encoding. The "+" in the code has to
  // travel as %2B or the provider would read a space.
  EXPECT_TRUE(token_request.body.starts_with(
      "grant_type=authorization_code&code=c0de%2B1&redirect_uri=kelvo%3A%2F%2Foauth%2Fcallback&"))
      << token_request.body;
  EXPECT_EQ(token_request.body.find("secret"), std::string::npos);

  // A state is good once.
  auto again = exchange(state, "c0de+1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error()["kind"], "not_found");
  EXPECT_EQ(again.error()["developerDetail"], "Not found: OAuth flow not found or expired");

  // Stored sealed: neither token appears in the database or its log, and
  // Node's crypto opens them with the key store's key.
  auto token = page_.invoke("oauth_get_stored_token",
                            {{"extensionId", "ext.github"}, {"providerId", "github"}});
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ((*token)["accessToken"], "gho_PLAINACCESS");
  const auto database = app_.app().state().try_get<storage::DataStore>()->path();
  // Reads the row with the separate sqlite3 program, so the text is what is really stored and not
  // what the data store gives back after opening it.
  const auto sealed = storage::testing::sqlite3_cli(
      database, "SELECT access_token_enc || ' ' || refresh_token_enc FROM oauth_tokens;");
  ASSERT_TRUE(sealed.starts_with("enc:v1:")) << sealed;
  // In write-ahead mode SQLite may keep recent rows in the -wal file until a checkpoint, so
  // searching the main file alone could miss a token written in plain text.
  for (const auto& file : {database, std::filesystem::path(database.string() + "-wal")}) {
    const std::string bytes = testing::read_file(file);
    EXPECT_EQ(bytes.find("PLAINACCESS"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("PLAINREFRESH"), std::string::npos) << file;
  }
  const auto key = app_.app().state().try_get<platform::KeystoreState>()->data_key().bytes();
  // Falls back to the current directory when the variable is unset, which works when the test runs
  // from the source root.
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/libs/storage/interop/field_cipher.js";
  // The two sealed fields are split at the space the query put between them. The -2 drops that
  // space and the newline ending the output: in "ab cd\n" the size is 6 and the space is at 2,
  // which leaves the 2 characters "cd".
  const auto space = sealed.find(' ');
  const std::pair<std::string, std::string> fields[] = {
      {sealed.substr(0, space), "gho_PLAINACCESS"},
      {sealed.substr(space + 1, sealed.size() - space - 2), "ghr_PLAINREFRESH"}};
  for (const auto& [field, plain] : fields) {
    const auto opened = storage::testing::run_child({"node", script, "decrypt", hex(key)}, field);
    ASSERT_EQ(opened.exit_code, 0) << field;
    // The script prints the opened text as base64, so it is decoded before comparing.
    const auto decoded = base64_decode(opened.out);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST_F(OAuthFlowTest, TokenAnswersAreReadStrictlyAndEveryOutcomeConsumesTheFlow) {
  struct Case {
    std::string answer;
    // Empty means the exchange must succeed, and detail then holds the expected token as JSON.
    std::string kind;
    std::string detail;  // the whole display text, or its start when it ends in "…"
  };
  const auto ok = [](const std::string& body) { return http_response(200, body); };
  // A null optional member counts as absent, and a null access_token as missing. Scopes split on
  // spaces only, so "a,b" stays one scope and " " gives none. Any whole number is accepted for
  // expires_in, even -10, which puts the expiry in the past; a string, a fraction or
  // 9223372036854775808, one above the largest signed 64-bit value, is refused. Status 201
  // succeeds like 200, and 577 has no standard reason phrase, so the message shows the number
  // alone.
  const Case cases[] = {
      {ok(R"({"access_token":"a"})"), "",
       R"({"accessToken":"a","refreshToken":null,"tokenType":"Bearer","scopes":[],"expiresAt":null})"},
      {ok(R"({"access_token":"a","scope":"a,b","expires_in":null,"token_type":null})"), "",
       R"({"accessToken":"a","refreshToken":null,"tokenType":"Bearer","scopes":["a,b"],"expiresAt":null})"},
      {http_response(201, R"({"access_token":"a","expires_in":-10,"scope":" "})"), "",
       R"({"accessToken":"a","refreshToken":null,"tokenType":"Bearer","scopes":[],"expiresAt":NOW_MINUS_10})"},
      {ok(R"({"access_token":"a","expires_in":"3600"})"), "oauth_failure",
       "OAuth error: Failed to parse token response: invalid type for \"expires_in\"…"},
      {ok(R"({"access_token":"a","expires_in":1.5})"), "oauth_failure",
       "OAuth error: Failed to parse token response: invalid type for \"expires_in\"…"},
      {ok(R"({"access_token":"a","expires_in":9223372036854775808})"), "oauth_failure",
       "OAuth error: Failed to parse token response: invalid type for \"expires_in\"…"},
      {ok(R"({"access_token":null})"), "oauth_failure",
       "OAuth error: Failed to parse token response: missing field \"access_token\""},
      {ok(R"({"access_token":7})"), "oauth_failure",
       "OAuth error: Failed to parse token response: invalid type for \"access_token\"…"},
      {ok(R"(["access_token"])"), "oauth_failure",
       "OAuth error: Failed to parse token response: …"},
      {ok("{not json"), "oauth_failure",
       "OAuth error: Failed to parse token response: malformed JSON"},
      {ok(""), "oauth_failure", "OAuth error: Failed to parse token response: malformed JSON"},
      {http_response(400, R"({"error":"invalid_grant"})"), "oauth_failure",
       R"(OAuth error: Token exchange failed (400 Bad Request): {"error":"invalid_grant"})"},
      {http_response(577, "down"), "oauth_failure",
       "OAuth error: Token exchange failed (577): down"},
      {"huge", "network_failure", "Network error: …"},
      {"garbage that is no HTTP\r\n\r\n", "network_failure", "Network error: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 80));
    answer_with(c.answer);
    const std::string state = start()["state"];
    auto exchanged = exchange(state, "code");
    if (c.kind.empty()) {
      ASSERT_TRUE(exchanged) << exchanged.error();
      std::string expected = c.detail;
      // The expiry is known only at run time, so the 12-character placeholder is replaced by the
      // current second minus 10.
      if (auto at = expected.find("NOW_MINUS_10"); at != std::string::npos)
        expected.replace(at, 12, std::to_string(app_.clock().wall_millis() / 1000 - 10));
      EXPECT_EQ((*exchanged)["token"].dump(), expected);
    } else {
      ASSERT_FALSE(exchanged);
      EXPECT_EQ(exchanged.error()["kind"], c.kind);
      const std::string detail = exchanged.error()["developerDetail"];
      // The ellipsis takes three bytes in UTF-8, so removing 3 leaves the required start of the
      // message. This is used where the rest of the wording is not fixed.
      if (c.detail.ends_with("…"))
        EXPECT_TRUE(detail.starts_with(c.detail.substr(0, c.detail.size() - 3))) << detail;
      else
        EXPECT_EQ(detail, c.detail);
    }
    // The second try must find nothing whether the first succeeded or failed, so a user has to
    // start a new flow after any error. The next round does so with start().
    auto again = exchange(state, "code");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error()["kind"], "not_found");
  }
}

TEST_F(OAuthFlowTest, StoredTokensReadAsAbsentFromAMinuteBeforeExpiryAndRevokeLocally) {
  answer_with(http_response(200, R"({"access_token":"a","expires_in":120})"));
  // The state goes straight from start to exchange without the browser step, so the provider sees
  // one request in this test.
  ASSERT_TRUE(exchange(start()["state"], "code"));
  const json pair = {{"extensionId", "ext.github"}, {"providerId", "github"}};
  EXPECT_EQ((*page_.invoke("oauth_get_stored_token", pair))["accessToken"], "a");
  app_.clock().advance(std::chrono::seconds(60));  // now = expiry - 60
  EXPECT_EQ((*page_.invoke("oauth_get_stored_token", pair))["accessToken"], "a");
  // The token lives 120 seconds. With exactly 60 left it is still returned; one second later, with
  // 59 left, it reads as null.
  app_.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(*page_.invoke("oauth_get_stored_token", pair), json(nullptr));
  const auto database = app_.app().state().try_get<storage::DataStore>()->path();
  // The read hides the token but does not delete it: the row is still there until the revoke
  // below.
  EXPECT_EQ(storage::testing::sqlite3_cli(database, "SELECT count(*) FROM oauth_tokens;"), "1\n");

  EXPECT_EQ(*page_.invoke("oauth_revoke_extension_token", pair), json(nullptr));
  // Revoking again with no row left gives the same null result, so callers need not check first.
  EXPECT_EQ(*page_.invoke("oauth_revoke_extension_token", pair), json(nullptr));
  EXPECT_EQ(storage::testing::sqlite3_cli(database, "SELECT count(*) FROM oauth_tokens;"), "0\n");
  EXPECT_EQ(provider_.requests().size(), 1u);  // the provider heard only the exchange

  // An unreachable token endpoint is a network failure of the exchange.
  auto started = page_.invoke("oauth_start_flow", {{"extensionId", "e"},
                                                   {"providerId", "p"},
                                                   {"clientId", "c"},
                                                   {"authorizationUrl", "https://p.example/a"},
                                                   {"tokenUrl", "http://127.0.0.1:1/token"},
                                                   {"scopes", json::array()},
                                                   {"flowId", "f"}});
  // Plain http is allowed for a loopback token address, and starting a flow contacts nobody, so
  // the dead port shows up only in the exchange.
  ASSERT_TRUE(started);
  auto refused = exchange((*started)["state"], "code");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["kind"], "network_failure");
}

TEST_F(OAuthFlowTest, ExpiredAndUnknownStatesAreRefusedWithoutAskingTheProvider) {
  answer_with(http_response(200, R"({"access_token":"a"})"));
  const std::string state = start()["state"];
  // Ten minutes exactly is already too late, the same limit the table of waiting flows keeps.
  app_.clock().advance(std::chrono::minutes(10));
  auto late = exchange(state, "code");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error()["developerDetail"], "Not found: OAuth flow not found or expired");
  // A state and a code of 1 MiB each get the ordinary not-found answer.
  auto unknown = exchange(std::string(1 << 20, 's'), std::string(1 << 20, 'c'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error()["kind"], "not_found");
  // The state is looked up before any request is made, so a late or unknown one costs the provider
  // nothing.
  EXPECT_EQ(provider_.requests().size(), 0u);
}

}  // namespace
}  // namespace kelvo::oauth
