#include "kelvo/selection/selection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/window_system.h"
#include "private_xvfb.h"
#include "quiet_child.h"
#include "temp_directory.h"

namespace kelvo::selection {
namespace {

using Kind = SelectionError::Kind;

constexpr std::int32_t kSelf = 100;

SelectionTargeting targeting_of(std::optional<std::int32_t> front, std::int32_t last,
                                std::vector<std::int32_t> running = {}) {
  return {.display_answers = [] { return true; },
          .frontmost_pid = [front] { return front; },
          .last_external_pid = [last] { return last; },
          .self_pid = kSelf,
          .process_running =
              [running](std::int32_t pid) {
                return std::find(running.begin(), running.end(), pid) != running.end();
              },
          .primary_owner_pid = {}};
}

TEST(SelectionTarget, FrontmostElseTheLastExternalProgram) {
  struct Case {
    const char* what;
    std::optional<std::int32_t> front;
    std::int32_t last;
    std::vector<std::int32_t> running;
    std::optional<std::int32_t> target;
  };
  const Case cases[] = {
      {"another program in front", 7, 8, {7, 8}, 7},
      {"this program in front", kSelf, 8, {kSelf, 8}, 8},
      {"nothing in front", std::nullopt, 8, {8}, 8},
      {"a pid of 0 in front", 0, 8, {8}, 8},
      {"none before either", kSelf, 0, {kSelf}, std::nullopt},
      {"only this program before", std::nullopt, kSelf, {kSelf}, std::nullopt},
      {"the last one has quit", kSelf, 8, {kSelf}, std::nullopt},
      {"the frontmost one has quit", 7, 8, {8}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_selection_target(targeting_of(c.front, c.last, c.running)), c.target)
        << c.what;
}

TEST(SelectionTarget, ZombiesAndUnlistedProcessesAreNotRunning) {
  kelvo::testing::TempDir proc;
  auto stat = [&](int pid, const std::string& line) {
    std::filesystem::create_directories(proc.path() / std::to_string(pid));
    std::ofstream(proc.path() / std::to_string(pid) / "stat") << line << "\n";
  };
  stat(10, "10 (editor) S 1 10 10 0");
  stat(11, "11 (a) Z (odd) Z 1 11 11 0");
  stat(12, "12 (a) Z (odd) R 1 12 12 0");
  stat(13, "13 (gone");
  const std::string root = proc.path().string();
  EXPECT_TRUE(process_is_running(10, root));
  EXPECT_FALSE(process_is_running(11, root));
  EXPECT_TRUE(process_is_running(12, root)) << "the state follows the last ')'";
  EXPECT_FALSE(process_is_running(13, root));
  EXPECT_FALSE(process_is_running(14, root));
  EXPECT_FALSE(process_is_running(0, root));
  EXPECT_TRUE(process_is_running(static_cast<std::int32_t>(::getpid())));
}

TEST(SelectionReaderTest, TheTargetRuleComesBeforeAnyRead) {
  auto clipboard = std::make_shared<platform::FakeClipboard>();
  clipboard->select_primary_for_testing("chosen");
  auto none = targeting_of(kSelf, 0, {kSelf});
  SelectionReader focused(clipboard, none);
  ASSERT_FALSE(focused.get_selected_text());
  EXPECT_EQ(focused.get_selected_text().error().display(), "LAUNCHER_FOCUSED");
  EXPECT_EQ(focused.get_selected_finder_items().error().display(), "LAUNCHER_FOCUSED");
  EXPECT_EQ(focused.get_selected_text().error().to_app_error().kind(), "platform_failure");

  auto dark = none;
  dark.display_answers = [] { return false; };
  SelectionReader no_display(clipboard, dark);
  EXPECT_EQ(no_display.get_selected_text().error().display(),
            "ACCESSIBILITY_UNAVAILABLE: no X display answers");

  auto owned = targeting_of(7, 0, {7});
  owned.primary_owner_pid = [] { return std::optional<std::int32_t>(7); };
  SelectionReader reader(clipboard, owned);
  EXPECT_EQ(reader.get_selected_text().value(), std::optional<std::string>("chosen"));
  EXPECT_EQ(reader.get_selected_finder_items().value(), std::vector<std::string>{});
  clipboard->select_primary_for_testing("   ");
  EXPECT_EQ(reader.get_selected_text().value(), std::optional<std::string>("   "))
      << "white space is a selection too";
  clipboard->select_primary_for_testing("");
  EXPECT_EQ(reader.get_selected_text().value(), std::nullopt);
}

// A peer that owns PRIMARY in the foreground, so its pid is the owner's.
class SelectionPeer {
 public:
  SelectionPeer(const std::string& display, const std::string& command, const std::string& text) {
    std::ofstream(dir_.path() / "in.txt") << text;
    const std::string line =
        "exec " + command + " <'" + (dir_.path() / "in.txt").string() + "' >/dev/null 2>&1";
    std::vector<std::string> argv = {"env", "DISPLAY=" + display, "sh", "-c", line};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, "env", nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
  }
  ~SelectionPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::int32_t pid() const { return pid_; }

 private:
  kelvo::testing::TempDir dir_;
  pid_t pid_ = 0;
};

// The server outlives every test: the clipboard would take the process down
// with Xlib's I/O error if its server went first.
class SelectionX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kelvo::testing::on_path("Xvfb") && kelvo::testing::on_path("xclip") &&
        kelvo::testing::on_path("xsel"))
      xvfb_ = new kelvo::testing::PrivateXvfb();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!xvfb_ || xvfb_->display().empty()) GTEST_SKIP() << "Xvfb, xclip or xsel is missing";
    windows_ = platform::make_x11_window_system(xvfb_->display());
    clipboard_ = platform::make_x11_clipboard({.display = xvfb_->display(),
                                               .conversion_timeout = std::chrono::seconds(2),
                                               .image_directory = images_.path()});
  }

  SelectionReader reader_with_front(std::int32_t front) {
    return SelectionReader(
        clipboard_,
        SelectionTargeting{
            .display_answers = [w = windows_] { return w->available(); },
            .frontmost_pid = [front] { return std::optional(front); },
            .last_external_pid = [] { return 0; },
            .self_pid = static_cast<std::int32_t>(::getpid()),
            .process_running = {},
            .primary_owner_pid = [w = windows_] { return w->selection_owner_pid("PRIMARY"); }});
  }

  // Waits until the peer's process owns PRIMARY.
  void wait_for_owner(std::int32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (windows_->selection_owner_pid("PRIMARY") != pid) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "PRIMARY never owned by " << pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static inline kelvo::testing::PrivateXvfb* xvfb_ = nullptr;
  kelvo::testing::TempDir images_;
  std::shared_ptr<platform::WindowSystem> windows_;
  std::shared_ptr<platform::Clipboard> clipboard_;
};

