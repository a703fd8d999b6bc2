// The consent flow through the whole application, as the front end runs it:
// every state the commands need is registered at start-up.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "test_app.h"

namespace kelvo::extension_permissions {
namespace {

using json = kelvo::Json;

// Walks one extension, "x", through the commands in the order the gate depends on: denied at
// first, refused registration without consent, allowed after consent and registration, denied
// again after revocation. One app instance carries the state from step to step, so the calls
// cannot be reordered.
TEST(ExtensionPermissionsInTheApp, ConsentRegisterAndGate) {
  testing::TestApp app;
  auto& page = app.page("main");
  ASSERT_TRUE(app.invoke("main", "discover_extensions"));
  EXPECT_EQ(app.invoke("main", "check_extension_consent", {{"extensionId", "notes"}})
                .value()["needsConsent"],
            false);

  const json gate = {{"extensionId", "x"}, {"callType", "kelvo:api:ai:complete"}};
  EXPECT_EQ(app.invoke("main", "check_extension_permission", gate).value()["allowed"], false);
  const json declaration = {{"extensionId", "x"}, {"permissions", {"ai"}}};
  // Missing consent is an ordinary answer and not a command error, so the caller can go on to ask
  // the user.
  EXPECT_EQ(app.invoke("main", "register_extension_permissions", declaration).value(),
            json::parse(R"({"registered":false,"needsConsent":true})"));

  ASSERT_TRUE(app.invoke("main", "set_extension_consent", declaration));
  const auto changed = page.events_named("kelvo:consent-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, json({{"extensionId", "x"}}));
  // The same declaration as before; the stored consent is what changes the answer.
  EXPECT_EQ(app.invoke("main", "register_extension_permissions", declaration).value()["registered"],
            true);
  EXPECT_EQ(app.invoke("main", "check_extension_permission", gate).value(),
            json({{"allowed", true}}));

  ASSERT_TRUE(app.invoke("main", "revoke_extension_consent", {{"extensionId", "x"}}));
  // Revoking closes the gate at once, with no new registration in between.
  EXPECT_EQ(app.invoke("main", "check_extension_permission", gate).value()["allowed"], false);
}

}  // namespace
}  // namespace kelvo::extension_permissions
