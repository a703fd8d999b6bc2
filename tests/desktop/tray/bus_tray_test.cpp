// The tray icon, the system appearance and the file previewer on a private
// session bus: gdbus and dbus-send play the status bar, Python stand-ins play
// the status notifier watcher, the desktop portal and GNOME Sushi's previewer,
// and the real `kelvo` is put on the bus too.

#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/dock.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/preview_panel_nautilus.h"
#include "kelvo/platform/quicklook.h"
#include "kelvo/platform/system_appearance.h"
#include "kelvo/platform/tray_backend.h"
#include "kelvo/platform/tray_status_notifier.h"
#include "kelvo/tray/tray.h"
#include "kelvo_process.h"
#include "private_dbus.h"
#include "temp_directory.h"

namespace kelvo::tray {
namespace {

using namespace std::chrono_literals;
using process_testing::Child;
using process_testing::Finished;

// The bound on waiting for a peer that should answer at once.
constexpr auto kPeerWait = 20s;

// The main thread of these tests: posted tasks run when the test says so.
class MainThread final : public host::TaskExecutor {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Runs the next task on the calling thread; false when none was posted.
  bool run_next() {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, kPeerWait, [this] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

class StandIns {
 public:
  StandIns(const std::string& address, std::vector<std::string> options)
      : child_("/usr/bin/python3", with_script(address, std::move(options)),
               {"PATH=/usr/bin:/bin"}) {
    ready_ = next_line() == "ready";
  }
  bool ready() const { return ready_; }
  std::string next_line() { return child_.read_line(kPeerWait).value_or("(nothing)"); }

 private:
  static std::vector<std::string> with_script(const std::string& address,
                                              std::vector<std::string> options) {
    options.insert(options.begin(), {KELVO_BUS_STAND_INS, "--address", address});
    return options;
  }
  Child child_;
  bool ready_ = false;
};

Finished run(const std::string& program, std::vector<std::string> args) {
  Child child(program, args, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"});  // texts print as UTF-8
  return child.wait(kPeerWait);
}

Finished gdbus_call(const std::string& address, const std::string& dest, const std::string& path,
                    const std::string& method, std::vector<std::string> args = {}) {
  std::vector<std::string> all = {"call",          "--address", address,    "--dest", dest,
                                  "--object-path", path,        "--method", method};
  all.push_back("--");  // so that "-1" is an argument, not an option
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/gdbus", all);
}

Finished item_property(const std::string& address, const std::string& name,
                       const std::string& property) {
  return gdbus_call(address, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierItem", property});
}

Finished menu_layout(const std::string& address, const std::string& name) {
  return gdbus_call(address, name, "/MenuBar", "com.canonical.dbusmenu.GetLayout",
                    {"0", "-1", "[]"});
}

Finished click(const std::string& address, const std::string& name, int entry) {
  return gdbus_call(address, name, "/MenuBar", "com.canonical.dbusmenu.Event",
                    {std::to_string(entry), "clicked", "<''>", "0"});
}

bool has_owner(const std::string& address, const std::string& name) {
  auto answer = gdbus_call(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", {name});
  return answer.out.find("true") != std::string::npos;
}

std::string registered_name(StandIns& stand_ins) {
  const std::string line = stand_ins.next_line();
  return line.starts_with("registered ") ? line.substr(11) : "(" + line + ")";
}

// The entries' labels in the order GetLayout gives them.
std::vector<std::string> labels(const std::string& layout) {
  std::vector<std::string> found;
  static const std::regex label(R"('label': <'([^']*)'>)");
  for (std::sregex_iterator it(layout.begin(), layout.end(), label), end; it != end; ++it)
    found.push_back((*it)[1]);
  return found;
}

class BusTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    watcher.emplace(bus.address(), std::vector<std::string>{"--watcher"});
    ASSERT_TRUE(watcher->ready());
    auto made = platform::make_status_notifier_tray(
        {bus.address(), [this](std::function<void()> task) { main_thread.post(std::move(task)); }});
    ASSERT_TRUE(made) << made.error().message();
    backend = *made;
  }

  std::unique_ptr<DesktopTray> make_tray() {
    return std::make_unique<DesktopTray>(TrayDependencies{
        backend, std::make_shared<platform::InMemoryDock>(), windows, timers, main_thread,
        [] { return false; }, [this](int code) { exits.push_back(code); },
        [this](std::string_view event) { emitted.emplace_back(event); }});
  }

  testing::PrivateDbus bus;
  std::optional<StandIns> watcher;
  MainThread main_thread;
  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  host::WindowRegistry windows;
  std::shared_ptr<platform::TrayBackend> backend;
  std::vector<int> exits;
  std::vector<std::string> emitted;
};

TEST_F(BusTrayTest, TheItemShowsItsGlyphAndLocalizedMenuAndAnswersClicksOnTheMainThread) {
  auto tray = make_tray();
  ASSERT_TRUE(tray->setup(locale::NativeLang::French, true));
  const std::string name = registered_name(*watcher);
  ASSERT_TRUE(name.starts_with("org.kde.StatusNotifierItem-")) << name;

  EXPECT_EQ(item_property(bus.address(), name, "Id").out, "(<'kelvo-tray'>,)\n");
  EXPECT_EQ(item_property(bus.address(), name, "Category").out, "(<'ApplicationStatus'>,)\n");
  EXPECT_EQ(item_property(bus.address(), name, "Menu").out, "(<objectpath '/MenuBar'>,)\n");
  EXPECT_EQ(item_property(bus.address(), name, "ItemIsMenu").out, "(<true>,)\n");
  EXPECT_EQ(item_property(bus.address(), name, "Title").out, "(<''>,)\n");

  // One 36 x 36 pixmap, the glyph's pixels as ARGB in network order.
  const std::string pixmap = item_property(bus.address(), name, "IconPixmap").out;
  ASSERT_TRUE(pixmap.starts_with("(<[(36, 36, [byte 0x")) << pixmap.substr(0, 80);
  std::vector<std::uint8_t> bytes;
  static const std::regex byte(R"(0x([0-9a-f]{2}))");
  for (std::sregex_iterator it(pixmap.begin(), pixmap.end(), byte), end; it != end; ++it)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi((*it)[1], nullptr, 16)));
  const auto glyph = tray_glyph();
  ASSERT_EQ(bytes.size(), glyph.rgba.size());
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    ASSERT_EQ(bytes[i], glyph.rgba[i + 3]) << "alpha first, pixel " << i / 4;
    ASSERT_EQ(bytes[i + 1] | bytes[i + 2] | bytes[i + 3], 0) << "black, pixel " << i / 4;
  }

