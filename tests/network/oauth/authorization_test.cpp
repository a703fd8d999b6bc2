// The start of a flow: the PKCE values, the authorisation address, the
// address checks, and the table of waiting flows.

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/secondary_launch.h"
#include "kelvo/oauth/oauth.h"
#include "pkce.h"

namespace kelvo::oauth {
namespace {

// Drives start_flow and OAuthPendingFlowState directly, with a hand-moved clock and no network.
// Each call to start_flow checks both addresses, files a flow under a fresh state and returns the
// address that carries that state. The tests then take the flow back with remove(state) and
// compare what was kept with what the address says. Refused requests must leave the table empty,
// and time passes only when a test advances the clock.
bool url_safe(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// The client id holds a space and a slash on purpose, so the tests can see it form-encoded in the
// address (client+id%2F1) and unencoded in the kept flow.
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
  // 43 characters is what 32 bytes give in base64url without padding, and the shortest verifier
  // RFC 7636 allows. The 22 expected of the state below match 16 bytes.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(challenge, detail::generate_code_challenge(verifier));
  const auto state = detail::generate_state();
  EXPECT_EQ(state.size(), 22u);
  for (const auto& text : {verifier, challenge, state}) EXPECT_TRUE(url_safe(text)) << text;
  // A second draw must differ, so a constant state cannot pass.
  EXPECT_NE(detail::generate_state(), state);
}

TEST(AuthorizationUrlTest, CarriesTheSevenParametersInOrderAfterTheExistingQuery) {
  ManualClock clock;
  // The clock lives on the stack, so the shared_ptr gets a deleter that does nothing. The clock is
  // declared first and therefore outlives the table that points to it.
  OAuthPendingFlowState flows(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}));
  auto started =
      start_flow(flows, "kelvo",
                 request_for("https://provider.example/a?prompt=consent#top", {"read", "write"}));
  ASSERT_TRUE(started) << started.error().message();
  const std::string& url = started->auth_url;
  // The provider's own query stays in front and the new parameters join it with "&". The fragment
  // moves behind them, which is why the end of the address is checked for "#top".
  ASSERT_TRUE(
      url.starts_with("https://provider.example/a?prompt=consent&client_id=client+id%2F1&"
                      "response_type=code&redirect_uri=kelvo%3A%2F%2Foauth%2Fcallback&"
                      "code_challenge="))
      << url;
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256&state=" + started->state +
                            "&scope=read+write#top"))
      << url;
  // Cuts out the text strictly between "?" and "#"; the -1 leaves out the "#" itself.
  const auto query = url.substr(url.find('?') + 1, url.find('#') - url.find('?') - 1);
  const auto pairs = launcher::parse_form_urlencoded(query);
  // Eight pairs are the existing prompt plus the seven added. That puts code_challenge at index 4,
  // after prompt, client_id, response_type and redirect_uri.
  ASSERT_EQ(pairs.size(), 8u);
  EXPECT_EQ(pairs[4].first, "code_challenge");
  auto flow = flows.remove(started->state);
  ASSERT_TRUE(flow);
  // The address carries only the hash of the verifier. The verifier itself stays in the kept flow
  // until the token request, so it must not be found anywhere in the address.
  EXPECT_EQ(pairs[4].second, detail::generate_code_challenge(flow->code_verifier));
  EXPECT_EQ(url.find(flow->code_verifier), std::string::npos);
  EXPECT_EQ(flow->extension_id, "ext.one");
  EXPECT_EQ(flow->provider_id, "github");
  EXPECT_EQ(flow->client_id, "client id/1");
  EXPECT_EQ(flow->token_url, "https://provider.example/token");
  EXPECT_EQ(flow->redirect_uri, "kelvo://oauth/callback");
  EXPECT_EQ(flow->flow_id, "flow-7");

  // Without an existing query the parameters start with "?", and an empty scope list still sends
  // "scope=".
  auto empty = start_flow(flows, "kelvo", request_for("https://provider.example/a"));
  ASSERT_TRUE(empty);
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
  // The kept redirect address must equal the one in the authorisation address, because OAuth
  // requires the token request to repeat it.
  EXPECT_EQ(flows.remove(started->state)->redirect_uri, "kelvo-dev://oauth/callback");
}

TEST(AuthorizationUrlTest, RefusesAddressesThatAreNotSecureBeforeKeepingAnything) {
  // The message leaves out the "Validation error: " prefix, which the loop adds.
  struct Case {
    std::string authorization, token, message;
  };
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
    // Cut to 40 characters so that the 1 MiB row does not flood a failure report.
    SCOPED_TRACE(c.authorization.substr(0, 40) + " " + c.token);
    auto started = start_flow(flows, "kelvo", {"e", "p", "c", c.authorization, c.token, {}, "f"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), "validation_failure");
    EXPECT_EQ(started.error().message(), "Validation error: " + c.message);
  }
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
  // The token address here is plain http on the IPv6 loopback address, which is accepted. Path and
  // query are 1 MiB each, so the result must exceed 2 MiB.
  ASSERT_TRUE(long_one);
  EXPECT_GT(long_one->auth_url.size(), 2u << 20);
  EXPECT_EQ(flows.size(), 1u);
}

TEST(PendingFlowsTest, AFlowIsTakenOnceWithinTenMinutesAndTheTableIsCapped) {
  ManualClock clock;
  OAuthPendingFlowState flows(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}));
  flows.insert("s1", {"e", "p", "c", "t", "v", "r", "f1"});
  flows.insert("s2", {"e", "p", "c", "t", "v", "r", "f2"});
  // Taking a flow removes it, so the same state finds nothing the second time.
  EXPECT_EQ(flows.remove("s1")->flow_id, "f1");
  EXPECT_FALSE(flows.remove("s1"));
  // An age of exactly the lifetime already counts as expired. The failed remove also leaves no
  // entry behind, as the size shows.
  clock.advance(kPendingFlowLifetime);
  EXPECT_FALSE(flows.remove("s2"));
  EXPECT_EQ(flows.size(), 0u);

  // Five more than the cap are inserted, 1 ms apart so that their ages differ. state0 to state4
  // are pushed out and state5 is the oldest left.
  for (std::size_t i = 0; i < kMaxPendingFlows + 5; ++i) {
    flows.insert("state" + std::to_string(i), {"e", "p", "c", "t", "v", "r", std::to_string(i)});
    clock.advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(flows.size(), kMaxPendingFlows);
  EXPECT_FALSE(flows.remove("state0"));
  EXPECT_FALSE(flows.remove("state4"));
  EXPECT_EQ(flows.remove("state5")->flow_id, "5");
  // The oldest go first once ten minutes have passed, whatever the count.
  clock.advance(kPendingFlowLifetime);
  // The table is one below its cap here, since state5 was taken, so only age can explain that a
  // single entry remains: insert drops the expired ones.
  flows.insert("fresh", {"e", "p", "c", "t", "v", "r", "fresh"});
  EXPECT_EQ(flows.size(), 1u);
}

}  // namespace
}  // namespace kelvo::oauth
