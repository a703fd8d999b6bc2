// The readers of the front end's settings: each value, its default, and what
// a value of another type gives.

#include "kelvo/launcher/settings_readers.h"

#include "kelvo/host/json_store.h"
#include "startup_fixture.h"

namespace kelvo::bootstrap::testing {
namespace {

using json = kelvo::Json;
using namespace launcher;

class SettingsReadersTest : public ::testing::Test {
 protected:
  // A fresh store plug-in over a settings file holding `settings`.
  host::StorePlugin& with(const json& settings) {
    // Each call gets a numbered directory of its own, so an earlier plug-in's settings file is not
    // overwritten.
    const fs::path dir = home_.root() / std::to_string(++count_);
    write_file(dir / host::kSettingsStoreFile, json{{host::kSettingsStoreKey, settings}}.dump());
    // Held by pointer, so that growth of the vector does not move a plug-in: tests keep several of
    // the returned references at once.
    plugins_.push_back(std::make_unique<host::StorePlugin>(dir));
    return *plugins_.back();
  }

  ProgramHome home_;
  int count_ = 0;
  std::vector<std::unique_ptr<host::StorePlugin>> plugins_;
};

TEST_F(SettingsReadersTest, UiScaleRoundsToTheNearestStepWithTiesDown) {
  // 1.05 lies halfway between 1.0 and 1.1, and 1.15 between 1.1 and 1.2; both take the lower step.
  // 5 and -3 end at the outer steps 1.2 and 1.0. A string or null is not a number and gives 1.0.
  const std::pair<json, double> cases[] = {
      {1.05, 1.0}, {1.07, 1.1}, {1.15, 1.1},  {1.2, 1.2},
      {5, 1.2},    {-3, 1.0},   {"1.2", 1.0}, {nullptr, 1.0},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(read_ui_scale(with({{"appearance", {{"uiScale", value}}}})), expected) << value;
  }
  // JSON has no form for these two, so the rounding is called directly. Infinity gives 1.0 and not
  // the top step, unlike the large value 5 above.
  EXPECT_EQ(nearest_ui_scale(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(nearest_ui_scale(std::numeric_limits<double>::infinity()), 1.0);
}

TEST_F(SettingsReadersTest, EachReaderGivesItsValueOrItsDefault) {
  auto& none = with(json::object());
  EXPECT_EQ(read_launch_view(none), LaunchView::Default);
  EXPECT_EQ(read_compact_height(none), 96.0);
  EXPECT_FALSE(read_show_dock_icon(none));
  EXPECT_TRUE(read_show_tray_icon(none));
  EXPECT_EQ(read_appearance_theme(none), ThemePreference::System);

  // Each value here differs from its default, so a reader that ignored the file would fail.
  auto& set = with({{"appearance",
                     {{"launchView", "compact"}, {"hideCompactShowMore", true}, {"theme", "dark"}}},
                    {"general", {{"showDockIcon", true}, {"showTrayIcon", false}}}});
  EXPECT_EQ(read_launch_view(set), LaunchView::Compact);
  EXPECT_EQ(read_compact_height(set), 56.0);
  EXPECT_TRUE(read_show_dock_icon(set));
  EXPECT_FALSE(read_show_tray_icon(set));
  EXPECT_EQ(read_appearance_theme(set), ThemePreference::Dark);

  // Nothing is converted: 1 is not true and "yes" is not a boolean. Names are compared with their
  // case, so "Compact" and "Light" are unknown and give the defaults.
  auto& mistyped =
      with({{"appearance",
             {{"launchView", "Compact"}, {"hideCompactShowMore", "yes"}, {"theme", "Light"}}},
            {"general", {{"showDockIcon", 1}, {"showTrayIcon", "no"}}}});
  EXPECT_EQ(read_launch_view(mistyped), LaunchView::Default);
  EXPECT_EQ(read_compact_height(mistyped), 96.0);
  EXPECT_FALSE(read_show_dock_icon(mistyped));
  EXPECT_TRUE(read_show_tray_icon(mistyped));
  EXPECT_EQ(read_appearance_theme(mistyped), ThemePreference::System);
  EXPECT_EQ(read_appearance_theme(with({{"appearance", {{"theme", "light"}}}})),
            ThemePreference::Light);
}

TEST_F(SettingsReadersTest, UnreadableSettingsFileGivesTheDefaults) {
  const fs::path dir = home_.root() / "broken";
  // A file that does not parse must act like an empty one: neither the plug-in nor the readers
  // report an error.
  write_file(dir / host::kSettingsStoreFile, "{not json");
  host::StorePlugin stores(dir);
  EXPECT_EQ(read_ui_scale(stores), 1.0);
  EXPECT_TRUE(read_show_tray_icon(stores));
  EXPECT_EQ(read_launch_view(stores), LaunchView::Default);
}

}  // namespace
}  // namespace kelvo::bootstrap::testing
