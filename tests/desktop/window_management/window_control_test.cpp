// Window control on a private X server with openbox as the window manager:
// windows made by a python3-xlib client, read back with wmctrl, xprop and
// xdotool; focus, close, bounds and full screen as the manager carries them
// out; presets and the launcher's display list on two RandR monitors with a dock's
// strut; and no display.

#include "kelvo/window_management/window_management.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/platform/display_list.h"
#include "kelvo/platform/window_system.h"
#include "private_xvfb.h"
#include "x_window_client.h"

namespace kelvo::window_management {
namespace {

using json = kelvo::Json;
using testing::PrivateXvfb;
using testing::XWindowClient;

// The output of a shell command run against `display`.
std::string output_of(const std::string& display, const std::string& command) {
  std::string out;
  // The assignment reaches only the first command of a pipeline, so the program that talks to the
  // X server has to stand first and filters such as grep or sed after it.
  const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  // The exit status is dropped and a failed start gives an empty string. Callers judge by the text
  // alone, which includes the final newline.
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds within = std::chrono::seconds(5)) {
  // The steady clock keeps the deadline right even if the system's time is changed during the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look after the deadline means the condition is tried at least once, and a change that
  // came during the final sleep still counts.
  return condition();
}

class WindowControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can take a running server
    // and a filled control_ for granted.
    if (xvfb_.display().empty()) GTEST_SKIP() << "no Xvfb";
    // The 1920 pixel wide screen is split into two monitors of 960 before the manager starts, so
    // openbox finds both from the beginning.
    ASSERT_TRUE(xvfb_.set_monitors({"960x600+0+0", "960x600+960+0"}));
    ASSERT_TRUE(xvfb_.start_window_manager()) << "openbox did not start";
    // The control can only be made once the server has a display name, which is why it is an
    // optional filled here. The last argument is this process's own id, whose windows are left out
    // of listings. The null stands for no workspace.
    control_.emplace(platform::make_x11_window_system(xvfb_.display()), nullptr,
                     static_cast<std::int32_t>(::getpid()));
  }
  std::string run(const std::string& command) { return output_of(xvfb_.display(), command); }
  // Waits until the manager has the window and has made it the active one.
  // A manager busy starting may let a request pass unheeded: it is sent again.
  void focus(const std::string& id, std::uint32_t window) {
    // Each try waits up to one second, so a window that never gets the focus costs about five
    // seconds before the failure.
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_TRUE(control_->focus_window(id));
      // xdotool prints the window's id in decimal with a newline, so the number is compared in
      // that form and not as the hexadecimal that xprop and wmctrl use.
      if (eventually(
              [&] { return run("xdotool getactivewindow") == std::to_string(window) + "\n"; },
              std::chrono::seconds(1)))
        return;
    }
    // A fatal failure leaves only this helper; the calling test goes on with its next statement.
    FAIL() << id << " never became the active window";
  }

  // The server is declared before the control because members are destroyed in reverse: the
  // control goes first, while its server is still there.
  PrivateXvfb xvfb_{"1920x600x24"};
  std::optional<WindowControl> control_;
};

