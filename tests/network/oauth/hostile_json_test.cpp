// A hostile token endpoint through "oauth_exchange_code": a reply whose
// first member nests 300,000 deep is malformed JSON and stores no token, and
// a reply of 100,000 other members gives its token.

#include <gtest/gtest.h>

#include "hostile_json.h"
#include "kelvo/base/json.h"
#include "loopback_server.h"
#include "test_app.h"

namespace kelvo::oauth {
namespace {

using json = kelvo::Json;
using testing::deep_first_member;
using testing::http_response;
using testing::wide_object;

// Runs two sign-ins in one application against one loopback provider, the deep reply first, so
// that the lookup after it still finds an empty store. The lambda sets the provider's next token
// reply, starts a flow to get a state, and redeems that state with a code. Both runs use the same
// extension and provider, so one lookup pair serves both.
TEST(HostileTokenEndpointTest, ADeepReplyIsMalformedAndStoresNothingAWideOneIsRead) {
  testing::LoopbackServer provider;
  testing::TestApp app;
  auto& page = app.page("main");
  const auto exchange = [&](const std::string& reply) {
    provider.route("/token", {http_response(200, reply)});
    const auto started =
        page.invoke("oauth_start_flow", {{"extensionId", "ext.github"},
                                         {"providerId", "github"},
                                         {"clientId", "client-1"},
                                         {"authorizationUrl", provider.url("/authorize")},
                                         {"tokenUrl", provider.url("/token")},
                                         {"scopes", {"repo"}},
                                         {"flowId", "flow-1"}});
    EXPECT_TRUE(started) << started.error();
    // The check above does not stop the lambda, so a failed start sends an empty state here
    // instead of reading a result that is not there.
    return page.invoke("oauth_exchange_code",
                       {{"stateParam", started ? (*started)["state"] : json("")}, {"code", "c"}});
  };
  const json pair = {{"extensionId", "ext.github"}, {"providerId", "github"}};

  const auto deep = exchange(deep_first_member("meta", R"("access_token":"deep")"));
  ASSERT_FALSE(deep) << deep->dump().substr(0, 200);
  EXPECT_EQ(deep.error()["kind"], "oauth_failure");
  EXPECT_EQ(deep.error()["developerDetail"],
            "OAuth error: Failed to parse token response: malformed JSON");
  // A lookup that finds no token succeeds and gives JSON null, so a failed call and an empty store
  // stay distinct.
  EXPECT_EQ(*page.invoke("oauth_get_stored_token", pair), json(nullptr));

  const auto wide = exchange(wide_object(R"("access_token":"wide")"));
  ASSERT_TRUE(wide) << wide.error().dump();
  EXPECT_EQ((*wide)["token"]["accessToken"], "wide");
  EXPECT_EQ((*page.invoke("oauth_get_stored_token", pair))["accessToken"], "wide");
  // One request for each exchange: the malformed reply was not asked for again.
  EXPECT_EQ(provider.requests_to("/token"), 2u);
}

}  // namespace
}  // namespace kelvo::oauth
