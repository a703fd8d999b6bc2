/*
 * Checks how the set of switched-off applications is read from the settings. The first test gives
 * JSON straight to the parser, and the second goes through a settings store that changes between
 * reads.
 */
#include "kelvo/search_engine/disabled_applications.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "kelvo/host/json_store.h"
#include "temp_directory.h"

namespace kelvo::search_engine {
namespace {

using json = kelvo::Json;

// The string "false" and null leave an application on, and so does having no entry. Settings of
// another shape, such as a list where the object belongs, give an empty set.
TEST(DisabledApplicationsTest, OnlyABooleanFalseSwitchesAnApplicationOff) {
  const std::pair<json, DisabledIds> cases[] = {
      {json::parse(
           R"({"search":{"applicationEnabled":{"a":false,"b":true,"c":"false","d":null}}})"),
       {"a"}},
      {json::parse(R"({"search":{"applicationEnabled":["a"]}})"), {}},
      {json::parse(R"({"general":{}})"), {}},
      {json::parse(R"([1])"), {}},
  };
  for (const auto& [settings, expected] : cases) {
    EXPECT_EQ(parse_disabled_application_ids(settings), expected) << settings;
  }
}

TEST(DisabledApplicationsTest, TheSetFollowsTheSettingsStore) {
  testing::TempDir dir;
  auto store = host::JsonStore::open(dir / "settings.dat");
  DisabledApplications disabled(store);
  EXPECT_TRUE(disabled.read_disabled_application_ids()->empty());
  store->set("settings", json::parse(R"({"search":{"applicationEnabled":{"app_x":false}}})"));
  const auto first = disabled.read_disabled_application_ids();
  EXPECT_EQ(*first, DisabledIds{"app_x"});
  // Compares the returned pointers, not the sets: an unchanged store hands back the same object.
  EXPECT_EQ(disabled.read_disabled_application_ids(), first) << "no change, no new parse";
  store->remove("settings");
  EXPECT_TRUE(disabled.read_disabled_application_ids()->empty());
  EXPECT_TRUE(DisabledApplications(nullptr).read_disabled_application_ids()->empty());
}

}  // namespace
}  // namespace kelvo::search_engine