TEST_F(WindowControlTest, ListsTheTaskbarWindowsOfOtherProgramsFrontFirst) {
  // Giving one of the client's windows this process's id makes it look like a window of the
  // program itself.
  const auto own = static_cast<int>(::getpid());
  // Four of the nine are to be listed. A utility window, one that asks to skip the taskbar, one of
  // 40 by 40, one with a blank title and one with our own pid each fail a different rule. "Old
  // style" has no pid property, so its process must be found another way.
  XWindowClient client(xvfb_.display(), KELVO_X_CLIENT,
                       {{{"title", "  Editor — naïve  "}, {"class", {"editor", "Editor"}}},
                        {{"title", "Save as"}, {"type", "dialog"}, {"class", {"d", "Dialogs"}}},
                        {{"title", "Palette"}, {"type", "utility"}},
                        {{"title", "Not listed"}, {"states", {"skip_taskbar"}}},
                        {{"title", "Tiny"}, {"width", 40}, {"height", 40}},
                        {{"title", "   "}},
                        {{"legacy_title", "Old style"}, {"pid", nullptr}},
                        {{"title", "Ours"}, {"pid", own}},
                        {{"title_bytes", 200000}, {"class", {"big", "Big"}}}});
  ASSERT_EQ(client.ids().size(), 9U);
  // wmctrl sees every managed window; ours is the listed subset of it.
  ASSERT_TRUE(eventually([&] { return run("wmctrl -l | grep -c 'Old style'") == "1\n"; }));
  // The listing below is taken once, without a retry, so the manager must know these windows
  // before it is read.
  ASSERT_TRUE(eventually([&] { return run("wmctrl -lx | grep -c ' big.Big '") == "1\n"; }));
  const auto windows = control_->list_windows();
  std::vector<std::string> titles;
  // The cut makes the 200000 byte title comparable. "Editor — naïve" is 17 bytes in UTF-8, so 20
  // does not split a character, and its outer spaces are already gone.
  for (const auto& window : windows) titles.push_back(window.title.substr(0, 20));
  // Sorting takes the order out of this check, which is about which windows are listed. Their
  // order is compared on its own at the end of the test.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Editor — naïve", "Old style", "Save as",
                                              std::string(20, 'x')}));
  ASSERT_FALSE(windows.empty());
  // The active window is expected at the front and no other may carry the flag.
  EXPECT_TRUE(windows.front().is_focused);
  for (std::size_t i = 1; i < windows.size(); ++i) EXPECT_FALSE(windows[i].is_focused);
  for (const auto& window : windows) {
    EXPECT_EQ(window.pid, client.pid()) << window.title;  // "Old style" by the server's record
    // The client's ids follow the order of its specs: 0 is the editor and 1 the dialog. Other
    // titles also get index 1 here, but the value is used just for these two.
    const std::uint32_t x_id = client.ids()[window.title == "Editor — naïve" ? 0 : 1];
    if (window.title == "Editor — naïve" || window.title == "Save as") {
      EXPECT_EQ(window.id, format_window_id({client.pid(), x_id}));
      // The name comes from the second string of the class pair, "Editor" and not "editor". A
      // window without a class is called "Unknown".
      EXPECT_EQ(window.app_name, window.title == "Save as" ? "Dialogs" : "Editor");
    }
    if (window.title == "Old style") {
      EXPECT_EQ(window.app_name, "Unknown");
    }
    EXPECT_EQ(window.app_bundle_id, std::nullopt);
    EXPECT_LE(window.title.size(), 4096U);
  }
  // The order is the manager's stacking order, topmost first, as xprop reads it.
  std::stringstream stacking(run("xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'"));
  // The property lists windows from the bottom up, so each id is put in at the front to get the
  // topmost first.
  std::vector<std::string> expected;
  std::string hex;
  while (stacking >> hex) {
    // xprop writes the ids in hexadecimal with 0x, which stoul accepts in base 16. They are
    // rebuilt with the client's pid to compare as whole ids.
    const std::string id =
        format_window_id({client.pid(), static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16))});
    // The manager also stacks the windows that the listing leaves out. Those are dropped, so that
    // only the relative order is compared.
    if (std::any_of(windows.begin(), windows.end(),
                    [&](const AppWindowInfo& w) { return w.id == id; }))
      expected.insert(expected.begin(), id);
  }
  std::vector<std::string> listed;
  for (const auto& window : windows) listed.push_back(window.id);
  EXPECT_EQ(listed, expected);
}

