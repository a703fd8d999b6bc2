// The manager over the desktop backend on the in-memory platform tray: icons,
// menus, images decoded from real PNG files, check states and clicks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "argument_value.h"
#include "extension_lookup.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_tray/backend.h"
#include "kelvo/extension_tray/manager.h"
#include "kelvo/platform/tray_backend.h"
#include "temp_directory.h"

namespace kelvo::extension_tray {
namespace {

namespace fs = std::filesystem;
using json = kelvo::Json;

// Runs the tray manager over the desktop backend, with an in-memory platform tray that records
// icons and menus and can be told to fail or to simulate clicks. An item starts as JSON, is read
// into its typed form the way a command argument would be, and passes through the manager and
// backend to the platform, where the tests inspect the result. Clicks come back the other way as
// events collected by the fixture. A separate backend whose destroy can fail tests removal on the
// manager alone.
StatusBarItem item_of(const json& value) {
  auto read = kelvo::testing::argument_value<StatusBarItem>(value);
  EXPECT_TRUE(read) << read.error();
  return read ? std::move(*read) : StatusBarItem{};
}
using platform::FakeTrayBackend;
using platform::FakeTrayOperation;
using platform::TrayMenuEntryKind;

// Runs a Python script that writes an image of the given size; the extra arguments ask it for a
// damaged or misleading file. It returns nothing because a fatal assertion may only be used in a
// function that returns void.
void write_png(const fs::path& out, int width, int height, const std::string& extra = "") {
  const std::string command = std::string("python3 ") + KELVO_TRAY_PNG_SCRIPT + " '" +
                              out.string() + "' " + std::to_string(width) + " " +
                              std::to_string(height) + " " + extra;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Maps extension ids to folders chosen by the test. An unknown id gives no folder, which is one of
// the ways an image path can fail to resolve.
class MapLookup final : public ExtensionDirLookup {
 public:
  std::map<std::string, fs::path> dirs;
  std::optional<fs::path> base_dir(const std::string& id) const override {
    auto it = dirs.find(id);
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  }
};

// Connects manager, backend and platform and keeps each emitted event. The platform, the lookup
// and the event list are declared before the manager because its backend uses them, so they are
// built first and destroyed after it.
class ExtensionTrayTest : public ::testing::Test {
 protected:
  ExtensionTrayTest()
      : manager(std::make_unique<DesktopTrayBackend>(
            platform, lookup, [this](std::string_view event, const json& payload) {
              emitted.push_back({{"event", event}, {"payload", payload}});
            })) {}

  Expected<void, AppError> submit(json item) {
    // Only a missing extension id is filled in; an empty one given on purpose stays empty, so the
    // check for it can be tested.
    if (!item.contains("extensionId")) item["extensionId"] = "weather";
    return manager.register_or_update(item_of(item));
  }
  // Platform ids join the extension id and the item id with a colon. A missing icon is reported
  // and an empty item returned, so the test can go on.
  platform::TrayItem icon(const std::string& id = "weather:main") {
    auto found = platform->item(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(platform::TrayItem{});
  }

  std::shared_ptr<FakeTrayBackend> platform = std::make_shared<FakeTrayBackend>();
  std::shared_ptr<MapLookup> lookup = std::make_shared<MapLookup>();
  std::vector<json> emitted;
  ExtensionTrayManager manager;
  testing::TempDir dir;
};

// One of each kind of row: a plain row with a glyph, a separator, and a submenu that holds a check
// row and a disabled row. The failure cases rely on this, as each of their menu-building steps
// must be reached.
const json kUnitsMenu = {
    {"id", "main"},
    {"icon", "☀"},
    {"title", "22°"},
    {"text", "Weather"},
    {"submenu", json::array({{{"id", "refresh"}, {"text", "Refresh"}, {"icon", "↻"}},
                             {{"id", ""}, {"separator", true}},
                             {{"id", "units"},
                              {"text", "Units"},
                              {"checked", true},  // ignored on a submenu row
                              {"submenu", json::array({{{"id", "celsius"}, {"checked", false}},
                                                       {{"id", "off"}, {"enabled", false}}})}}})}};

TEST_F(ExtensionTrayTest, BuildsIconAndMenuTree) {
  ASSERT_TRUE(submit(kUnitsMenu));
  auto built = icon();
  EXPECT_EQ(built.title, "☀ 22°");  // no image: the glyph stands in
  EXPECT_EQ(built.tooltip, "Weather");
  ASSERT_EQ(built.menu.size(), 3u);
  // A row's id is its full path, so rows in different menus can share a last part without
  // clashing.
  EXPECT_EQ(built.menu[0].id, "weather:main:refresh");
  // A row has no image here either, so its glyph is put in front of its text.
  EXPECT_EQ(built.menu[0].text, "↻ Refresh");
  EXPECT_EQ(built.menu[1].kind, TrayMenuEntryKind::Separator);
  // The row also declares a check state, but having children decides its kind.
  EXPECT_EQ(built.menu[2].kind, TrayMenuEntryKind::Submenu);
  ASSERT_EQ(built.menu[2].children.size(), 2u);
  EXPECT_EQ(built.menu[2].children[0].id, "weather:main:units:celsius");
  // Declaring a check state makes this a check row, even though the state is false.
  EXPECT_EQ(built.menu[2].children[0].kind, TrayMenuEntryKind::Check);
  EXPECT_FALSE(built.menu[2].children[1].enabled);
}

TEST_F(ExtensionTrayTest, RegistrationAndRemoval) {
  // This call goes around the helper, which would have filled in the extension id.
  EXPECT_EQ(manager.register_or_update(item_of(json({{"id", "a"}, {"icon", "x"}}))).error().text(),
            "Status-bar item is missing its extension id");
  EXPECT_EQ(submit({{"id", "a"}, {"extensionId", ""}, {"separator", true}}).error().text(),
            "Status-bar item is missing its extension id");

  ASSERT_TRUE(submit({{"id", "main"}, {"icon", "1"}}));
  // The second submit under the same id updates the icon in place.
  ASSERT_TRUE(submit({{"id", "main"}, {"icon", "2"}}));
  EXPECT_EQ(icon().title, "2");
  // The same item id under another extension is a separate icon, "other:main".
  ASSERT_TRUE(submit({{"id", "main"}, {"icon", "☀"}, {"extensionId", "other"}}));
  ASSERT_TRUE(submit({{"id", "second"}, {"icon", "☀"}}));

  // A colon in an id passes validation but cannot become a tray id.
  auto colon = submit({{"id", "a:b"}, {"icon", "☀"}});
  // The colon separates the parts of a path, so "a:b" could not be told apart from "b" below "a".
  EXPECT_EQ(colon.error().text(), "Tray path segment 'a:b' contains the path separator ':'");
  auto colon_row =
      submit({{"id", "c"}, {"icon", "☀"}, {"submenu", json::array({{{"id", "r:1"}}})}});
  // The rule holds for menu rows as well, and the message names the offending part.
  EXPECT_EQ(colon_row.error().text(), "Tray path segment 'r:1' contains the path separator ':'");
  // The bad row was found before anything was left on the platform, so there is no half-built
  // icon.
  EXPECT_FALSE(platform->contains("weather:c"));
  EXPECT_TRUE(manager.unregister("weather", "c"));  // never registered: nothing to do

  auto removed = manager.remove_all_for_extension("weather");
  ASSERT_TRUE(removed);
  // The two items are "main" and "second". The ones refused for their colons were never recorded,
  // and the other extension's item is not counted.
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_FALSE(platform->contains("weather:main"));
  EXPECT_TRUE(platform->contains("other:main"));
  EXPECT_TRUE(manager.remove_all_for_extension("weather")->empty());
  EXPECT_TRUE(manager.unregister("other", "main"));
  EXPECT_FALSE(platform->contains("other:main"));
}

TEST_F(ExtensionTrayTest, PlatformFailuresAndLoss) {
  // Each case makes one building step fail, and the message has to name that step.
  const struct {
    FakeTrayOperation operation;
    json item;
    std::string message;
  } cases[] = {
      {FakeTrayOperation::BuildSeparator, kUnitsMenu, "Failed to build separator: boom"},
      {FakeTrayOperation::BuildCheck, kUnitsMenu, "Failed to build check item: boom"},
      {FakeTrayOperation::BuildPlain, kUnitsMenu, "Failed to build menu item: boom"},
      {FakeTrayOperation::BuildSubmenu, kUnitsMenu, "Failed to build submenu: boom"},
      {FakeTrayOperation::BuildMenu, kUnitsMenu, "Failed to build tray menu: boom"},
  };
  for (const auto& c : cases) {
    platform->fail_operation(c.operation, "boom");
    auto result = submit(c.item);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), "platform_failure");
    EXPECT_EQ(result.error().text(), c.message);
    // A first registration that fails leaves no icon, so the next case starts from an empty tray
    // again.
    EXPECT_FALSE(platform->contains("weather:main"));
    platform->fail_operation(c.operation, std::nullopt);
  }
  // This makes the creation of the icon itself fail, after the menu has been built.
  platform->fail_with(AppError::platform("no tray"));
  EXPECT_EQ(submit(kUnitsMenu).error().text(), "Failed to build tray icon: no tray");
  platform->fail_with(std::nullopt);

  ASSERT_TRUE(submit(kUnitsMenu));
  platform->fail_operation(FakeTrayOperation::SetTooltip, "tip");
  // The item exists by now, so this is an update, and an error while changing the tooltip reaches
  // the caller as well.
  EXPECT_EQ(submit({{"id", "main"}, {"icon", "☀"}, {"title", "x"}}).error().text(),
            "Failed to set tray tooltip: tip");
  platform->fail_operation(FakeTrayOperation::SetTooltip, std::nullopt);

  platform->remove("weather:main");  // the platform lost the icon
  // The manager still counts the item as registered and therefore tries an update, which finds no
  // icon on the platform.
  auto lost = submit(kUnitsMenu);
  EXPECT_EQ(lost.error().kind(), "not_found");
  EXPECT_EQ(lost.error().text(), "Tray 'weather:main' is not registered");
  // Unregistering succeeds although the icon is already gone. It clears the manager's record, so
  // the next submit creates the icon afresh.
  ASSERT_TRUE(manager.unregister("weather", "main"));
  ASSERT_TRUE(submit(kUnitsMenu));
  EXPECT_TRUE(platform->contains("weather:main"));
}

TEST_F(ExtensionTrayTest, ClicksReportPathsAndCheckStates) {
  ASSERT_TRUE(submit(kUnitsMenu));
  // An empty submenu counts as no menu, so a click on this icon is reported instead of opening
  // something.
  ASSERT_TRUE(submit({{"id", "bare"}, {"icon", "☀"}, {"submenu", json::array()}}));

  EXPECT_TRUE(platform->click_icon_for_testing("weather:main"));  // opens the menu
  EXPECT_TRUE(emitted.empty());
  EXPECT_FALSE(platform->click_icon_for_testing("weather:bare"));
  // Releasing the right button adds no event; the one recorded event comes from the click before
  // it.
  platform->click_icon_for_testing(
      "weather:bare", {platform::TrayIconEventKind::Click, platform::TrayMouseButton::Right,
                       platform::TrayButtonState::Up});
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0],
            json({{"event", "kelvo:tray-item-click"},
                  {"payload", {{"extensionId", "weather"}, {"event", {{"itemPath", {"bare"}}}}}}}));

