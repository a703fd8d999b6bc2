// Window icons on a private X server: windows of a python3-xlib client whose
// WM_CLASS, process or own _NET_WM_ICON lead to an icon, read against
// desktop entries and a hicolor theme in a temporary XDG_DATA_DIRS, and icon
// properties that are malformed or too large to read. The client lists its
// windows on the root itself: a window manager (openbox) gives windows
// without an icon one of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kelvo/applications/applications.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/window_system.h"
#include "kelvo/platform/workspace.h"
#include "kelvo/thumbnail/image.h"
#include "kelvo/window_management/window_management.h"
#include "private_xvfb.h"
#include "temp_directory.h"
#include "x_window_client.h"

namespace kelvo::window_management {
namespace {

namespace fs = std::filesystem;
using json = kelvo::Json;
using kelvo::testing::PrivateXvfb;
using kelvo::testing::TempDir;
using kelvo::testing::XWindowClient;

// What follows this prefix in a URL is the name of a file in the icon cache, which is how the
// tests get from a URL to the image.
constexpr std::string_view kUrlPrefix = "kelvo-icon://localhost/";

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// when this returns. Missing directories are made first because the stream would not make them.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every pixel is opaque and has the same red value, which serves as the mark that tells one test
// icon from another.
std::string png(std::uint32_t side, std::uint8_t red) {
  thumbnail::Image image{side, side, {}};
  for (std::uint32_t i = 0; i < side * side; ++i)
    image.rgba.insert(image.rgba.end(), {red, 0, 0, 255});
  return *thumbnail::encode_png(image);
}

// The cache key the applications give an entry's icon.
std::string entry_icon_url(const fs::path& entry) {
  // For example, /tmp/t/share/applications/a.desktop becomes _tmp_t_share_applications_a.png. The
  // whole path goes into the key, so entries with the same file name in different directories stay
  // apart.
  std::string key = entry.string();
  std::replace(key.begin(), key.end(), '/', '_');
  // The path has to end in ".desktop": the last eight characters are cut off without a look at
  // what they are.
  key.resize(key.size() - std::string_view(".desktop").size());
  return std::string(kUrlPrefix) + key + ".png";
}

// The pixels are written as one value and a repeat count, so even a window spec with over a
// million of them stays short.
json image(std::uint32_t width, std::uint32_t height, std::uint32_t argb) {
  return json::array({width, height, {{"value", argb}, {"times", width * height}}});
}

// An icon property: the images' cardinals one after another.
json icon(std::initializer_list<json> parts) {
  // One level of nesting is removed, so a part may be a whole image or a bare list of numbers,
  // such as a size followed by too few pixels.
  json out = json::array();
  for (const auto& part : parts)
    for (const auto& cardinal : part) out.push_back(cardinal);
  return out;
}

// Windows show up in the listing some time after the client has asked for them, so conditions are
// polled for up to ten seconds, with one last try after the deadline.
bool holds_within_bound(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class WindowIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "no Xvfb";
    // The theme index declares a single directory of fixed size 128. It has to name the same
    // directory that add_theme_icon writes to, or the icons placed there would not belong to the
    // theme.
    write_file(dir_ / "share/icons/hicolor/index.theme",
               "[Icon Theme]\nDirectories=128x128/apps\n[128x128/apps]\nSize=128\nType=Fixed\n");
  }
  XWindowClient listed_client(std::vector<json> windows) {
    // No window manager runs in these tests to keep the root's list of clients, so each window is
    // marked for the client to list itself.
    for (auto& window : windows) window["listed_by_client"] = true;
    return XWindowClient(xvfb_.display(), KELVO_X_CLIENT, windows);
  }