TEST_F(WindowControlTest, FocusBoundsAndFullScreenActOnTheActiveWindow) {
  XWindowClient client(xvfb_.display(), KELVO_X_CLIENT,
                       {{{"title", "First"}}, {{"title", "Second"}}});
  ASSERT_EQ(client.ids().size(), 2U);
  const std::string first = format_window_id({client.pid(), client.ids()[0]});
  // The calls for bounds and full screen take no id and act on whichever window is active, so the
  // right one must have the focus before them.
  focus(first, client.ids()[0]);
  // The manager may pass the focus through no window on its way.
  const auto windows = platform::make_x11_window_system(xvfb_.display());
  EXPECT_TRUE(eventually([&] { return windows->active_window_pid() == client.pid(); }));
  // A stale id takes the process's first listed window.
  ASSERT_TRUE(control_->focus_window(format_window_id({client.pid(), 12345})));

  // The stale id may have moved the focus to either of the two windows. Focusing the first by its
  // exact id makes it certain which one the following bounds act on.
  focus(first, client.ids()[0]);
  ASSERT_TRUE(control_->set_window_bounds({100, 80, 400, 300}));
  ASSERT_TRUE(eventually([&] {
    // Reading the bounds can fail for a moment. The empty default then differs from the wanted
    // frame, and the wait goes on.
    return control_->get_window_bounds().value_or(WindowBounds{}) ==
           WindowBounds{100, 80, 400, 300};
  })) << json(control_->get_window_bounds().value_or(WindowBounds{})).dump();
  // The client area is the frame less the manager's decorations.
  std::stringstream extents(run("xprop -id " + std::to_string(client.ids()[0]) +
                                " _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'"));
  // The property gives the widths in the order left, right, top, bottom, which is the order they
  // are read in.
  int left = 0, right = 0, top = 0, bottom = 0;
  extents >> left >> right >> top >> bottom;
  // The bounds describe the outer frame, while xdotool reports the client area. With borders of 1
  // at the left and right, a title of 20 and a bottom of 5, for example, a frame of 400 by 300
  // would leave 398 by 275.
  EXPECT_NE(run("xdotool getwindowgeometry " + std::to_string(client.ids()[0]))
                .find("Geometry: " + std::to_string(400 - left - right) + "x" +
                      std::to_string(300 - top - bottom)),
            std::string::npos);

  // Only y is given. The other three keep what the call before set, so the frame moves from y 80
  // to 200 without a change of size.
  ASSERT_TRUE(control_->set_window_bounds({std::nullopt, 200.0, std::nullopt, std::nullopt}));
  ASSERT_TRUE(eventually([&] {
    return control_->get_window_bounds().value_or(WindowBounds{}) ==
           WindowBounds{100, 200, 400, 300};
  }));

  ASSERT_TRUE(control_->set_window_fullscreen(true));
  EXPECT_TRUE(eventually([&] {
    // The state is read from the window's own property through xprop, so the check does not rest
    // on what the control reports.
    return run("xprop -id " + std::to_string(client.ids()[0]) + " _NET_WM_STATE")
               .find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  }));
  ASSERT_TRUE(control_->set_window_fullscreen(false));
  EXPECT_TRUE(eventually([&] {
    return run("xprop -id " + std::to_string(client.ids()[0]) + " _NET_WM_STATE")
               .find("_NET_WM_STATE_FULLSCREEN") == std::string::npos;
  }));
}