  const auto layout = menu_layout(bus.address(), name);
  ASSERT_EQ(layout.exit_code, 0) << layout.err;
  EXPECT_EQ(labels(layout.out),
            (std::vector<std::string>{"Réglages", "Rechercher des mises à jour", "Quitter Kelvo"}));
  EXPECT_NE(layout.out.find("(3, {'label': <'Quitter Kelvo'>}, @av [])"), std::string::npos)
      << layout.out;

  ASSERT_EQ(click(bus.address(), name, 2).exit_code, 0);
  ASSERT_EQ(click(bus.address(), name, 3).exit_code, 0);
  EXPECT_TRUE(emitted.empty() && exits.empty()) << "nothing runs off the main thread";
  ASSERT_TRUE(main_thread.run_next());
  EXPECT_EQ(emitted, std::vector<std::string>{"check-for-updates"});
  ASSERT_TRUE(main_thread.run_next());
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(BusTrayTest, HidingReleasesTheNameAndShowingRegistersAgain) {
  auto tray = make_tray();
  ASSERT_TRUE(tray->setup(locale::NativeLang::TraditionalChinese, false));
  ASSERT_TRUE(tray->set_tray_icon_visible(true));
  const std::string name = registered_name(*watcher);
  EXPECT_EQ(labels(menu_layout(bus.address(), name).out),
            (std::vector<std::string>{"設定", "檢查更新", "結束 Kelvo"}));

  ASSERT_TRUE(tray->set_tray_icon_visible(false));
  EXPECT_EQ(watcher->next_line(), "unregistered " + name);
  EXPECT_FALSE(has_owner(bus.address(), name));
  ASSERT_TRUE(tray->set_tray_icon_visible(true));
  EXPECT_EQ(watcher->next_line(), "registered " + name);
  EXPECT_TRUE(has_owner(bus.address(), name));
}

TEST_F(BusTrayTest, AWatcherThatStartsLaterIsJoined) {
  watcher.reset();  // no status bar yet
  platform::TrayItem item;
  item.id = "late";
  item.menu = {{"a_b", "Tea_Time", true}};
  ASSERT_TRUE(backend->create(item));
  watcher.emplace(bus.address(), std::vector<std::string>{"--watcher"});
  ASSERT_TRUE(watcher->ready());
  const std::string name = registered_name(*watcher);
  ASSERT_TRUE(name.starts_with("org.kde.StatusNotifierItem-")) << name;
  EXPECT_NE(menu_layout(bus.address(), name).out.find("'label': <'Tea__Time'>"), std::string::npos)
      << "a literal underscore is doubled, not taken as a mnemonic";
}

TEST_F(BusTrayTest, BadMenuCallsGetClearErrors) {
  auto tray = make_tray();
  ASSERT_TRUE(tray->setup(locale::NativeLang::English, true));
  const std::string name = registered_name(*watcher);
  const std::vector<std::vector<std::string>> bad_calls = {
      {"GetLayout", "int32:99", "int32:-1", "array:string:"},                  // no such parent
      {"Event", "int32:42", "string:clicked", "variant:string:", "uint32:0"},  // no such entry
      {"Event", "string:quit"},                                                // wrong types
      {"GetProperty", "int32:1", "string:no-such-property"},
  };
  for (const auto& call : bad_calls) {
    std::vector<std::string> args = {"--address=" + bus.address(), "--print-reply",
                                     "--dest=" + name, "/MenuBar",
                                     "com.canonical.dbusmenu." + call[0]};
    args.insert(args.end(), call.begin() + 1, call.end());
    auto answer = run("/usr/bin/dbus-send", args);
    EXPECT_NE(answer.exit_code, 0) << call[0] << ": " << answer.out;
    EXPECT_NE(answer.err.find("Error org.freedesktop.DBus.Error."), std::string::npos)
        << answer.err;
  }
  auto label = gdbus_call(bus.address(), name, "/MenuBar", "com.canonical.dbusmenu.GetProperty",
                          {"1", "label"});
  EXPECT_EQ(label.out, "(<'Settings'>,)\n");
  EXPECT_TRUE(exits.empty());
}

// The program as the user runs it, on a session bus with a status bar.
TEST(KelvoOnTheSessionBus, ShowsItsTrayInTheLocalesLanguageAndQuitsFromIt) {
  testing::PrivateDbus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  StandIns watcher(bus.address(), {"--watcher"});
  ASSERT_TRUE(watcher.ready());
  process_testing::KelvoHome home;
  auto env = home.env();
  std::erase_if(env, [](const std::string& entry) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "LANG=", "LC_ALL=", "LC_MESSAGES="})
      if (entry.starts_with(name)) return true;
    return false;
  });
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  env.push_back("LC_ALL=zh_TW.UTF-8");
  Child kelvo(process_testing::binary("kelvo"), {}, env);