  const auto celsius = "weather:main:units:celsius";
  ASSERT_TRUE(platform->click_menu_for_testing("weather:main", celsius));
  // The row starts unchecked, so the first click reports true and the second false.
  ASSERT_TRUE(platform->click_menu_for_testing("weather:main", celsius));
  ASSERT_TRUE(platform->click_menu_for_testing("weather:main", "weather:main:refresh"));
  // A disabled row cannot be clicked and sends nothing.
  EXPECT_FALSE(platform->click_menu_for_testing("weather:main", "weather:main:units:off"));
  // One icon click and three menu clicks make four events; the indexes below count on that.
  ASSERT_EQ(emitted.size(), 4u);
  EXPECT_EQ(emitted[1]["payload"]["event"],
            json({{"itemPath", {"main", "units", "celsius"}}, {"checked", true}}));
  EXPECT_EQ(emitted[2]["payload"]["event"]["checked"], false);
  // A plain row has no check state, so the key is absent and not false.
  EXPECT_FALSE(emitted[3]["payload"]["event"].contains("checked"));

  // Title or tooltip only: the toggled state stays and nothing is rebuilt.
  ASSERT_TRUE(platform->click_menu_for_testing("weather:main", celsius));  // now true
  // The number of menus built so far is the mark against which the next two updates are measured.
  const auto menus = platform->menus_built();
  auto retitled = kUnitsMenu;
  retitled["title"] = "23°";
  retitled["text"] = "Warmer";
  ASSERT_TRUE(submit(retitled));
  EXPECT_EQ(platform->menus_built(), menus);
  EXPECT_EQ(icon().title, "☀ 23°");
  EXPECT_EQ(icon().tooltip, "Warmer");
  ASSERT_TRUE(platform->click_menu_for_testing("weather:main", celsius));
  // The row was checked before the update, so a click turns it off. A rebuilt menu would have
  // started from false and reported true.
  EXPECT_EQ(emitted.back()["payload"]["event"]["checked"], false);