TEST_F(WindowControlTest, PresetsUseTheWorkAreaAndTheMonitorsReportFullFrames) {
  // The strut's four numbers are left, right, top and bottom: 30 pixels at the top, across both
  // monitors since the dock is 1920 wide.
  XWindowClient dock(xvfb_.display(), KELVO_X_CLIENT,
                     {{{"title", "Panel"},
                       {"type", "dock"},
                       {"x", 0},
                       {"y", 0},
                       {"width", 1920},
                       {"height", 30},
                       {"strut", {0, 0, 30, 0}}}});
  // The placed window belongs to a second client, so its pid differs from the dock's.
  XWindowClient client(xvfb_.display(), KELVO_X_CLIENT,
                       {{{"title", "Placed"}, {"x", 50}, {"y", 100}}});
  ASSERT_EQ(dock.ids().size(), 1U);
  ASSERT_EQ(client.ids().size(), 1U);
  const std::string id = format_window_id({client.pid(), client.ids()[0]});
  focus(id, client.ids()[0]);
  // The heights stay at 600 here, although the dock leaves 570 for the presets below.
  EXPECT_EQ(json(control_->monitor_frames().value()).dump(),
            R"([{"x":0.0,"y":0.0,"width":960.0,"height":600.0},)"
            R"({"x":960.0,"y":0.0,"width":960.0,"height":600.0}])");
  struct Case {
    const char* preset;
    WindowBounds frame;
  };
  // The cases build on one another and cannot be reordered: each preset starts from the frame the
  // one before left. On the second monitor the quarter starts at 960 + 480 = 1440 and 30 + 285 =
  // 315, and going back keeps the same place in the work area, which gives x 480.
  const std::vector<Case> cases = {
      {"left-half", {0, 30, 480, 570}},
      {"next-display", {960, 30, 480, 570}},
      {"bottom-right-quarter", {1440, 315, 480, 285}},
      {"previous-display", {480, 315, 480, 285}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(control_->apply_preset(c.preset)) << c.preset;
    // The manager moves the window after the call has returned. The next preset is computed from
    // the window's frame, so this wait also keeps the steps in order.
    EXPECT_TRUE(eventually([&] {
      return control_->get_window_bounds().value_or(WindowBounds{}) == c.frame;
    })) << c.preset
        << ": " << json(control_->get_window_bounds().value_or(WindowBounds{})).dump();
  }
  EXPECT_EQ(control_->apply_preset("Maximize").error().text(), "Unknown preset ID: Maximize");
}

// The launcher's displays: RandR's monitors at scale 1, turned to stand on the
// primary's bottom-left corner with y upwards, the dock's strut taken off
// the visible frame of the monitor it borders.
TEST_F(WindowControlTest, TheDisplayListStandsOnThePrimaryMonitor) {
  // This dock is only 960 wide and stands on the left monitor alone, so the other monitor's
  // visible frame must stay whole.
  XWindowClient dock(xvfb_.display(), KELVO_X_CLIENT,
                     {{{"title", "Panel"},
                       {"type", "dock"},
                       {"width", 960},
                       {"height", 30},
                       {"x", 0},
                       {"y", 0},
                       {"strut", {0, 0, 30, 0}}}});
  ASSERT_EQ(dock.ids().size(), 1U);
  // The right monitor, made primary, is the lower half of its old place.
  ASSERT_EQ(xvfb_.run("xrandr --delmonitor M1"), 0);
  // Each side is given in pixels and then millimetres, followed by the offset. The star marks the
  // primary monitor and is quoted to keep the shell from expanding it.
  ASSERT_EQ(xvfb_.run("xrandr --setmonitor '*M1' 960/300x300/200+960+300 none"), 0);
  // The first line of the output is the count, so the second holds the first monitor. This makes
  // sure the new primary is in effect before the list is read.
  ASSERT_EQ(run("xrandr --listmonitors | sed -n 2p | awk '{print $2}'"), "*M1\n");
  auto displays =
      platform::make_window_system_display_list(platform::make_x11_window_system(xvfb_.display()));
  using platform::DisplayInfo;
  using platform::DisplayRect;
  const auto listed = displays->displays();
  ASSERT_EQ(listed.size(), 2U);
  // The primary's bottom-left corner is at (960, 600) in X coordinates, where y grows downwards,
  // and it becomes the origin. The primary is expected first although it lies to the right.
  EXPECT_EQ(listed[0].frame, (DisplayRect{0, 0, 960, 300}));
  EXPECT_EQ(listed[0].visible, (DisplayRect{0, 0, 960, 300}));
  EXPECT_TRUE(listed[0].primary);
  // The left monitor also ends at y 600, so its bottom is 0 as well, and its x is 0 - 960.
  EXPECT_EQ(listed[1].frame, (DisplayRect{-960, 0, 960, 600}));
  ASSERT_TRUE(eventually([&] {
    // The list is read anew each time, because the strut may not have taken effect at once. With y
    // upwards, a strip taken off the top shortens the height to 570 and leaves y at 0.
    return displays->displays()[1].visible == DisplayRect{-960, 0, 960, 570};
  })) << "the strut's 30 pixels come off the top of the left monitor";
  EXPECT_FALSE(listed[1].primary);
  for (const auto& display : listed) EXPECT_EQ(display.scale_factor, 1.0);

  struct Case {
    const char* pointer;
    std::optional<DisplayRect> under;
  };
  // The pointer is placed in X coordinates, counted from the top. At x 1200 the primary covers
  // only y 300 to 600, so 400 is on it and 100 is not.
  const std::vector<Case> cases = {
      {"1200 400", DisplayRect{0, 0, 960, 300}},
      {"100 100", DisplayRect{-960, 0, 960, 600}},
      {"1200 100", std::nullopt},  // above the primary, on no monitor
  };
  for (const auto& c : cases) {
    ASSERT_EQ(xvfb_.run(std::string("xdotool mousemove ") + c.pointer), 0);
    const auto under = displays->under_pointer();
    // Comparing optionals lets one check cover both a display with the right frame and no display
    // at all.
    EXPECT_EQ(under ? std::optional(under->frame) : std::nullopt, c.under) << c.pointer;
  }
}

TEST(DisplayListWithoutDisplay, IsTheOneFixedDisplay) {
  // An empty display name gives a window system without a server. The list still holds one primary
  // display to work with, but no pointer position can be known.
  auto displays = platform::make_window_system_display_list(platform::make_x11_window_system(""));
  const auto listed = displays->displays();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].frame, (platform::DisplayRect{0, 0, 1920, 1080}));
  EXPECT_TRUE(listed[0].primary);
  EXPECT_EQ(displays->under_pointer(), std::nullopt);
}

