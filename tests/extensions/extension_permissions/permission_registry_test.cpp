// The permission registry's answers: `check` for the commands and
// `check_call` for the front end's per-message gate.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/extension_permissions.h"

namespace kelvo::extension_permissions {
namespace {

// Turns the answer of `check` into "ok" or its refusal text for exact comparison. The tests fill a
// registry directly and then ask it in three ways: `check` for one permission, `string_array_args`
// for the declared patterns, and `check_call` for a whole call name. The first and the last differ
// on the host's own id: "kelvo" passes `check` unregistered but is refused by `check_call`.
std::string refusal(const Expected<void, AppError>& result) {
  return result ? "ok" : result.error().text();
}

TEST(PermissionRegistry, CheckRefusesUntilRegisteredAndReplacesWhole) {
  ExtensionPermissionRegistry registry;
  // A call with no extension id, or with the host's own, passes while the registry is still empty.
  // The id is matched by exact case, so "Kelvo" is treated like any extension.
  EXPECT_TRUE(registry.check(std::nullopt, "network"));
  EXPECT_TRUE(registry.check("kelvo", "network"));
  EXPECT_EQ(refusal(registry.check("Kelvo", "network")),
            "Extension \"Kelvo\" is not registered in the core permission registry.");

  // Registered with nothing is a state of its own: the refusal now names the lacking permission,
  // not the lacking registration.
  registry.register_permissions("empty", {}, {});
  EXPECT_EQ(refusal(registry.check("empty", "network")),
            "Extension \"empty\" requires the \"network\" permission.");

  registry.register_permissions("x", {"network", "clipboard:read"},
                                {{"shell:open-url", kelvo::Json::array({"zoommtg"})}});
  EXPECT_TRUE(registry.check("x", "clipboard:read"));
  // A second registration replaces the first and is not merged with it, so both the
  // "clipboard:read" permission and the "shell:open-url" argument disappear.
  registry.register_permissions("x", {"network"}, {});
  EXPECT_TRUE(registry.check("x", "network"));
  EXPECT_FALSE(registry.check("x", "clipboard:read"));
  EXPECT_FALSE(registry.args_for("x", "shell:open-url"));

  registry.unregister("x");
  // Removing an id that was never registered does nothing, so callers need not check first.
  registry.unregister("never-there");
  EXPECT_EQ(refusal(registry.check("x", "network")),
            "Extension \"x\" is not registered in the core permission registry.");
}

TEST(PermissionRegistry, StringArrayArgs) {
  ExtensionPermissionRegistry registry;
  // Registration takes the arguments as they come: a mixed array, a plain string, even an entry
  // whose permission is not in the list. The faults show up when the value is read.
  registry.register_permissions(
      "x", {"files:read"},
      {{"files:read", kelvo::Json::array({"~/a/**", 3})}, {"fs:watch", "~/a"}});
  auto mixed = registry.string_array_args("x", "files:read");
  // Stops the test here on an unexpected success, since there would be no error to read on the
  // next line.
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().text(), "permissionArgs.files:read entries must be strings");
  EXPECT_EQ(registry.string_array_args("x", "fs:watch").error().text(),
            "permissionArgs.fs:watch must be an array of strings");
  EXPECT_EQ(registry.string_array_args("x", "shell:spawn").error().text(),
            "Extension 'x' has no shell:spawn patterns declared in manifest");
}

TEST(PermissionRegistry, CheckCallReplies) {
  ExtensionPermissionRegistry registry;
  registry.register_permissions("x", {"network"}, {});
  registry.register_permissions("empty", {}, {});
  // "log:info" passes even for an unregistered id, so it needs no permission. "fetch" and
  // "fetchWithSecrets" share a prefix but map to different permissions, so "network" alone does
  // not cover the second. An unrecognised call is refused even for a registered extension, with no
  // `requiredPermission` in the reply.
  const struct {
    std::string id, call;
    std::string reply;
  } cases[] = {
      {"x", "kelvo:api:network:fetch", R"({"allowed":true})"},
      {"never", "kelvo:api:log:info", R"({"allowed":true})"},
      {"never", "kelvo:api:network:fetch",
       R"({"allowed":false,"reason":"Extension \"never\" is not registered in the permission registry.","requiredPermission":"network"})"},
      {"empty", "kelvo:api:network:fetch",
       R"({"allowed":false,"reason":"Extension \"empty\" called \"kelvo:api:network:fetch\" but did not declare permission \"network\" in its manifest.json","requiredPermission":"network"})"},
      {"x", "kelvo:api:network:fetchWithSecrets",
       R"({"allowed":false,"reason":"Extension \"x\" called \"kelvo:api:network:fetchWithSecrets\" but did not declare permission \"network:secrets\" in its manifest.json","requiredPermission":"network:secrets"})"},
      {"kelvo", "kelvo:api:network:fetch",
       R"({"allowed":false,"reason":"Extension \"kelvo\" is not registered in the permission registry.","requiredPermission":"network"})"},
      {"x", "kelvo:api:Invoke",
       R"({"allowed":false,"reason":"Call \"kelvo:api:Invoke\" is not a recognized extension API — refusing by default (fail closed)."})"},
  };
  // Comparing the JSON form also pins which keys are left out, such as `reason` on an allowed
  // call.
  for (const auto& [id, call, reply] : cases)
    EXPECT_EQ(kelvo::Json(registry.check_call(id, call)), kelvo::Json::parse(reply))
        << id << " " << call;

  // About a million characters of an unknown call name. The empty `required_permission` means
  // there is no permission to declare that would let the call through.
  const std::string huge(1 << 20, 'x');
  auto refused = registry.check_call("x", huge);
  EXPECT_FALSE(refused.allowed);
  EXPECT_TRUE(refused.required_permission.empty());
}

}  // namespace
}  // namespace kelvo::extension_permissions