  // Anything else rebuilds the menu and resets the declared state.
  auto relabelled = retitled;
  relabelled["submenu"][0]["text"] = "Reload";
  ASSERT_TRUE(submit(relabelled));
  // A changed row label cannot be applied to the existing menu, so exactly one new menu is built.
  EXPECT_EQ(platform->menus_built(), menus + 1);
  ASSERT_TRUE(platform->click_menu_for_testing("weather:main", celsius));
  // The new menu starts from the declared false, so the first click reports true.
  EXPECT_EQ(emitted.back()["payload"]["event"]["checked"], true);

  // Removing the menu makes a left click report the icon itself.
  ASSERT_TRUE(submit({{"id", "main"}, {"icon", "☀"}}));
  EXPECT_FALSE(platform->click_icon_for_testing("weather:main"));
  EXPECT_EQ(emitted.back()["payload"]["event"]["itemPath"], json({"main"}));
}

TEST_F(ExtensionTrayTest, ImagesFromFilesAndDataUris) {
  const auto ext = dir.path() / "ext";
  fs::create_directories(ext / "dist" / "icons");
  fs::create_directories(ext / "icons");
  // The three images differ in size, so the width alone tells which file was loaded.
  write_png(ext / "dist" / "icons" / "a.png", 3, 2);
  write_png(ext / "icons" / "a.png", 5, 5);
  write_png(ext / "icons" / "only-root.png", 4, 1);
  lookup->dirs["weather"] = ext;

  ASSERT_TRUE(submit({{"id", "main"},
                      {"icon", "☀"},
                      {"title", "t"},
                      {"iconPath", "kelvo-extension://weather/icons/a.png"}}));
  auto built = icon();
  EXPECT_EQ(built.icon.width, 3u);  // the dist/ copy wins
  EXPECT_EQ(built.icon.height, 2u);
  // Four bytes for each pixel: 3 * 2 * 4 = 24.
  ASSERT_EQ(built.icon.rgba.size(), 3u * 2u * 4u);
  EXPECT_EQ(built.icon.rgba[0], 255);
  EXPECT_EQ(built.icon.rgba[1], 0);
  EXPECT_EQ(built.title, "t");  // the image loaded: no glyph

  ASSERT_TRUE(submit({{"id", "root"},
                      {"icon", "☀"},
                      {"iconPath", "kelvo-extension://weather/icons/only-root.png"}}));
  // There is no such file under dist/, so the copy in the extension's own folder is used.
  EXPECT_EQ(icon("weather:root").icon.width, 4u);

  // The bytes of the 5x5 image are passed inline, so no path has to be resolved.
  const auto data = "data:image/png;base64," + base64_encode(read_file(ext / "icons" / "a.png"));
  ASSERT_TRUE(submit({{"id", "data"}, {"iconPath", data}}));
  EXPECT_EQ(icon("weather:data").icon.width, 5u);

  // A plain absolute path works too, here one inside the extension's folder.
  ASSERT_TRUE(
      submit({{"id", "abs"}, {"icon", "☀"}, {"iconPath", (ext / "icons" / "a.png").string()}}));
  EXPECT_EQ(icon("weather:abs").icon.width, 5u);

  // A title-only update decodes nothing.
  const auto decoded = platform->images_decoded();
  ASSERT_TRUE(submit({{"id", "abs"},
                      {"icon", "☀"},
                      {"title", "x"},
                      {"iconPath", (ext / "icons" / "a.png").string()}}));
  // The decode counter has not moved, so the image from the first submit was kept along with its
  // size.
  EXPECT_EQ(platform->images_decoded(), decoded);
  EXPECT_EQ(icon("weather:abs").title, "x");
  EXPECT_EQ(icon("weather:abs").icon.width, 5u);
}