TEST_F(WindowControlTest, CloseAsksTheWindowToGoAndAStaleIdClosesNothing) {
  XWindowClient client(xvfb_.display(), KELVO_X_CLIENT,
                       {{{"title", "Closing"}}, {{"title", "Staying"}}});
  ASSERT_EQ(client.ids().size(), 2U);
  // Both windows must be managed first. Otherwise a count of zero further down could just mean
  // that "Closing" had not appeared yet.
  ASSERT_TRUE(
      eventually([&] { return run("wmctrl -l | grep -c -e Closing -e Staying") == "2\n"; }));
  // The id is well formed and names a live process, but none of its windows. That counts as
  // success, unlike the malformed id at the end, which is refused.
  ASSERT_TRUE(control_->close_window(format_window_id({client.pid(), 4242})));
  ASSERT_TRUE(control_->close_window(format_window_id({client.pid(), client.ids()[0]})));
  // The client does not handle WM_DELETE_WINDOW, so openbox closes its window for it.
  EXPECT_TRUE(eventually([&] { return run("wmctrl -l | grep -c Closing") == "0\n"; }));
  EXPECT_EQ(control_->close_window("macos:1").error().text(), "Invalid macOS window ID: macos:1");
}

TEST(WindowControlWithoutDisplay, RefusesAndListsNothing) {
  WindowControl control(platform::make_x11_window_system(""), nullptr, 1);
  // The listing has no way to refuse: without a display it is empty, while the calls below return
  // an error.
  EXPECT_TRUE(control.list_windows().empty());
  const std::string refused = "Permission denied: " + std::string(kAccessibilityRequired);
  EXPECT_EQ(control.focus_window("macos:1:2").error().message(), refused);
  // A malformed id gets the same message as a good one, so permission is settled before the id is
  // parsed.
  EXPECT_EQ(control.focus_window("bad").error().message(), refused);  // the gate first
  EXPECT_EQ(control.close_window("macos:1:2").error().message(), refused);
  EXPECT_EQ(control.get_window_bounds().error().message(), refused);
  EXPECT_EQ(control.set_window_bounds({1.0, 2.0, 3.0, 4.0}).error().message(), refused);
  EXPECT_EQ(control.set_window_fullscreen(true).error().message(), refused);
  EXPECT_EQ(control.apply_preset("left-half").error().message(), refused);
  // Reading the monitors does not go through the permission check and fails with its own message
  // about the display.
  EXPECT_EQ(control.monitor_frames().error().text(),
            "available_monitors: the X display does not answer");
}

}  // namespace
}  // namespace kelvo::window_management
