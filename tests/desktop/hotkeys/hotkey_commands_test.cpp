// The hotkey commands through the application on the in-memory
// global-shortcut plug-in: item hotkeys that fire their item, the launcher
// chord that toggles the panel, pausing while a chord is recorded, the
// launcher chord's update (never left without a hotkey), and where the
// desktop owns hotkeys.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvo/host/global_shortcut_plugin.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using host::GlobalHotkey;
using host::ShortcutState;
using json = kelvo::Json;

const GlobalHotkey kAltSpace{platform::kModAlt, "Space"};
const GlobalHotkey kControlShiftK{platform::kModControl | platform::kModShift, "KeyK"};

host::GlobalShortcutPlugin& plugin(TestApp& app) { return *app.app().plugins().global_shortcut; }

std::string detail(const InvokeResult& result) {
  if (result) return "(succeeded)";
  return result.error().value("developerDetail", result.error().dump());
}

json chord(const std::string& modifier, const std::string& key) {
  return {{"modifier", modifier}, {"key", key}};
}

json item(const std::string& object_id, const std::string& modifier, const std::string& key) {
  return {{"objectId", object_id}, {"modifier", modifier}, {"key", key}};
}

bool visible(TestApp& app) { return app.ok("is_visible").get<bool>(); }

TEST(HotkeyCommands, AnItemHotkeyFiresItsItemAndTheLauncherChordToggles) {
  TestApp app;
  auto& page = app.page("main");
  app.ok("register_item_shortcut", item("app.firefox", " Shift+Control ", "K"));
  ASSERT_TRUE(plugin(app).is_registered(kControlShiftK));

  ASSERT_TRUE(plugin(app).trigger_for_testing(kControlShiftK, ShortcutState::Pressed));
  ASSERT_TRUE(plugin(app).trigger_for_testing(kControlShiftK, ShortcutState::Released));
  app.pump();
  auto fired = page.events_named("user-shortcut-fired");
  ASSERT_EQ(fired.size(), 1U);
  EXPECT_EQ(fired[0].payload, "app.firefox");
  EXPECT_FALSE(visible(app));

  ASSERT_TRUE(plugin(app).trigger_for_testing(kAltSpace, ShortcutState::Pressed));
  app.pump();
  EXPECT_TRUE(visible(app));
  ASSERT_TRUE(plugin(app).trigger_for_testing(kAltSpace, ShortcutState::Released));
  app.pump();
  EXPECT_TRUE(visible(app));  // a release does nothing
  ASSERT_TRUE(plugin(app).trigger_for_testing(kAltSpace, ShortcutState::Pressed));
  app.pump();
  EXPECT_FALSE(visible(app));
  EXPECT_EQ(page.events_named("user-shortcut-fired").size(), 1U);

  app.ok("unregister_item_shortcut", chord("Control+Shift", "K"));
  EXPECT_FALSE(plugin(app).is_registered(kControlShiftK));
  app.ok("unregister_item_shortcut", chord("Alt", "F9"));  // never registered
}