  // The keys are raw lines, each with its own newline, added after the fixed ones. The returned
  // path is what entry_icon_url needs to work out the expected URL.
  fs::path add_entry(const std::string& file, const std::string& keys) {
    const fs::path path = dir_ / "share/applications" / file;
    write_file(path, "[Desktop Entry]\nType=Application\nName=" + file + "\n" + keys);
    return path;
  }
  void add_theme_icon(const std::string& name, const std::string& bytes) {
    write_file(dir_ / "share/icons/hicolor/128x128/apps" / (name + ".png"), bytes);
  }
  // Home and data directories all point into the temporary directory, so the entries and icons
  // installed on the machine running the tests cannot match.
  std::shared_ptr<applications::ApplicationService> applications() {
    const std::string home = (dir_ / "home").string();
    return std::make_shared<applications::ApplicationService>(
        applications::ScanEnvironment::from_variables({{"HOME", home},
                                                       {"XDG_DATA_HOME", home + "/.local/share"},
                                                       {"XDG_DATA_DIRS", (dir_ / "share").string()},
                                                       {"PATH", "/usr/bin:/bin"}},
                                                      cache()));
  }
  fs::path cache() const { return dir_ / "icon_cache"; }

  // The listing once every one of the client's windows is in it.
  std::vector<AppWindowInfo> listing(WindowControl& control, const XWindowClient& client) {
    // The count must equal the client's windows exactly, so this suits only specs in which every
    // window is one that gets listed. If the time runs out, a failure is recorded and the last
    // listing is returned.
    std::vector<AppWindowInfo> windows;
    EXPECT_TRUE(holds_within_bound([&] {
      windows = control.list_windows();
      return windows.size() == client.ids().size();
    }));
    return windows;
  }
  // An empty result normally means the window has no icon. A missing window also returns it but
  // records a failure, so the two cannot be confused.
  static std::optional<std::string> icon_titled(const std::vector<AppWindowInfo>& windows,
                                                const std::string& title) {
    for (const auto& window : windows)
      if (window.title == title) return window.app_icon;
    ADD_FAILURE() << "no window " << title;
    return std::nullopt;
  }
  // The cached image behind an icon URL.
  std::optional<thumbnail::Image> cached_image(const std::optional<std::string>& url) const {
    // A null URL, one with another prefix and a file that cannot be decoded all give nullopt,
    // which the caller checks before it looks at pixels.
    if (!url || !url->starts_with(kUrlPrefix)) return std::nullopt;
    const auto bytes = kelvo::testing::read_file(cache() / url->substr(kUrlPrefix.size()));
    auto decoded = thumbnail::decode_image(bytes, thumbnail::kLocalPixelLimit);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }

