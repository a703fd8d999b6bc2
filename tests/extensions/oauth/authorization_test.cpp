// The start of a flow: the PKCE values, the authorisation address checked
// against Node's WHATWG URL, the address checks, and the table of waiting flows.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "child_process.h"
#include "kelvo/base/clock.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/secondary_launch.h"
#include "kelvo/oauth/oauth.h"
#include "pkce.h"
#include "web_url.h"

namespace kelvo::oauth {
namespace {

using json = kelvo::Json;

// Accepts the base64url alphabet without the "=" padding. An empty string passes too, so callers
// must check the length separately.
bool url_safe(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// Hands the whole batch to one Node process as JSON and parses its output. KELVO_SOURCE_DIR
// locates the script; without it the test must run from the source root. A bad exit code doesn't
// stop the helper, so a parse error may follow the real cause.
json run_node(const json& input) {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/extensions/oauth/interop/whatwg_url.js";
  const auto result = storage::testing::run_child({"node", script}, input.dump());
  EXPECT_EQ(result.exit_code, 0);
  return json::parse(result.out);
}

// The fields are filled by position, so reordering StartFlowRequest would silently swap strings
// here. The client id holds a space and a slash so that its encoding shows up in the address as
// client+id%2F1.
StartFlowRequest request_for(std::string authorization_url, std::vector<std::string> scopes = {}) {
  return {"ext.one",
          "github",
          "client id/1",
          std::move(authorization_url),
          "https://provider.example/token",
          std::move(scopes),
          "flow-7"};
}

TEST(PkceTest, MatchesTheRfc7636VectorAndDrawsUrlSafeValues) {
  EXPECT_EQ(detail::generate_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto [verifier, challenge] = detail::generate_pkce_pair();
  // 43 characters is the length of 32 bytes in unpadded base64url (256 / 6, rounded up), and also
  // the shortest verifier PKCE permits.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(challenge, detail::generate_code_challenge(verifier));
  const auto state = detail::generate_state();
  // 22 characters correspond to 16 bytes: 128 / 6, rounded up.
  EXPECT_EQ(state.size(), 22u);
  for (const auto& text : {verifier, challenge, state}) EXPECT_TRUE(url_safe(text)) << text;
  EXPECT_NE(detail::generate_state(), state);
}

// Addresses a provider might give, and the parser's corners: each is parsed,
// serialized and given the flow's parameters as Node does.
const std::vector<std::string> kUrls = {
    "https://provider.example/oauth/authorize",
    "https://provider.example/authorize?prompt=consent",
    "https://provider.example/authorize?prompt=consent#frag ment",
    "https://provider.example/authorize?#",
    "https://provider.example/authorize?",
    "HTTPS://Provider.EXAMPLE:443/a/./b/../c/%2e%2E/d?x=1&y",
    "https://provider.example:8443",
    "https://provider.example:00443/x",
    "http://127.0.0.1:9/auth",
    "http://0x7f.1/auth",
    "http://127.1./auth",
    "https://[2001:db8:0:0:0:0:2:1]:444/p",
    "https://[::ffff:192.168.0.1]/p",
    "https://[0:0:1:0:0:0:0:0]/",
    "https://user:pa ss@provider.example/x",
    "https://a@b@provider.example/x",
    "https://:@provider.example/x",
    "https:\\\\provider.example\\a\\b",
    "https:provider.example/x",
    "  https://provider.example/x\t\n ",
    "https://provider.example/sp ace/\"q\"/<>/`{}/é/%zz?q=\"'<> é`#f\"<>` é",
    "https://bücher.example/x",
    "https://xn--bcher-kva.example/",
    "https://provider.example./x",
    "https://PROVIDER.example/%7Euser",
    "https://provider.example/a?b=c d&e=%20",
    // Each refused by the parser.
    "/relative/path",
    "provider.example/authorize",
    "",
    "https://",
    "https://provider.example:65536/",
    "https://provider.example:8a/",
    "https://pro vider.example/",
    "https://provider%2eexample%25/",
    "https://[::1/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://256.0.0.1/",
    "https://1.2.3.4.5/",
    "https://@/x",
    "https://xn--a.example/",
};

// Uses Node as the reference, so the expected strings aren't kept here: each address is parsed and
// serialized, then extended with parameters, and both results must equal Node's byte for byte.
TEST(AuthorizationUrlTest, ParsesSerializesAndEncodesAsNodeDoes) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> forms = {
      {{"redirect_uri", "kelvo://oauth/callback"}, {"scope", "read write"}},
      {{"a*-._", "~!'()%&=+"}, {"empty", ""}, {"é ü", "\x01\x7f"}},
  };
  json builds = json::array();
  // The same two parameters appear again as JSON in the loop below, and both copies must change
  // together. client_id comes before scope in insertion order and in sorted order, so both sides
  // append them alike.
  const detail::FormPairs added = {{"client_id", "c 1"}, {"scope", ""}};
  for (const auto& url : kUrls)
    builds.push_back({{"url", url}, {"pairs", {{"client_id", "c 1"}, {"scope", ""}}}});
  const json node = run_node({{"urls", kUrls}, {"forms", forms}, {"builds", builds}});

  // The index ties kUrls to node["urls"] and node["builds"], so the script must answer in input
  // order, with an entry for refused addresses too.
  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    SCOPED_TRACE(kUrls[i]);
    auto parsed = detail::parse_web_url(kUrls[i]);
    // Null is Node's refusal, and ours must refuse as well. The streamed text is evaluated just
    // when the assertion fails, which is when parsed holds a value.
    if (node["urls"][i].is_null()) {
      EXPECT_FALSE(parsed) << parsed->serialize();
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serialize(), node["urls"][i].get<std::string>());
    // A reference into the parsed address, so assigning to it changes what serialize() returns
    // below.
    auto& query = parsed->query;
    const auto pairs = detail::form_urlencode(added);
    // An existing query is kept and joined with "&". A bare "?" leaves an empty query, which is
    // replaced so that the result doesn't start with "&": "?prompt=consent" becomes
    // "?prompt=consent&client_id=c+1&scope=", while "?" becomes "?client_id=c+1&scope=".
    query = query && !query->empty() ? *query + "&" + pairs : pairs;
    EXPECT_EQ(parsed->serialize(), node["builds"][i].get<std::string>());
  }
  for (std::size_t i = 0; i < forms.size(); ++i) {
    detail::FormPairs pairs(forms[i].begin(), forms[i].end());
    EXPECT_EQ(detail::form_urlencode(pairs), node["forms"][i].get<std::string>());
  }
}

TEST(AuthorizationUrlTest, CarriesTheSevenParametersInOrderAfterTheExistingQuery) {
  ManualClock clock;
  // The empty deleter lets the shared pointer refer to the clock on the stack. The clock must be
  // declared first so that it outlives the flow table.
  OAuthPendingFlowState flows(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}));
  auto started =
      start_flow(flows, "kelvo",
                 request_for("https://provider.example/a?prompt=consent#top", {"read", "write"}));
  ASSERT_TRUE(started) << started.error().message();
  const std::string& url = started->auth_url;
  ASSERT_TRUE(
      url.starts_with("https://provider.example/a?prompt=consent&client_id=client+id%2F1&"
                      "response_type=code&redirect_uri=kelvo%3A%2F%2Foauth%2Fcallback&"
                      "code_challenge="))
      << url;
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256&state=" + started->state +
                            "&scope=read+write#top"))
      << url;
  // Cuts out the text between "?" and "#"; the extra 1 in the length accounts for the question
  // mark.
  const auto query = url.substr(url.find('?') + 1, url.find('#') - url.find('?') - 1);
  const auto pairs = launcher::parse_form_urlencoded(query);
  // One parameter from the provider's own query plus the seven added ones. That puts
  // code_challenge at index 4, after prompt, client_id, response_type and redirect_uri.
  ASSERT_EQ(pairs.size(), 8u);
  EXPECT_EQ(pairs[4].first, "code_challenge");
  // Taking the flow by its state is how the test reaches the verifier, which start_flow doesn't
  // put in the address.
  auto flow = flows.remove(started->state);
  ASSERT_TRUE(flow);
  EXPECT_EQ(pairs[4].second, detail::generate_code_challenge(flow->code_verifier));
  // The address passes through the browser, so it may carry the challenge but not the verifier;
  // PKCE depends on the verifier staying with the client until the token request.
  EXPECT_EQ(url.find(flow->code_verifier), std::string::npos);
  EXPECT_EQ(flow->extension_id, "ext.one");
  EXPECT_EQ(flow->provider_id, "github");
  EXPECT_EQ(flow->client_id, "client id/1");
  EXPECT_EQ(flow->token_url, "https://provider.example/token");
  EXPECT_EQ(flow->redirect_uri, "kelvo://oauth/callback");
  EXPECT_EQ(flow->flow_id, "flow-7");

  auto empty = start_flow(flows, "kelvo", request_for("https://provider.example/a"));
  ASSERT_TRUE(empty);
  // With no scopes the parameter is still sent, with an empty value.
  EXPECT_TRUE(empty->auth_url.ends_with("&state=" + empty->state + "&scope=")) << empty->auth_url;
  EXPECT_NE(empty->auth_url.find("/a?client_id="), std::string::npos);
}