TEST_F(ExtensionTrayTest, UnusableImagesLeaveTheGlyph) {
  const auto ext = dir.path() / "ext";
  fs::create_directories(ext);
  // Both this file and the next hold a one-pixel image but claim a long side in the header, one in
  // width and one in height.
  write_png(ext / "huge.png", 1, 1, "--claim 5000x4");
  write_png(ext / "tall.png", 1, 1, "--claim 4x4097");
  write_png(ext / "cut.png", 2, 2, "--truncate");
  // The header claims 3x3 while the data covers only 2x2, so the size cannot be taken from the
  // header alone.
  write_png(ext / "lying.png", 2, 2, "--claim 3x3");
  { std::ofstream(ext / "junk.png") << "\x89PNG\r\n\x1a\nnot really"; }
  write_png(dir.path() / "outside.png", 2, 2);
  // The link lies inside the extension's folder but leads out of it. Its target is a valid image,
  // so a refusal must come from where it is and not from what it holds.
  fs::create_symlink(dir.path() / "outside.png", ext / "link.png");
  lookup->dirs["weather"] = ext;

  // The list mixes missing, damaged and misdeclared files with a device that never ends, a
  // directory, paths that leave the extension's folder, an unknown extension and a path with no
  // base. The climbing path to outside.png names a file that exists.
  const std::string paths[] = {
      (ext / "missing.png").string(),
      (ext / "huge.png").string(),
      (ext / "tall.png").string(),
      (ext / "cut.png").string(),
      (ext / "lying.png").string(),
      (ext / "junk.png").string(),
      "/dev/zero",
      ext.string(),
      "kelvo-extension://weather/link.png",
      "kelvo-extension://weather/../outside.png",
      "kelvo-extension://x/../../etc/passwd",
      "kelvo-extension://unknown/a.png",
      "relative.png",
      "data:image/png;base64,iVBORw0KGgoAAAAA",
  };
  for (const auto& path : paths) {
    // An image that cannot be used is not an error: the item is accepted each time. All rounds use
    // the same id, so after the first one these are updates.
    ASSERT_TRUE(submit({{"id", "main"}, {"icon", "☀"}, {"title", "t"}, {"iconPath", path}}))
        << path;
    auto built = icon();
    EXPECT_TRUE(built.icon.rgba.empty()) << path;
    // The glyph comes back in front of the title because no image was loaded.
    EXPECT_EQ(built.title, "☀ t") << path;
  }
}