  PrivateXvfb xvfb_{"1920x1080x24"};
  TempDir dir_;
};

TEST_F(WindowIconsTest, TheApplicationsIconComesBeforeTheWindowsOwnAndNoneIsNull) {
  const auto editor = add_entry("kelvo-editor.desktop",
                                "Exec=true\nIcon=kelvo-editor\nStartupWMClass=KelvoEditor\n");
  const auto viewer = add_entry("kelvo-viewer.desktop", "Exec=true\nIcon=kelvo-viewer\n");
  // This entry matches a window by its class, but its icon name is nowhere in the theme.
  add_entry("kelvo-blank.desktop", "Exec=true\nIcon=kelvo-missing\nStartupWMClass=Blank\n");
  add_theme_icon("kelvo-editor", png(128, 10));
  add_theme_icon("kelvo-viewer", png(128, 20));
  const json red = icon({image(16, 16, 0xFFFF0000)});
  // Both strings of the class are tried, and case does not matter: "kelvoeditor" finds
  // StartupWMClass=KelvoEditor, and "Kelvo-Viewer" finds kelvo-viewer.desktop by its file name.
  // The first window carries a red icon too, so the entry's icon has to win over it.
  const auto client = listed_client(
      {{{"title", "By StartupWMClass"}, {"class", {"editor", "KelvoEditor"}}, {"icon", red}},
       {{"title", "By instance"}, {"class", {"kelvoeditor", "Other"}}},
       {{"title", "By desktop id"}, {"class", {"viewer", "Kelvo-Viewer"}}},
       {{"title", "Own icon"}, {"class", {"own", "Own"}}, {"icon", red}},
       {{"title", "Entry without an icon"}, {"class", {"blank", "Blank"}}, {"icon", red}},
       {{"title", "Neither"}, {"class", {"plain", "Plain"}}},
       {{"title", "No class"}}});
  ASSERT_EQ(client.ids().size(), 7U);
  // The last argument is the service that finds entries and their icons. Without a workspace,
  // nothing tells the control which entry a process was started from.
  WindowControl control(platform::make_x11_window_system(xvfb_.display()), nullptr,
                        static_cast<std::int32_t>(::getpid()), applications());
  const auto windows = listing(control, client);

  EXPECT_EQ(icon_titled(windows, "By StartupWMClass"), entry_icon_url(editor));
  EXPECT_EQ(icon_titled(windows, "By instance"), entry_icon_url(editor));
  EXPECT_EQ(icon_titled(windows, "By desktop id"), entry_icon_url(viewer));
  // The URL alone would not show that the right picture is behind it, so the cached bytes are
  // compared with those of the theme's file.
  EXPECT_EQ(kelvo::testing::read_file(cache() / fs::path(entry_icon_url(editor)).filename()),
            png(128, 10));
  const auto own = icon_titled(windows, "Own icon");
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->starts_with(std::string(kUrlPrefix) + "window-icon-")) << *own;
  // The match leads to an entry without a usable icon, so the window's own is taken. The URL
  // equals that of "Own icon" because both windows carry the same pixels.
  EXPECT_EQ(icon_titled(windows, "Entry without an icon"), own);
  EXPECT_EQ(icon_titled(windows, "Neither"), std::nullopt);
  EXPECT_EQ(icon_titled(windows, "No class"), std::nullopt);
  // A second listing answers the same from what the first one kept.
  const auto again = control.list_windows();
  // The windows are looked up by title and not by position, so this holds even if the order of the
  // listing changes.
  for (const auto& window : windows) EXPECT_EQ(icon_titled(again, window.title), window.app_icon);
}

TEST_F(WindowIconsTest, AProcessLeadsToTheEntryItWasStartedFromOrThatRunsItsProgram) {
  // Neither the window's class nor the client's program points to this entry; only the workspace
  // further down connects them.
  const auto editor = add_entry("kelvo-editor.desktop", "Exec=true\nIcon=kelvo-editor\n");
  // The client is python: its program is the interpreter.
  const auto python =
      add_entry("kelvo-python.desktop", "Exec=" + fs::canonical("/usr/bin/python3").string() +
                                            " -c pass\nIcon=kelvo-python\n");
  add_theme_icon("kelvo-editor", png(128, 10));
  add_theme_icon("kelvo-python", png(128, 30));
  // The class matches neither entry and the window has no icon of its own, so an icon can only
  // come by way of the process.
  const auto client =
      listed_client({{{"title", "Unclassed"}, {"class", {"anything", "Anything"}}}});
  ASSERT_EQ(client.ids().size(), 1U);
  const auto service = applications();

  // Without a workspace the process's executable is compared with the entries' programs. The Exec
  // line above was written with the resolved path, since /usr/bin/python3 is often a link and a
  // running process is known by the file behind it.
  WindowControl by_program(platform::make_x11_window_system(xvfb_.display()), nullptr,
                           static_cast<std::int32_t>(::getpid()), service);
  EXPECT_EQ(icon_titled(listing(by_program, client), "Unclassed"), entry_icon_url(python));

  auto workspace = std::make_shared<platform::FakeWorkspace>();
  // The workspace says this pid was started from the editor's entry. The python entry would still
  // match by program, so the result shows that the workspace is asked first.
  workspace->set_running({{"kelvo-editor.desktop", editor.string(), "Editor", client.pid()}});
  WindowControl by_workspace(platform::make_x11_window_system(xvfb_.display()), workspace,
                             static_cast<std::int32_t>(::getpid()), service);
  EXPECT_EQ(icon_titled(listing(by_workspace, client), "Unclassed"), entry_icon_url(editor));
}

