/*
 * Checks how a placement is read from JSON, normalised, saved, resolved to a window corner and
 * classified back from a dropped one. Bad stored values do not fail the reading; they are clamped
 * or replaced by the default. Resolving and classifying work in points with y downwards and share
 * one worked example, so their numbers can be compared. The store tests go through a real file in
 * a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"
#include "kelvo/launcher_placement/launcher_placement.h"
#include "kelvo/launcher_placement/resolve.h"
#include "temp_directory.h"

namespace kelvo::launcher_placement {
namespace {

using json = kelvo::Json;

// Compared with dump() output, so key order and number form matter as well as the values.
const char kDefault[] =
    R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":0.16},"snapEnabled":true})";

TEST(PlacementReadingTest, StoredValuesReadAsTheRulesSay) {
  struct Case {
    const char* stored;  // "" for no stored value
    const char* expected;
  };
  // Out-of-range numbers are clamped and the rest is kept, as 1.5 becomes 1.0. A missing monitor,
  // an unknown or differently cased name, or a value of the wrong type gives up the whole record,
  // even a valid snapEnabled of false. Unknown keys are ignored, and a missing snapEnabled means
  // true. The array form lists monitor, anchor and optionally snapEnabled, so one element or four
  // is rejected.
  const Case cases[] = {
      {"", kDefault},
      {R"({"monitor":"primary","anchor":{"kind":"centered"}})",
       R"({"monitor":"primary","anchor":{"kind":"centered"},"snapEnabled":true})"},
      {R"({"anchor":{"kind":"centered"},"snapEnabled":false})", kDefault},
      {R"({"monitor":"cursor","anchor":{"kind":"Centered"}})", kDefault},
      {R"({"monitor":"Cursor","anchor":{"kind":"centered"}})", kDefault},
      {R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":1.5}})",
       R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":1.0},"snapEnabled":true})"},
      {R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":-0.2}})",
       R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":0.0},"snapEnabled":true})"},
      {R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":1e308}})",
       R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":1.0},"snapEnabled":true})"},
      {R"({"monitor":"cursor","anchor":{"kind":"freeTravel","x":2,"y":-1}})",
       R"({"monitor":"cursor","anchor":{"kind":"freeTravel","x":1.0,"y":0.0},"snapEnabled":true})"},
      {R"({"monitor":"cursor","anchor":{"kind":"free","x":0.5,"y":7}})",
       R"({"monitor":"cursor","anchor":{"kind":"free","x":0.5,"y":1.0},"snapEnabled":true})"},
      {R"({"monitor":"cursor","anchor":{"kind":"topWeighted"}})", kDefault},
      {R"({"monitor":"cursor","anchor":{"kind":"freeTravel","x":0.5}})", kDefault},
      {R"({"monitor":"cursor","anchor":{"kind":"topWeighted","bias":"0.3"}})", kDefault},
      {R"({"monitor":"cursor","anchor":{"kind":"centered","bias":0.3},"snapEnabled":true,"theme":"x"})",
       R"({"monitor":"cursor","anchor":{"kind":"centered"},"snapEnabled":true})"},
      {R"({"monitor":"cursor","anchor":{"kind":"centered"},"snapEnabled":"no"})", kDefault},
      {R"({"monitor":{"primary":null},"anchor":{"kind":"centered"},"snapEnabled":false})",
       R"({"monitor":"primary","anchor":{"kind":"centered"},"snapEnabled":false})"},
      {R"(["primary",{"kind":"centered"}])",
       R"({"monitor":"primary","anchor":{"kind":"centered"},"snapEnabled":true})"},
      {R"(["cursor",{"kind":"centered"},false])",
       R"({"monitor":"cursor","anchor":{"kind":"centered"},"snapEnabled":false})"},
      {R"(["cursor"])", kDefault},
      {R"(["cursor",{"kind":"centered"},true,1])", kDefault},
      {R"("cursor")", kDefault},
      {R"(null)", kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // parse_placement() takes a null pointer for no stored value, which differs from a pointer to
    // JSON null, the last case; both give the default.
    const json stored = *c.stored ? json::parse(c.stored) : json();
    EXPECT_EQ(json(parse_placement(*c.stored ? &stored : nullptr)).dump(), c.expected);
  }
}

// Built directly because JSON text has no NaN or infinity. One bad coordinate replaces the whole
// anchor, but unlike a rejected record the monitor and snap setting survive.
TEST(PlacementReadingTest, NonFiniteNumbersFallBackToTheDefaultAnchor) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const LauncherAnchor cases[] = {TopWeighted{nan}, Free{0.5, inf}, LegacyFree{-inf, 0.5}};
  for (const auto& anchor : cases) {
    auto placement = normalized({LauncherMonitorChoice::Primary, anchor, false});
    EXPECT_EQ(placement, (LauncherPlacement{LauncherMonitorChoice::Primary, TopWeighted{}, false}));
  }
}

class PlacementStoreTest : public ::testing::Test {
 protected:
  // Reads the file itself, past the open store, so it shows what a save really wrote.
  json stored() {
    std::ifstream in(dir.path() / host::kSettingsStoreFile);
    return json::parse(in).value(kPlacementKey, json());
  }

  kelvo::testing::TempDir dir;
  host::StorePlugin stores{dir.path()};
  PlacementStore store{stores};
};

TEST_F(PlacementStoreTest, SaveNormalisesAndKeepsTheFrontEndsSettings) {
  auto settings = stores.store(host::kSettingsStoreFile);
  ASSERT_TRUE(settings);
  (*settings)->set(host::kSettingsStoreKey, json{{"general", {{"popToRootDelay", "10s"}}}});

  ASSERT_TRUE(store.save({LauncherMonitorChoice::Primary, TopWeighted{3}, false}));
  EXPECT_EQ(stored(), json::parse(R"({"monitor":"primary","anchor":{"kind":"topWeighted","bias":1},
      "snapEnabled":false})"));
  EXPECT_EQ(store.load(),
            (LauncherPlacement{LauncherMonitorChoice::Primary, TopWeighted{1}, false}));
  // The front end's settings sit under another key of the same file, so saving a placement has to
  // leave them as they were.
  EXPECT_EQ((*settings)->get(host::kSettingsStoreKey),
            json({{"general", {{"popToRootDelay", "10s"}}}}));
}

TEST_F(PlacementStoreTest, AFailedWriteKeepsTheValueInTheOpenStore) {
  // Loading first opens the store while the path is still free, before a directory takes its
  // place.
  ASSERT_TRUE(store.load() == LauncherPlacement{});
  // A directory where the file should be makes every write fail.
  std::filesystem::create_directories(dir.path() / host::kSettingsStoreFile / "blocked");
  auto saved = store.save({LauncherMonitorChoice::Cursor, Centered{}, true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("Failed to save settings.dat: ", 0), 0u)
      << saved.error().message();
  // The failed write does not roll back: the new value is still served.
  EXPECT_EQ(store.load(), (LauncherPlacement{LauncherMonitorChoice::Cursor, Centered{}, true}));
}

}  // namespace
}  // namespace kelvo::launcher_placement

namespace kelvo::launcher_placement {
namespace {

// The worked example: 1440 x 900 points, a 25-point menu bar, the Dock hidden,
// a window 750 wide at UI scale 1.
const PlacementRect kDisplay{0, 0, 1440, 900};
// Its bottom is 25 + 875 = 900, so a 480-point window can start no lower than y = 420.
const PlacementRect kWorkArea{0, 25, 1440, 875};
constexpr double kWidth = 750;
constexpr double kHeight = kPlacementHeight;

TEST(ResolveOriginTest, AnchorsOnTheWorkedExample) {
  struct Case {
    const char* name;
    LauncherAnchor anchor;
    PlacementRect display, work_area;
    double width, height;
    PlacementPoint expected;
  };
  const double nan = std::nan("");
  // Anchors are measured on the whole display and then clamped to the work area: centring gives
  // (900 - 480) / 2 = 210, where the work area alone would give 222.5. Free{0.5, 0.5} is half of
  // the 690 x 420 travel, while the legacy form is half of the display, (720, 450), and gets
  // clamped. A window too large for the area, such as x = (1440 - 2000) / 2 = -280, ends at its
  // left or top edge. NaN in x gives the left edge and leaves y alone.
  const Case cases[] = {
      {"default", TopWeighted{kDefaultBias}, kDisplay, kWorkArea, kWidth, kHeight, {345, 144}},
      {"centred", Centered{}, kDisplay, kWorkArea, kWidth, kHeight, {345, 210}},
      {"free middle", Free{0.5, 0.5}, kDisplay, kWorkArea, kWidth, kHeight, {345, 210}},
      {"legacy middle, clamped",
       LegacyFree{0.5, 0.5},
       kDisplay,
       kWorkArea,
       kWidth,
       kHeight,
       {690, 420}},
      {"free corner", Free{1, 1}, kDisplay, kWorkArea, kWidth, kHeight, {690, 420}},
      {"top edge under the menu bar",
       TopWeighted{0},
       kDisplay,
       kWorkArea,
       kWidth,
       kHeight,
       {345, 25}},
      {"wider than the work area", Centered{}, kDisplay, kWorkArea, 2000, kHeight, {0, 210}},
      {"work area shorter than the window",
       Centered{},
       kDisplay,
       {0, 25, 1440, 300},
       kWidth,
       kHeight,
       {345, 25}},
      {"scale 1.2",
       TopWeighted{kDefaultBias},
       kDisplay,
       kWorkArea,
       kWidth,
       kHeight * 1.2,
       {345, 144}},
      {"not a number", Free{nan, 0.5}, kDisplay, kWorkArea, kWidth, kHeight, {0, 210}},
      {"huge width", Centered{}, kDisplay, kWorkArea, 1e308, kHeight, {0, 210}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_origin(c.anchor, c.display, c.work_area, c.width, c.height), c.expected);
  }
}

TEST(ClassifyDropTest, DropsOnTheWorkedExample) {
  struct Case {
    PlacementPoint corner;
    LauncherAnchor expected;
  };
  // The second corner is 0.9 off on both axes and still counts as the default, giving the exact
  // kDefaultBias and not 143.1 / 900. At (345, 300) x is centred, so a bias is enough. (-50, 2000)
  // lies outside the travel and clamps to 0 and 1.
  const Case cases[] = {
      {{345, 144}, TopWeighted{kDefaultBias}},
      {{345.9, 143.1}, TopWeighted{kDefaultBias}},
      {{345, 210}, Centered{}},
      {{345, 300}, TopWeighted{300.0 / 900}},
      {{500, 300}, Free{500.0 / 690, 300.0 / 420}},
      {{-50, 2000}, Free{0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.corner.x << "," << c.corner.y);
    EXPECT_EQ(classify_drop(kDisplay, kWidth, kHeight, kWorkArea, c.corner), c.expected);
  }
}

TEST(ClassifyDropTest, ALegacyAnchorConvertsToTravelFractions) {
  EXPECT_EQ(convert_legacy(LegacyFree{0.5, 0.5}, kDisplay, kWidth, kHeight), (Free{1, 1}));
  // 0.25 * 1440 = 360 and 0.1 * 900 = 90, then divided by the travel of 690 and 420. The case
  // above gives 720 / 690, which is cut to 1.
  EXPECT_EQ(convert_legacy(LegacyFree{0.25, 0.1}, kDisplay, kWidth, kHeight),
            (Free{360.0 / 690, 90.0 / 420}));
}

}  // namespace
}  // namespace kelvo::launcher_placement
