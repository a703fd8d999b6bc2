// A hostile provider's model list through "ai_list_models": a list whose
// first member nests 300,000 deep fails as an unreadable reply does, and a
// list of 100,000 other members is read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hostile_json.h"
#include "kelvo/base/json.h"
#include "loopback_server.h"
#include "temp_directory.h"
#include "test_app.h"
#include "tls_identity.h"

namespace kelvo::ai {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = kelvo::Json;
using kelvo::testing::deep_first_member;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::wide_object;

// Members are built in declaration order, which the constructor relies on: the server presents the
// certificate from identity_, and the application trusts that same certificate and lives under
// root_. Teardown runs backwards, so the application is gone before the server and the directory.
class HostileModelListTest : public ::testing::Test {
 protected:
  HostileModelListTest()
      : identity_(kelvo::testing::make_self_signed_identity("IP:127.0.0.1")),
        server_({.tls = identity_}),
        app_(kelvo::testing::TestAppOptions{
            .root = root_.path(),
            .variables = {{"KELVO_AI_TRUST_ANCHOR_PEM", identity_.certificate_pem}}}) {
    for (const auto* id : {"openai", "custom"})
      app_.ok("ai_save_credential",
              {{"target", {{"type", "provider"}, {"id", id}}}, {"secret", "sk-test"}});
  }

  kelvo::testing::TempDir root_;
  kelvo::testing::TlsIdentity identity_;
  LoopbackServer server_;
  kelvo::testing::TestApp app_;
};

// Both replies carry the same readable "data" member, so only the shape of what surrounds it
// decides between an error and a list.
TEST_F(HostileModelListTest, ADeepListFailsAsUnreadableAndAWideOneIsRead) {
  // A bare member without the outer braces, for the helpers to place inside the object they build.
  const std::string models = R"("data":[{"id":"gpt-5.1"}])";
  const struct {
    const char* provider;
    Json config;
  } providers[] = {
      {"openai", {{"baseUrl", server_.url("/v1")}}},
      {"custom", {{"baseUrl", server_.url()}}},
  };
  // Both providers end up at /v1/models: openai's base already holds /v1, while custom's bare base
  // has it added. One route therefore serves either.
  for (const auto& [provider, base] : providers) {
    SCOPED_TRACE(provider);
    Json config = base;
    config["enabled"] = true;
    const Json args = {{"providerId", provider}, {"config", config}};

    server_.route("/v1/models", {http_response(200, deep_first_member("meta", models))});
    const auto deep = app_.invoke("main", "ai_list_models", args);
    ASSERT_FALSE(deep) << deep->dump();
    EXPECT_EQ(deep.error()["kind"], "network_failure");
    const std::string detail = deep.error()["developerDetail"];
    EXPECT_THAT(detail, StartsWith("Network error: "));
    EXPECT_THAT(detail, HasSubstr("nested deeper than 512 levels"));

    server_.route("/v1/models", {http_response(200, wide_object(models))});
    const auto wide = app_.invoke("main", "ai_list_models", args);
    ASSERT_TRUE(wide) << wide.error().dump();
    // The other members of the wide object must not turn into models, so exactly one entry comes
    // back.
    ASSERT_EQ(wide->size(), 1u) << wide->dump();
    EXPECT_EQ((*wide)[0]["id"], "gpt-5.1");
  }
}

}  // namespace
}  // namespace kelvo::ai