  const std::string name = registered_name(watcher);
  ASSERT_TRUE(name.starts_with("org.kde.StatusNotifierItem-")) << name << kelvo.wait(1s).err;
  EXPECT_EQ(item_property(bus.address(), name, "Id").out, "(<'kelvo-tray'>,)\n");
  EXPECT_EQ(labels(menu_layout(bus.address(), name).out),
            (std::vector<std::string>{"設定", "檢查更新", "結束 Kelvo"}));
  ASSERT_EQ(click(bus.address(), name, 3).exit_code, 0);
  const auto finished = kelvo.wait(kPeerWait);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

TEST(KelvoOnTheSessionBus, StartsWithoutABusAndSaysSoOnce) {
  process_testing::KelvoHome home;
  auto env = home.env();
  std::erase_if(
      env, [](const std::string& entry) { return entry.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  Child kelvo(process_testing::binary("kelvo"), {}, env);
  ASSERT_TRUE(home.wait_for_socket()) << kelvo.wait(1s).err;
  kelvo.signal(SIGTERM);
  const auto finished = kelvo.wait(kPeerWait);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  std::ifstream log_file(home.data_dir() / "logs" / "kelvo.log");
  const std::string log((std::istreambuf_iterator<char>(log_file)), {});
  std::size_t lines = 0;
  for (auto at = log.find("kept in memory"); at != std::string::npos;
       at = log.find("kept in memory", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// The portal's colour scheme, through the appearance source.
class PortalAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start"; }
  testing::PrivateDbus bus;
};

TEST_F(PortalAppearanceTest, ReadsTheSchemeOfEveryPortalVersion) {
  struct Case {
    std::vector<std::string> portal;
    std::optional<bool> dark;
  };
  const std::vector<Case> cases = {
      {{"--portal-scheme", "1"}, true},
      {{"--portal-scheme", "0"}, false},  // no preference
      {{"--portal-scheme", "2"}, false},
      {{"--portal-scheme", "7"}, std::nullopt},
      {{"--portal-scheme", "1", "--portal-version", "1"}, true},  // Read, not ReadOne
      {{}, std::nullopt},                                         // no portal at all
  };
  for (const auto& c : cases) {
    StandIns portal(bus.address(), c.portal);
    ASSERT_TRUE(portal.ready());
    auto source = platform::make_portal_system_appearance(bus.address());
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ((*source)->dark(), c.dark) << ::testing::PrintToString(c.portal);
  }
  for (const std::string& no_bus : {std::string(), std::string("unix:path=/nonexistent/bus")}) {
    EXPECT_FALSE(platform::make_portal_system_appearance(no_bus));
    EXPECT_EQ(platform::make_system_appearance(no_bus)->dark(), std::nullopt) << no_bus;
  }
}

TEST_F(PortalAppearanceTest, FollowsThePortalsChangesOnly) {
  StandIns portal(bus.address(), {"--portal-scheme", "2"});
  ASSERT_TRUE(portal.ready());
  auto source = platform::make_portal_system_appearance(bus.address());
  ASSERT_TRUE(source);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<bool>> seen;
  auto listening = (*source)->on_change([&] {
    std::lock_guard lock(mutex);
    seen.push_back((*source)->dark());
    changed.notify_all();
  });

  // Anyone may send the signal; only the portal's own is believed.
  const auto forged =
      run("/usr/bin/gdbus",
          {"emit", "--address", bus.address(), "--object-path", "/org/freedesktop/portal/desktop",
           "--signal", "org.freedesktop.portal.Settings.SettingChanged",
           "org.freedesktop.appearance", "color-scheme", "<uint32 1>"});
  ASSERT_EQ(forged.exit_code, 0) << forged.err;
  for (const char* scheme : {"1", "0"}) {
    ASSERT_EQ(
        gdbus_call(bus.address(), "org.freedesktop.portal.Desktop",
                   "/org/freedesktop/portal/desktop", "org.kelvo.StandIn.SetColorScheme", {scheme})
            .exit_code,
        0);
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, kPeerWait, [&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false}));
}

// The desktop's previewer, through the preview panel and Quick Look's toggle.
class PreviewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "a b.txt") << "x";
  }
  static std::string shown(const std::filesystem::path& path, const std::string& suffix = "") {
    return "show " + platform::file_uri(path) + suffix + " 0 false";
  }
  Finished close_window_as_the_user() {
    return gdbus_call(bus.address(), "org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer",
                      "org.kelvo.StandIn.CloseWindow");
  }
  testing::PrivateDbus bus;
  testing::TempDir dir;
};

TEST_F(PreviewerTest, ShowsSwitchesAndClosesThePreviewersWindow) {
  StandIns previewer(bus.address(), {"--previewer"});
  ASSERT_TRUE(previewer.ready());
  auto panel = platform::make_nautilus_preview_panel(bus.address());
  ASSERT_TRUE(panel) << panel.error().message();
  platform::QuickLook quick_look(*panel);
  const auto file = dir / "a b.txt";
  struct Step {
    std::filesystem::path path;
    bool closed_by_the_user_before;
    std::string heard;
  };
  const Step steps[] = {
      {file, false, shown(file)},
      {file, false, "close"},  // the same path again
      {file, false, shown(file)},
      {dir / "folder", false, shown(dir / "folder", "/")},  // switched, never closed first
      {dir.path().string() + "/folder/", false, "close"},   // equal to the path shown
      {file, false, shown(file)},
      {file, true, shown(file)},  // the window is gone: the same path shows again
  };
  for (const auto& step : steps) {
    if (step.closed_by_the_user_before) {
      ASSERT_EQ(close_window_as_the_user().exit_code, 0);
    }
    EXPECT_TRUE(quick_look.toggle(step.path)) << step.path;
    EXPECT_EQ(previewer.next_line(), step.heard) << step.path;
  }
}

TEST_F(PreviewerTest, WithoutAPreviewerQuickLookIsUnavailableUntilOneComes) {
  auto panel = platform::make_nautilus_preview_panel(bus.address());
  ASSERT_TRUE(panel) << panel.error().message();
  platform::QuickLook quick_look(*panel);
  const auto file = dir / "a b.txt";
  EXPECT_FALSE((*panel)->is_visible());
  EXPECT_FALSE(quick_look.toggle(file));

  StandIns previewer(bus.address(), {"--previewer"});
  ASSERT_TRUE(previewer.ready());
  EXPECT_TRUE(quick_look.toggle(file));
  EXPECT_EQ(previewer.next_line(), shown(file));

  EXPECT_FALSE(platform::make_nautilus_preview_panel("unix:path=/nonexistent/bus"));
}

// The program previews with the previewer on its session bus, and without a bus says it cannot.
TEST(KelvoOnTheSessionBus, QuickLookUsesTheDesktopsPreviewer) {
  testing::PrivateDbus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  StandIns previewer(bus.address(), {"--previewer"});
  ASSERT_TRUE(previewer.ready());
  struct Case {
    std::string address;
    int exit_code;
    std::string reply;  // the result, or the error's text
  };
  const Case cases[] = {
      {bus.address(), 0, "null"},
      {"unix:path=/nonexistent/bus", 1, "Quick Look is unavailable"},
  };
  for (const auto& c : cases) {
    process_testing::KelvoHome home;
    const auto file = home.root() / "preview me.txt";
    std::ofstream(file) << "x";
    auto env = home.env();
    std::erase_if(env, [](const std::string& entry) {
      return entry.starts_with("DBUS_SESSION_BUS_ADDRESS=");
    });
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + c.address);
    Child kelvo(process_testing::binary("kelvo"), {}, env);
    ASSERT_TRUE(home.wait_for_socket()) << kelvo.wait(1s).err;

    const auto called =
        home.run("kelvo-ipc", {"quick_look_path", kelvo::Json{{"pathStr", file.string()}}.dump()});
    EXPECT_EQ(called.exit_code, c.exit_code) << c.address << called.err;
    const auto reply = kelvo::Json::parse(called.out, nullptr, false);
    EXPECT_EQ(reply.is_object() ? reply.value("developerDetail", "") : reply.dump(), c.reply)
        << called.out;
    if (c.exit_code == 0) {
      EXPECT_EQ(previewer.next_line(), "show " + platform::file_uri(file) + " 0 false");
    }
    kelvo.signal(SIGTERM);
    EXPECT_EQ(kelvo.wait(kPeerWait).exit_code, 0);
  }
}

}  // namespace
}  // namespace kelvo::tray