TEST(AuthorizationUrlTest, TheDevelopmentBuildRedirectsToItsOwnScheme) {
  ManualClock clock;
  OAuthPendingFlowState flows(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}));
  const auto scheme = launcher::deep_link_scheme("org.kelvo.dev");
  auto started = start_flow(flows, scheme, request_for("https://provider.example/a"));
  ASSERT_TRUE(started);
  EXPECT_NE(started->auth_url.find("redirect_uri=kelvo-dev%3A%2F%2Foauth%2Fcallback"),
            std::string::npos);
  // The stored redirect must equal the one in the address, since OAuth has the token request
  // repeat it unchanged.
  EXPECT_EQ(flows.remove(started->state)->redirect_uri, "kelvo-dev://oauth/callback");
}

// An address that doesn't parse and one with the wrong scheme get different messages. Each row has
// one bad address, so the message also names which of the two was refused.
TEST(AuthorizationUrlTest, RefusesAddressesThatAreNotSecureBeforeKeepingAnything) {
  struct Case {
    std::string authorization, token, message;
  };
  // 1,048,576 characters, used for a refused host here and for accepted paths and a query further
  // down.
  const std::string big(1 << 20, 'a');
  const Case cases[] = {
      {"/authorize", "https://p.example/t", "Invalid authorization URL"},
      {"https://p .example/", "https://p.example/t", "Invalid authorization URL"},
      {"http://p.example/authorize", "https://p.example/t", "Authorization URL must use https"},
      {"http://localhost/authorize", "https://p.example/t", "Authorization URL must use https"},
      {"http://128.0.0.1/authorize", "https://p.example/t", "Authorization URL must use https"},
      {"javascript:alert(1)", "https://p.example/t", "Authorization URL must use https"},
      {"https://p.example/a", "not a url", "Invalid token URL"},
      {"https://p.example/a", "http://p.example/t", "Token URL must use https"},
      {"https://p.example/a", "file:///etc/passwd", "Token URL must use https"},
      {"https://" + big + "%/", "https://p.example/t", "Invalid authorization URL"},
  };
  ManualClock clock;
  OAuthPendingFlowState flows(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}));
  for (const auto& c : cases) {
    // Shortens the trace so that a failure in the last row doesn't print a megabyte.
    SCOPED_TRACE(c.authorization.substr(0, 40) + " " + c.token);
    auto started = start_flow(flows, "kelvo", {"e", "p", "c", c.authorization, c.token, {}, "f"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), "validation_failure");
    EXPECT_EQ(started.error().message(), "Validation error: " + c.message);
  }
  // Refused requests must leave no entry behind, or they would use up places in the capped table.
  EXPECT_EQ(flows.size(), 0u);

  // Long but well-formed addresses are answered, not refused.
  auto long_one = start_flow(flows, "kelvo",
                             {"e",
                              "p",
                              "c",
                              "https://p.example/" + big + "?q=" + big,
                              "http://[::1]:8080/" + big,
                              {},
                              "f"});
  // The token address is plain http on the loopback literal [::1] and is accepted, whereas the
  // table refuses http for the token host p.example.
  ASSERT_TRUE(long_one);
  // The address carries the long text twice, in its path and its query, so it must exceed 2 *
  // 1,048,576 characters.
  EXPECT_GT(long_one->auth_url.size(), 2u << 20);
  EXPECT_EQ(flows.size(), 1u);
}

