// The registry's commands on a router of their own: argument decoding and
// reply shapes.

#include <gtest/gtest.h>

#include "command_fixture.h"
#include "kelvo/dynamic_commands/commands.h"
#include "kelvo/extension_lifecycle/commands.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/json_store.h"
#include "temp_directory.h"

namespace kelvo::extension_lifecycle {
namespace {

// Puts both command tables on one router and supplies the states their handlers look up, with
// files in a temporary directory per test. The constructor body can use dir although it is
// declared below it, because members are initialised before the body runs.
class ExtensionCommandsTest : public testing::CommandFixture {
 protected:
  ExtensionCommandsTest() {
    router.add(extension_lifecycle::kExtensionCommands);
    router.add(dynamic_commands::kDynamicCommandCommands);
    auto settings = std::make_shared<ExtensionSettings>();
    settings->store = host::JsonStore::open(dir.path() / "settings.dat");
    state.manage(std::move(settings));
    state.manage(std::make_shared<ExtensionRegistryState>());
    state.manage(std::make_shared<ExtensionDirectories>(dir.path(), dir.path() / "resources"));
    state.manage(std::make_shared<dynamic_commands::DynamicCommandRegistry>());
  }
  testing::TempDir dir;
};

TEST_F(ExtensionCommandsTest, DiscoveryAndLookups) {
  // No discovery has run yet, so even the built-in "notes" is unknown. The same lookup succeeds
  // further down, which shows that lookups answer from what discovery stored.
  auto missing = invoke("get_extension", {{"extensionId", "notes"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ((*missing.body)["developerDetail"], "Not found: Extension not found: notes");

  auto discovered = invoke("discover_extensions");
  ASSERT_TRUE(discovered.ok) << discovered.body->dump();
  // Nothing is installed in the fresh directory, so these 25 records are the built-ins alone.
  ASSERT_EQ(discovered.body->size(), 25u);
  const auto& first = (*discovered.body)[0];
  EXPECT_EQ(first.size(), 7u);
  EXPECT_EQ(first["manifest"]["id"], "agents");
  EXPECT_EQ(first["compatibility"], kelvo::Json::parse(R"({"status":"compatible"})"));

  auto notes = invoke("get_extension", {{"extensionId", "notes"}});
  ASSERT_TRUE(notes.ok);
  EXPECT_EQ((*notes.body)["path"], "builtin://notes");
  EXPECT_EQ((*notes.body)["firstViewComponent"], "DefaultView");

  // Built-ins do not count as installed, so this list stays empty after a discovery that returned
  // 25 records.
  EXPECT_EQ(*invoke("list_installed_extensions").body, kelvo::Json::array());
  EXPECT_EQ(*invoke("get_extensions_dir").body, (dir.path() / "extensions").string());
  EXPECT_EQ(*invoke("check_path_exists", {{"path", dir.path().string()}}).body, true);
  // An empty path is answered with false, not refused as a bad argument.
  EXPECT_EQ(*invoke("check_path_exists", {{"path", ""}}).body, false);
  EXPECT_EQ(*invoke("get_scheduled_tasks").body, kelvo::Json::array());
}

TEST_F(ExtensionCommandsTest, PlatformFilterAndArgumentErrors) {
  // Absent and null platforms mean no restriction, so "a" and "d" pass, while the empty list of
  // "b" matches no platform. "c" passes only where the filter's platform is macOS, so the expected
  // list holds for that platform.
  auto filtered = invoke(
      "filter_compatible_extensions",
      {{"items",
        kelvo::Json::parse(
            R"([{"id":"a"},{"id":"b","platforms":[]},{"id":"c","platforms":["macos"]},{"id":"d","platforms":null}])")}});
  ASSERT_TRUE(filtered.ok);
  EXPECT_EQ(*filtered.body, kelvo::Json::parse(R"(["a","c","d"])"));
  // Each refusal ends with the path to the offending value, down to the member where one is wrong,
  // as in items[0].platforms.
  const std::vector<std::pair<const char*, const char*>> refusals = {
      {"[5]", "invalid type: number, expected an object at items[0]"},
      {R"([{"platforms":[]}])",
       "command filter_compatible_extensions missing required key id at items[0]"},
      {R"([{"id":"a","platforms":"macos"}])",
       "invalid type: string, expected an array at items[0].platforms"},
  };
  // A decoding failure answers with a bare string, unlike the failed lookup above, whose body is
  // an object with a developerDetail member.
  for (const auto& [items, refusal] : refusals)
    EXPECT_EQ(*invoke("filter_compatible_extensions", {{"items", kelvo::Json::parse(items)}}).body,
              kelvo::Json("invalid args `items` for command `filter_compatible_extensions`: " +
                          std::string(refusal)))
        << items;
  EXPECT_FALSE(invoke("filter_compatible_extensions").ok);

  // Extension "x" was never discovered, yet the error is about the missing name: the registrations
  // are read before the extension is judged.
  auto malformed = invoke("replace_dynamic_commands",
                          {{"extensionId", "x"}, {"regs", kelvo::Json::parse(R"([{"id":"a"}])")}});
  EXPECT_FALSE(malformed.ok);
  EXPECT_NE(malformed.body->dump().find("missing field `name`"), std::string::npos)
      << malformed.body->dump();
  // A well-formed object id with no registration behind it answers null, not an error.
  EXPECT_EQ(*invoke("get_dynamic_command_meta", {{"objectId", "cmd_x_dyn_a"}}).body, nullptr);
}

}  // namespace
}  // namespace kelvo::extension_lifecycle