// Stands in for a platform whose destroy fails for chosen items.
class FlakyBackend final : public TrayBackend {
 public:
  // Item ids whose destroy is to fail.
  std::set<std::string> failing;
  std::vector<std::string> destroyed;
  Expected<void, AppError> create(const ItemKey&, const StatusBarItem&) override { return {}; }
  Expected<void, AppError> update(const ItemKey&, const StatusBarItem&) override { return {}; }
  Expected<void, AppError> destroy(const ItemKey& key) override {
    // Recorded before the failure check, so the list shows each attempt and not just the
    // successful ones.
    destroyed.push_back(key.second);
    if (failing.contains(key.second)) return Unexpected(AppError::platform("cannot " + key.second));
    return {};
  }
};

TEST(RemoveAllTest, GoesOnPastAFailingDestroyAndReportsTheFirst) {
  auto backend = std::make_unique<FlakyBackend>();
  // The plain pointer is taken before ownership moves into the manager, which keeps the backend
  // alive for the rest of the test.
  auto* flaky = backend.get();
  flaky->failing = {"b", "c"};
  ExtensionTrayManager manager(std::move(backend));
  for (const char* id : {"a", "b", "c", "d"})
    ASSERT_TRUE(manager.register_or_update(
        item_of(json({{"id", id}, {"icon", "☀"}, {"extensionId", "weather"}}))));
  auto removed = manager.remove_all_for_extension("weather");
  ASSERT_FALSE(removed);
  // Both "b" and "c" fail, but only the first failure is returned.
  EXPECT_EQ(removed.error().text(), "cannot b");
  // All four were attempted, so an early failure does not strand the items after it.
  EXPECT_EQ(flaky->destroyed, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The manager has forgotten the items whose destroy failed as well; a second call has nothing
  // left to try.
  EXPECT_TRUE(manager.remove_all_for_extension("weather")->empty());
}

}  // namespace
}  // namespace kelvo::extension_tray