TEST_F(WindowIconsTest, AWindowsOwnIconIsItsBestFittingWholeImageAndABadOneIsNull) {
  // The green has four different bytes and is half transparent, so swapped channels, a lost alpha
  // or colours multiplied by alpha would all show.
  constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0x8012C456, kBlue = 0xFF0000FF;
  struct Case {
    std::string title;
    json window;             // the icon keys
    // A side left at 0 marks a case that must give no icon, and its colour is then not looked at.
    std::uint32_t side = 0;  // 0: null
    std::uint32_t argb = 0;
  };
  // With only 16 and 32 on offer the larger is taken; of 256 and 128 the smaller is enough. An
  // image of 64 by 64 needs 4096 pixels, so three make it incomplete, and a whole one of 16 is
  // preferred. The absurd sides multiply to 1 in 32 bits, which would seem to fit the two values
  // present. At 5000 by 1 the pixels are few and the side alone is refused, while 1100 by 1000 has
  // modest sides but too much data.
  const std::vector<Case> cases = {
      {"largest of the small",
       {{"icon", icon({image(16, 16, kRed), image(32, 32, kGreen)})}},
       32,
       kGreen},
      {"smallest that covers",
       {{"icon", icon({image(256, 256, kRed), image(128, 128, kGreen), image(16, 16, kBlue)})}},
       128,
       kGreen},
      {"whole before a cut one",
       {{"icon", icon({image(16, 16, kBlue), {64, 64, 1, 2, 3}})}},
       16,
       kBlue},
      {"pixels beyond the data", {{"icon", {64, 64, 1, 2, 3}}}},
      {"zero sizes", {{"icon", {0, 0}}}},
      {"zero width", {{"icon", {0, 16, {{"value", kRed}, {"times", 16}}}}}},
      {"absurd sizes", {{"icon", {0xFFFFFFFFU, 0xFFFFFFFFU, 1, 2}}}},
      {"side beyond the limit", {{"icon", image(5000, 1, kRed)}}},
      {"beyond the read bound", {{"icon", image(1100, 1000, kRed)}}},
      {"a lone number", {{"icon", json::array({16})}}},
      {"empty", {{"icon", json::array()}}},
      {"not cardinals", {{"icon_text", "16 16 red"}}},
  };
  std::vector<json> specs;
  for (const auto& c : cases) {
    json spec = c.window;
    spec["title"] = c.title;
    // No entries are added in this test, so nothing can match the class and any icon must come
    // from the window's own property.
    spec["class"] = {c.title, c.title};
    specs.push_back(spec);
  }
  const auto client = listed_client(specs);
  ASSERT_EQ(client.ids().size(), cases.size());
  WindowControl control(platform::make_x11_window_system(xvfb_.display()), nullptr,
                        static_cast<std::int32_t>(::getpid()), applications());
  // Windows with unusable icons have to be listed like the others: this waits for all of them, and
  // only their icon may be null.
  const auto windows = listing(control, client);
  for (const auto& c : cases) {
    const auto url = icon_titled(windows, c.title);
    if (c.side == 0) {
      EXPECT_EQ(url, std::nullopt) << c.title;
      continue;
    }
    // The sides tell which of the images was chosen, and they stay as the window gave them. Each
    // image has a single colour, so its first pixel stands for the rest: 0x8012C456 must be stored
    // as the bytes 12, C4, 56, 80.
    const auto cached = cached_image(url);
    ASSERT_TRUE(cached) << c.title;
    EXPECT_EQ(cached->width, c.side) << c.title;
    EXPECT_EQ(cached->height, c.side) << c.title;
    // ARGB with straight alpha becomes RGBA.
    EXPECT_EQ(std::vector<std::uint8_t>(cached->rgba.begin(), cached->rgba.begin() + 4),
              (std::vector<std::uint8_t>{std::uint8_t(c.argb >> 16), std::uint8_t(c.argb >> 8),
                                         std::uint8_t(c.argb), std::uint8_t(c.argb >> 24)}))
        << c.title;
  }
}

}  // namespace
}  // namespace kelvo::window_management