TEST(PendingFlowsTest, AFlowIsTakenOnceWithinTenMinutesAndTheTableIsCapped) {
  ManualClock clock;
  OAuthPendingFlowState flows(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}));
  flows.insert("s1", {"e", "p", "c", "t", "v", "r", "f1"});
  flows.insert("s2", {"e", "p", "c", "t", "v", "r", "f2"});
  EXPECT_EQ(flows.remove("s1")->flow_id, "f1");
  EXPECT_FALSE(flows.remove("s1"));
  // Advances by exactly the lifetime: a flow of that age already counts as expired, and the failed
  // removal also clears it from the table.
  clock.advance(kPendingFlowLifetime);
  EXPECT_FALSE(flows.remove("s2"));
  EXPECT_EQ(flows.size(), 0u);

  for (std::size_t i = 0; i < kMaxPendingFlows + 5; ++i) {
    flows.insert("state" + std::to_string(i), {"e", "p", "c", "t", "v", "r", std::to_string(i)});
    // Gives each flow its own start time, so which one is oldest is unambiguous when the cap
    // forces one out.
    clock.advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(flows.size(), kMaxPendingFlows);
  // Five insertions over the cap push out state0 to state4, which leaves state5 as the oldest
  // survivor.
  EXPECT_FALSE(flows.remove("state0"));
  EXPECT_FALSE(flows.remove("state4"));
  EXPECT_EQ(flows.remove("state5")->flow_id, "5");
  // The oldest go first once ten minutes have passed, whatever the count.
  clock.advance(kPendingFlowLifetime);
  // Inserting clears out expired flows first, so the table shrinks to this one although it was
  // just below its cap.
  flows.insert("fresh", {"e", "p", "c", "t", "v", "r", "fresh"});
  EXPECT_EQ(flows.size(), 1u);
}

}  // namespace
}  // namespace kelvo::oauth
