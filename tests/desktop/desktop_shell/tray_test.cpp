/*
 * Tests the tray icon with its menu, the rule for showing the Dock icon, and the Command+Q
 * monitor. The application counts as a regular one while the setting asks for it or an application
 * window is on screen, and as an accessory otherwise; showing, focusing, closing or Command+Q can
 * lead to that choice being made again. Backend, Dock, timers and process exit are replaced by
 * recorders, so the tests read the outcome from fields.
 */
#include "kelvo/tray/tray.h"
#include "kelvo/tray/cmdq_monitor.h"

#include <gtest/gtest.h>

#include "inline_executor.h"
#include "kelvo/base/clock.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/dock.h"
#include "kelvo/platform/tray_backend.h"

namespace kelvo::tray {
namespace {

using platform::ActivationPolicy;

class TrayTest : public ::testing::Test {
 protected:
  // Creates the window hidden, so a test decides when it starts to count as being on screen.
  std::shared_ptr<host::Window> window(const std::string& label) {
    host::WindowConfig config;
    config.label = label;
    config.url = label + ".html";
    config.visible = false;
    return *windows.create(config);
  }

  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  host::WindowRegistry windows;
  testing::InlineExecutor main_thread;
  std::shared_ptr<platform::FakeTrayBackend> backend =
      std::make_shared<platform::FakeTrayBackend>();
  std::shared_ptr<platform::InMemoryDock> dock = std::make_shared<platform::InMemoryDock>();
  // The tray reads this through a callback, so changing it takes effect the next time the stored
  // setting is consulted.
  bool stored_show_dock_icon = false;
  std::vector<int> exits;
  std::vector<std::string> emitted;
  // Declared last because its callbacks write to the members above. Quitting records the exit code
  // instead of ending the test process.
  DesktopTray tray{TrayDependencies{backend, dock, windows, timers, main_thread,
                                    [this] { return stored_show_dock_icon; },
                                    [this](int code) { exits.push_back(code); },
                                    [this](std::string_view e) { emitted.emplace_back(e); }}};
};

TEST_F(TrayTest, BuildsTheLocalizedMenuAndTheHiddenIconThatCanBeShown) {
  auto settings = window("settings");
  ASSERT_TRUE(tray.setup(locale::NativeLang::French, false));
  auto item = backend->item("kelvo-tray");
  ASSERT_TRUE(item);
  ASSERT_EQ(item->menu.size(), 3u);
  EXPECT_EQ(item->menu[0].id, "settings");
  EXPECT_EQ(item->menu[0].text, "Réglages");
  EXPECT_EQ(item->menu[1].text, "Rechercher des mises à jour");
  EXPECT_EQ(item->menu[2].id, "quit");
  // A template image of 36 x 36 pixels with four bytes each: 36 * 36 * 4 = 5184.
  EXPECT_EQ(item->icon.width, 36u);
  EXPECT_EQ(item->icon.rgba.size(), 5184u);
  EXPECT_TRUE(item->icon.is_template);
  EXPECT_FALSE(item->visible);
  // The settings window existed before setup, which gives it a title in the chosen language as
  // well.
  EXPECT_EQ(settings->title(), "Réglages Kelvo");
  EXPECT_TRUE(tray.set_tray_icon_visible(true));
  EXPECT_TRUE(backend->item("kelvo-tray")->visible);
  EXPECT_EQ(tray_texts(locale::NativeLang::TraditionalChinese).quit, "結束 Kelvo");
}

TEST_F(TrayTest, FailuresOfTheBackendAreReported) {
  EXPECT_TRUE(tray.set_tray_icon_visible(true)) << "no icon yet: nothing to do";
  // A failing backend makes setup return an error, whereas the call before it succeeded because
  // there was no icon to change.
  backend->fail_with(AppError::platform("no status bar"));
  EXPECT_FALSE(tray.setup(locale::NativeLang::English, true));
}

TEST_F(TrayTest, MenuItemsAnswer) {
  ASSERT_TRUE(tray.setup(locale::NativeLang::English, true));
  EXPECT_TRUE(backend->click_menu_for_testing("kelvo-tray", "check-updates"));
  EXPECT_EQ(emitted, std::vector<std::string>{"check-for-updates"});  // without a settings window
  auto settings = window("settings");
  settings->show();
  EXPECT_TRUE(backend->click_menu_for_testing("kelvo-tray", "settings"));
  EXPECT_TRUE(settings->is_focused());
  EXPECT_TRUE(backend->click_menu_for_testing("kelvo-tray", "quit"));
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(TrayTest, DockIconFollowsTheSettingAndTheWindowsOnScreen) {
  auto settings = window("settings");
  auto onboarding = window("onboarding");
  // The results of this call and the next are held in locals to the end of the test, as the focus
  // and close handling checked below depends on them.
  auto tracking = tray.track_app_window(settings);
  auto closing = tray.handle_settings_close(settings);

  // Both windows are still hidden and the setting is off, so the application becomes an accessory.
  tray.apply_activation_policy(false);
  EXPECT_EQ(dock->policy(), ActivationPolicy::Accessory);

  settings->show();
  settings->set_focus(true);  // its focus event re-applies the stored setting
  EXPECT_EQ(dock->policy(), ActivationPolicy::Regular);
  tray.apply_activation_policy(false);  // "set_dock_icon_visible" false: the window keeps it
  EXPECT_EQ(dock->policy(), ActivationPolicy::Regular);

  // The close request is turned into hiding: the window survives, and with nothing left on screen
  // the Dock icon goes away.
  settings->request_close();
  EXPECT_FALSE(settings->is_destroyed());
  EXPECT_FALSE(settings->is_visible());
  EXPECT_EQ(dock->policy(), ActivationPolicy::Accessory);

  // The onboarding window was never handed to track_app_window, so the policy is applied by hand
  // here. Doing so makes the application regular, activates it once and focuses the window.
  onboarding->show();
  const auto activations = dock->activations();
  tray.apply_activation_policy(false);
  EXPECT_EQ(dock->policy(), ActivationPolicy::Regular);
  EXPECT_TRUE(onboarding->is_focused());
  EXPECT_EQ(dock->activations(), activations + 1);

  onboarding->hide();
  // No window is visible now, so the value true is enough by itself to keep the Dock icon.
  tray.apply_activation_policy(true);
  EXPECT_EQ(dock->policy(), ActivationPolicy::Regular);
  stored_show_dock_icon = false;
  settings->show();
  settings->set_focus(false);
  settings->set_focus(true);  // the stored setting, not the last command's value
  EXPECT_EQ(dock->policy(), ActivationPolicy::Regular);
  // Focus events re-apply the policy even while the window is hidden. With nothing on screen the
  // stored false decides, although the last command said true.
  settings->hide();
  settings->set_focus(false);
  settings->set_focus(true);
  EXPECT_EQ(dock->policy(), ActivationPolicy::Accessory);
}

}  // namespace
}  // namespace kelvo::tray

namespace kelvo::tray {
namespace {

// Adds the key monitor to the tray fixture. Closing a note is recorded by id and also really hides
// its window, so tests can check both.
class CmdQTest : public TrayTest {
 protected:
  CmdQTest() {
    handle = register_cmdq_monitor(monitors, {windows, tray, [] { return false; },
                                              [this](const std::string& id) {
                                                closed.push_back(id);
                                                hide_sticky_window(windows, id);
                                              }});
  }
  std::shared_ptr<host::Window> focused(const std::string& label) {
    auto w = window(label);
    w->show();
    w->set_focus(true);
    return w;
  }
  KeyDownMonitors monitors;
  // Owns the registration: resetting it removes the monitor. Declared after monitors, so it is
  // released first.
  std::shared_ptr<void> handle;
  std::vector<std::string> closed;
};

constexpr KeyDown kQuitKeys{kKeyCodeQ, kCommandModifier};
// Has one more modifier bit than plain Command+Q, and the next test expects it to be taken all the
// same.
constexpr KeyDown kCmdShiftQ{kKeyCodeQ, kCommandModifier | 0x20000};

TEST_F(CmdQTest, HidesAFocusedSettingsWindowAndReappliesTheDockPolicy) {
  auto settings = focused("settings");
  // The setting is off, but the visible settings window keeps the application regular. The key
  // press must hide the window and then choose the policy again, or the Dock icon would remain.
  tray.apply_activation_policy(false);
  EXPECT_EQ(dock->policy(), ActivationPolicy::Regular);
  EXPECT_TRUE(monitors.deliver(kCmdShiftQ));
  EXPECT_FALSE(settings->is_visible());
  EXPECT_EQ(dock->policy(), ActivationPolicy::Accessory);
}

TEST_F(CmdQTest, ClosesAFocusedStickyNoteEvenWithAnIdleSettingsWindow) {
  // Visible but not focused, so the press must pass it over and go to the note.
  window("settings")->show();
  // The id is whatever follows the prefix. Here nothing does, so the close callback gets an empty
  // string, and that still closes the note.
  auto note = focused("sticky-");
  EXPECT_TRUE(monitors.deliver(kQuitKeys));
  EXPECT_EQ(closed, std::vector<std::string>{""});
  EXPECT_FALSE(note->is_visible());
}

TEST_F(CmdQTest, EverythingElsePassesOn) {
  focused("main");
  auto settings = focused("settings");
  // The settings window has the focus, so these fail on the keys alone: Q without the Command bit,
  // then Command with another key.
  for (KeyDown other : {KeyDown{kKeyCodeQ, 0x20000}, KeyDown{13, kCommandModifier}})
    EXPECT_FALSE(monitors.deliver(other));
  settings->set_focus(false);
  EXPECT_FALSE(monitors.deliver(kQuitKeys)) << "only the launcher is focused";
  handle.reset();
  // Focus returns to the window that would take the press, so the removed monitor is what lets it
  // through.
  settings->set_focus(true);
  EXPECT_FALSE(monitors.deliver(kQuitKeys)) << "the monitor is gone";
}

}  // namespace
}  // namespace kelvo::tray
