// The permission-argument rules in their order, and the watch pattern rule.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/permission_args.h"

namespace kelvo::extension_permissions {
namespace {

// Runs the argument rules over a whole manifest and folds the result into one string, "ok" or the
// text of the error, so a table can pair each input with its exact answer. The first test goes
// through this helper and covers which rule answers when. The second calls the single pattern rule
// directly and passes the home directory itself.
std::string outcome(const kelvo::Json& manifest) {
  std::optional<std::vector<std::string>> permissions;
  // A manifest without the key leaves the optional empty, which is not the same input as an empty
  // list. The `contains` test is also needed because reading a missing key of a const object is
  // not allowed.
  if (manifest.contains("permissions"))
    permissions = manifest["permissions"].get<std::vector<std::string>>();
  // A missing key becomes a null pointer, but a key holding JSON null becomes a pointer to that
  // null. The `"network:lan":null` row rests on the same distinction one level down, where a null
  // entry is an error and a missing one is fine.
  const kelvo::Json* args =
      manifest.contains("permissionArgs") ? &manifest["permissionArgs"] : nullptr;
  auto result = validate_permission_args(permissions, args);
  return result ? "ok" : result.error().text();
}

TEST(PermissionArgs, RulesInOrder) {
  // `validate_permission_args` takes no home directory, so "~" and $HOME depend on the
  // environment. The setting lasts for the rest of the process.
  setenv("HOME", "/home/u", 1);
  const struct {
    const char* manifest;
    const char* expected;
  } cases[] = {
      {R"({})", "ok"},
      {R"({"permissions":["fs:watch"]})",
       "manifest declares permission 'fs:watch' but no permissionArgs.fs:watch entry"},
      {R"({"permissions":["fs:watch"],"permissionArgs":{"fs:watch":[]}})", "ok"},
      {R"({"permissionArgs":{"files:read":["~/Documents/**"]}})",
       "manifest declares permissionArgs.files:read but does not declare 'files:read' in "
       "permissions"},
      {R"({"permissions":["fs:watch"],"permissionArgs":{"fs:watch":"~/Notes/**"}})",
       "permissionArgs.fs:watch must be an array of glob strings"},
      {R"({"permissions":["fs:watch"],"permissionArgs":{"fs:watch":["~/Notes/**",3]}})",
       "permissionArgs.fs:watch entries must be strings"},
      {R"({"permissions":["fs:watch"],"permissionArgs":{"fs:watch":["/etc/**",3]}})",
       "fs:watch pattern '/etc/**' must resolve under $HOME or /tmp"},
      {R"({"permissions":["files:read"],"permissionArgs":{"files:read":["~/a/[x"]}})",
       "files:read pattern '~/a/[x' is not a valid glob: unclosed character class"},
      {R"({"permissions":["shell:open-url"]})", "ok"},
      {R"({"permissions":["shell:open-url"],"permissionArgs":{"shell:open-url":"zoommtg"}})",
       "permissionArgs.shell:open-url must be an array of scheme strings"},
      {R"({"permissions":["shell:open-url"],"permissionArgs":{"shell:open-url":["javascript"]}})",
       "shell:open-url scheme 'javascript' cannot be declared"},
      {R"({"permissions":["network:secrets"],"permissionArgs":{"network:secrets":[]}})",
       "network:secrets requires network and matching permissionArgs.network:secrets "
       "declarations"},
      {R"({"permissions":["network","network:secrets"],"permissionArgs":{"network:secrets":[]}})",
       "Invalid secret reference declaration"},
      {R"({"permissions":["network","network:secrets"],"permissionArgs":{"network:secrets":[)"
       R"({"name":"k","sources":[{"type":"jsonFile","path":"~/.k.json","pointer":""}],)"
       R"("hosts":["api.example"],"header":"X-Key","template":"{secret}"}]}})",
       "ok"},
      {R"({"permissions":["network","network:secrets"],"permissionArgs":{"network:secrets":[)"
       R"({"name":"k","sources":[{"type":"jsonFile","path":"/etc/k.json","pointer":""}],)"
       R"("hosts":["api.example"],"header":"X-Key","template":"{secret}"}]}})",
       "Secret source is denied"},
      {R"({"permissions":["network:lan"]})",
       "network:lan requires the network permission to be declared"},
      {R"({"permissions":["network:lan","network"]})", "ok"},
      {R"({"permissions":["network:lan","network"],"permissionArgs":{"network:lan":[]}})", "ok"},
      {R"({"permissions":["network:lan","network"],"permissionArgs":{"network:lan":["nas.local:5000"]}})",
       "ok"},
      {R"({"permissions":["network:lan","network"],"permissionArgs":{"network:lan":["localhost:80"]}})",
       "permissionArgs.network:lan host is invalid"},
      {R"({"permissions":["network:lan","network"],"permissionArgs":{"network:lan":null}})",
       "permissionArgs.network:lan must be an array"},
      {R"({"permissionArgs":{"clipboard:read":1}})", "ok"},
      // Several broken: the earliest rule answers.
      {R"({"permissions":["network:lan","files:read"],"permissionArgs":{"shell:open-url":[]}})",
       "manifest declares permission 'files:read' but no permissionArgs.files:read entry"},
  };
  for (const auto& [manifest, expected] : cases)
    EXPECT_EQ(outcome(kelvo::Json::parse(manifest)), expected) << manifest;
}

TEST(PermissionArgs, WatchPatterns) {
  // Passed in explicitly, so these rows do not depend on the HOME variable set by the other test.
  const std::filesystem::path home = "/home/u";
  // "Under" goes by whole path components: "/tmp2" and "/home/user2" start with the right letters
  // but lie elsewhere. "~" stands for the home directory only by itself or before a slash, so
  // "~user/x" is refused. ".." is refused even where the path would stay inside, as "~/a/../b"
  // would. The last row has eleven groups of two, which multiply to 2048 alternatives.
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"~/Notes/**", "ok"},
      {"~", "ok"},
      {"/home/u/*.md", "ok"},
      {"/tmp/x/*", "ok"},
      {"/tmp", "ok"},
      {"/tmp2/**", "fs:watch pattern '/tmp2/**' must resolve under $HOME or /tmp"},
      {"/private/tmp/**", "fs:watch pattern '/private/tmp/**' must resolve under $HOME or /tmp"},
      {"/**", "fs:watch pattern '/**' must resolve under $HOME or /tmp"},
      {"notes/**", "fs:watch pattern 'notes/**' must resolve under $HOME or /tmp"},
      {"~user/x", "fs:watch pattern '~user/x' must resolve under $HOME or /tmp"},
      {"/home/user2/x", "fs:watch pattern '/home/user2/x' must resolve under $HOME or /tmp"},
      {"~/a/../b", "fs:watch pattern must not contain '..': '~/a/../b'"},
      {"", "fs:watch pattern must not be empty"},
      {"~/{a,b", "fs:watch pattern '~/{a,b' is not a valid glob: unclosed alternate group"},
      {"~/a\\", "fs:watch pattern '~/a\\' is not a valid glob: dangling '\\'"},
      {"~/{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}{q,r}{s,t}{u,v}",
       "fs:watch pattern '~/{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}{q,r}{s,t}{u,v}' is not a "
       "valid glob: too many alternatives"},
  };
  for (const auto& [pattern, expected] : cases) {
    auto result = validate_manifest_pattern(pattern, home);
    // The error quotes the pattern as it was written, with "~" not expanded, so the author of a
    // manifest can find it.
    EXPECT_EQ(result ? "ok" : result.error().text(), expected) << pattern;
  }
}

}  // namespace
}  // namespace kelvo::extension_permissions