TEST_F(SelectionX11Test, TheTargetsOwnSelectionIsReadAndAnotherProgramsIsNot) {
  for (const std::string command :
       {"xclip -quiet -selection primary -i", "xsel --nodetach --primary --input"}) {
    SelectionPeer owner(xvfb_->display(), command, "  picked\nline two ");
    ASSERT_GT(owner.pid(), 0) << command;
    wait_for_owner(owner.pid());
    EXPECT_EQ(reader_with_front(owner.pid()).get_selected_text().value(),
              std::optional<std::string>("  picked\nline two "))
        << command;
    // The user was in a program of its own: someone else's PRIMARY is not its selection.
    SelectionPeer bystander(xvfb_->display(), "sleep 30", "");
    EXPECT_EQ(reader_with_front(bystander.pid()).get_selected_text().value(), std::nullopt)
        << command;
    EXPECT_EQ(reader_with_front(owner.pid()).get_selected_finder_items().value(),
              std::vector<std::string>{});
  }
}

TEST_F(SelectionX11Test, NobodyOwningPrimaryIsNoSelection) {
  SelectionPeer front(xvfb_->display(), "sleep 30", "");
  {
    SelectionPeer owner(xvfb_->display(), "xclip -quiet -selection primary -i", "x");
    wait_for_owner(owner.pid());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (windows_->selection_owner_pid("PRIMARY")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip kept PRIMARY";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reader_with_front(front.pid()).get_selected_text().value(), std::nullopt);
}

TEST(SelectionWithoutDisplay, IsUnavailable) {
  auto windows = platform::make_x11_window_system("");
  EXPECT_FALSE(windows->selection_owner_pid("PRIMARY"));
  auto targeting = targeting_of(7, 0, {7});
  targeting.display_answers = [windows] { return windows->available(); };
  SelectionReader reader(std::make_shared<platform::FakeClipboard>(), targeting);
  auto text = reader.get_selected_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), Kind::AccessibilityUnavailable);
  EXPECT_EQ(text.error().to_app_error().message(),
            "Platform error: ACCESSIBILITY_UNAVAILABLE: no X display answers");
}

}  // namespace
}  // namespace kelvo::selection