TEST(HotkeyCommands, RegistrationRefusals) {
  TestApp app;
  app.ok("register_item_shortcut", item("cmd.one", "Alt", "K"));
  plugin(app).refuse_for_testing({platform::kModSuper, "KeyJ"}, "held by another program");
  struct Case {
    json args;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {item("cmd.two", " Alt ", "Space"),
       "Shortcut error: Shortcut conflicts with launcher toggle"},
      {item("cmd.two", "Alt", "K"), "Shortcut error: Shortcut already in use by another item"},
      {item("cmd.one", "Alt", "K"), "Shortcut error: Shortcut already in use by another item"},
      {item("cmd.two", "Alt", "k"), "Shortcut error: Invalid key: k"},
      {item("cmd.two", "Cmd", "K"), "Shortcut error: Invalid modifier: Cmd"},
      {item("cmd.two", "", ""), "Shortcut error: Empty shortcut: "},
      {item("cmd.two", "Super", "J"),
       "Shortcut error: Failed to register shortcut: held by another program"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail(app.invoke("main", "register_item_shortcut", c.args)), c.detail)
        << c.args.dump();
  EXPECT_EQ(plugin(app).registered().size(), 2U);  // the launcher's and cmd.one's

  app.ok("register_item_shortcut", item("cmd.two", "none", "F5"));
  EXPECT_TRUE(plugin(app).is_registered({0, "F5"}));
}

TEST(HotkeyCommands, PausingUnregistersEverythingAndResumingBringsItBack) {
  TestApp app;
  app.ok("register_item_shortcut", item("cmd.one", "Control+Shift", "K"));
  app.ok("pause_all_shortcuts");
  EXPECT_TRUE(plugin(app).registered().empty());
  EXPECT_FALSE(plugin(app).trigger_for_testing(kAltSpace, ShortcutState::Pressed));
  app.ok("resume_all_shortcuts");
  EXPECT_EQ(plugin(app).registered(), (std::vector<GlobalHotkey>{kAltSpace, kControlShiftK}));

  app.ok("pause_user_shortcuts");
  EXPECT_EQ(plugin(app).registered(), std::vector<GlobalHotkey>{kAltSpace});
  app.ok("resume_user_shortcuts");
  EXPECT_TRUE(plugin(app).is_registered(kControlShiftK));
  // The map kept its entry throughout: the chord is still taken.
  EXPECT_EQ(detail(app.invoke("main", "register_item_shortcut", item("x", "Control+Shift", "K"))),
            "Shortcut error: Shortcut already in use by another item");
}

TEST(HotkeyCommands, TheLauncherChordIsNeverLeftUnregistered) {
  TestApp app;
  const GlobalHotkey control_space{platform::kModControl, "Space"};
  app.ok("initialize_shortcut_from_settings", chord("Ctrl", "Space"));
  EXPECT_EQ(plugin(app).registered(), std::vector<GlobalHotkey>{control_space});

  EXPECT_EQ(detail(app.invoke("main", "update_global_shortcut", chord("Alt", "k"))),
            "Shortcut error: Invalid key: k");
  plugin(app).refuse_for_testing({platform::kModSuper, "Space"}, "taken by the desktop");
  EXPECT_EQ(detail(app.invoke("main", "update_global_shortcut", chord("Super", "Space"))),
            "Shortcut error: Failed to register shortcut: taken by the desktop");
  EXPECT_EQ(plugin(app).registered(), std::vector<GlobalHotkey>{control_space});

  app.ok("register_item_shortcut", item("cmd.one", "Alt", "J"));
  EXPECT_EQ(detail(app.invoke("main", "update_global_shortcut", chord("Alt", "J"))),
            "Shortcut error: Shortcut already in use by another item");

  app.ok("update_global_shortcut", chord("Control", "Space"));  // the same chord again
  app.ok("update_global_shortcut", chord("Alt+Shift", "Space"));
  EXPECT_FALSE(plugin(app).is_registered(control_space));
  ASSERT_TRUE(plugin(app).trigger_for_testing({platform::kModAlt | platform::kModShift, "Space"},
                                              ShortcutState::Pressed));
  app.pump();
  EXPECT_TRUE(visible(app));
  // The new chord is the launcher's now: an item may not take it.
  EXPECT_EQ(detail(app.invoke("main", "register_item_shortcut", item("x", "Shift+Alt", "Space"))),
            "Shortcut error: Shortcut conflicts with launcher toggle");
}

TEST(HotkeyCommands, KeysAndTheSavedChordAreConstants) {
  TestApp app;
  const json keys = app.ok("get_valid_shortcut_keys");
  ASSERT_EQ(keys.size(), 82U);
  EXPECT_EQ(keys.front(), "A");
  EXPECT_EQ(keys.back(), "Insert");
  app.ok("update_global_shortcut", chord("Control", "K"));
  EXPECT_EQ(app.ok("get_persisted_shortcut").dump(), R"({"modifier":"Alt","key":"Space"})");
}

TEST(HotkeyCommands, BackendInfoFollowsTheSession) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       R"({"isWayland":false,"compositor":null,"isOmarchy":false,"omarchyLuaConfig":false})"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
       R"({"isWayland":true,"compositor":"hyprland","isOmarchy":false,"omarchyLuaConfig":false})"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}},
       R"({"isWayland":true,"compositor":"sway","isOmarchy":false,"omarchyLuaConfig":false})"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       R"({"isWayland":true,"compositor":"gnome","isOmarchy":false,"omarchyLuaConfig":false})"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       R"({"isWayland":true,"compositor":"kde","isOmarchy":false,"omarchyLuaConfig":false})"},
  };
  for (const auto& c : cases) {
    TestAppOptions options;
    options.variables = c.variables;
    TestApp app(std::move(options));
    EXPECT_EQ(app.ok("get_shortcut_backend_info").dump(), c.reply);
  }
}

TEST(HotkeyCommands, OmarchyAndItsLuaBindingsAreFoundUnderTheHome) {
  TestAppOptions options;
  options.variables = {{"XDG_SESSION_TYPE", "wayland"}};
  TestApp app(std::move(options));
  const auto home = app.root() / "home";
  std::filesystem::create_directories(home / ".local/share/omarchy");
  std::filesystem::create_directories(home / ".config/hypr");
  EXPECT_EQ(app.ok("get_shortcut_backend_info").dump(),
            R"({"isWayland":true,"compositor":null,"isOmarchy":true,"omarchyLuaConfig":false})");
  std::ofstream(home / ".config/hypr/bindings.lua") << "-- bindings\n";
  EXPECT_EQ(app.ok("get_shortcut_backend_info").dump(),
            R"({"isWayland":true,"compositor":null,"isOmarchy":true,"omarchyLuaConfig":true})");
}

}  // namespace
}  // namespace kelvo::testing
