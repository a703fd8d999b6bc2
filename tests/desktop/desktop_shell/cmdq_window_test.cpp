// Command+Q pressed in the application's windows, through the window layer's
// key hooks and the monitor installed at start-up.

#include <gtest/gtest.h>

#include "kelvo/host/window.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/tray/cmdq_monitor.h"
#include "test_app.h"

namespace kelvo::tray {
namespace {

constexpr host::KeyDown kCmdQ{kKeyCodeQ, kCommandModifier};

// Shows the window before focusing it and hands the same pointer back, so a lookup or a creation
// can be wrapped in one expression.
std::shared_ptr<host::Window> focus(std::shared_ptr<host::Window> window) {
  window->show();
  window->set_focus(true);
  return window;
}

TEST(CmdQInTheWindows, OnlyTheSettingsWindowAndStickyNotesTakeIt) {
  testing::TestApp app;
  auto& windows = app.app().windows();
  int heard_by_pages = 0;
  // Returning false leaves the key unconsumed, so the counter alone tells whether a press got as
  // far as the page's hook.
  auto page_hook = [&heard_by_pages](const host::KeyDown&) {
    ++heard_by_pages;
    return false;
  };

  auto launcher = focus(windows.get("main"));
  auto launcher_page = launcher->on_key_down(page_hook);
  EXPECT_FALSE(launcher->key_down(kCmdQ)) << "the launcher's own key handling gets it";
  EXPECT_EQ(heard_by_pages, 1);

  auto settings = focus(windows.get("settings"));
  auto settings_page = settings->on_key_down(page_hook);
  EXPECT_FALSE(settings->key_down({kKeyCodeQ, 0})) << "Q alone passes on";
  EXPECT_EQ(heard_by_pages, 2);
  // The page hook is still registered here, yet its count stays at 2: the press is consumed and
  // the window hidden before the hook is reached.
  EXPECT_TRUE(settings->key_down(kCmdQ));
  EXPECT_FALSE(settings->is_visible());
  EXPECT_EQ(heard_by_pages, 2) << "a consumed key reaches no page";

  host::WindowConfig config;
  config.label = "sticky-n1";
  // The note is made under a label with the sticky- prefix, and its Command+Q must hide it just as
  // it hid the settings window.
  auto note = focus(*windows.create(config));
  EXPECT_TRUE(note->key_down(kCmdQ));
  EXPECT_FALSE(note->is_visible());
}

}  // namespace
}  // namespace kelvo::tray
