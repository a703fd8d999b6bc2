// The X11 hotkey grabs on a private X server: chords pressed and held by
// xdotool, with Caps Lock on, refused while sxhkd holds the chord, and silent
// once released.

#include "kelvo/platform/hotkey_grabber.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "private_xvfb.h"
#include "quiet_child.h"

namespace kelvo::platform {
namespace {

using testing::PrivateXvfb;

class Presses {
 public:
  void record(const GlobalHotkey& hotkey, bool pressed) {
    std::lock_guard lock(mutex_);
    events_.push_back(hotkey.code + (pressed ? " down" : " up"));
    changed_.notify_all();
  }
  // The events once there are `count` of them (5 s at most).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= count; });
    auto out = events_;
    events_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class HotkeyGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "no Xvfb";
    grabber_ = make_x11_hotkey_grabber(xvfb_.display());
    ASSERT_TRUE(grabber_);
    grabber_->set_listener(
        [this](const GlobalHotkey& hotkey, bool pressed) { presses_.record(hotkey, pressed); });
  }
  void xdotool(const std::string& args) { ASSERT_EQ(xvfb_.run("xdotool " + args), 0) << args; }

  PrivateXvfb xvfb_;
  std::shared_ptr<HotkeyGrabber> grabber_;
  Presses presses_;
};

const GlobalHotkey kControlAltK{kModControl | kModAlt, "KeyK"};

TEST_F(HotkeyGrabberTest, APressAndAHeldChordEachGiveOnePressAndOneRelease) {
  ASSERT_TRUE(grabber_->grab(kControlAltK));
  xdotool("key ctrl+alt+k");
  EXPECT_EQ(presses_.wait_for(2), (std::vector<std::string>{"KeyK down", "KeyK up"}));

  // Held for half a second, the server repeats the key many times over.
  ASSERT_EQ(xvfb_.run("xset r rate 100 50"), 0);
  ASSERT_EQ(xvfb_.run("sh -c 'xdotool keydown ctrl+alt+k; sleep 0.5; xdotool keyup ctrl+alt+k'"),
            0);
  EXPECT_EQ(presses_.wait_for(2), (std::vector<std::string>{"KeyK down", "KeyK up"}));

  xdotool("key Caps_Lock");
  xdotool("key ctrl+alt+k");
  EXPECT_EQ(presses_.wait_for(2), (std::vector<std::string>{"KeyK down", "KeyK up"}));
  xdotool("key Caps_Lock");
}

TEST_F(HotkeyGrabberTest, AReleasedChordIsSilentAndOthersStillArrive) {
  const GlobalHotkey f5{0, "F5"};
  const GlobalHotkey shift_slash{kModShift, "Slash"};
  ASSERT_TRUE(grabber_->grab(kControlAltK));
  ASSERT_TRUE(grabber_->grab(f5));
  ASSERT_TRUE(grabber_->grab(shift_slash));
  grabber_->release(kControlAltK);
  xdotool("key ctrl+alt+k");
  xdotool("key F5");
  xdotool("key shift+slash");
  // Events keep their order: a press of the released chord would come first.
  EXPECT_EQ(presses_.wait_for(4),
            (std::vector<std::string>{"F5 down", "F5 up", "Slash down", "Slash up"}));
  EXPECT_FALSE(grabber_->grab({0, "NoSuchKey"}));
}

TEST_F(HotkeyGrabberTest, AChordAnotherProgramHoldsIsRefused) {
  if (!testing::on_path("sxhkd")) GTEST_SKIP() << "no sxhkd";
  const auto folder =
      std::filesystem::temp_directory_path() / ("kelvo-grab-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto pressed = folder / "pressed";
  std::ofstream(folder / "sxhkdrc") << "super + j\n  touch " << pressed.string() << "\n";
  const std::string display = "DISPLAY=" + xvfb_.display();
  std::vector<std::string> argv = {"sxhkd", "-c", (folder / "sxhkdrc").string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const char* path = std::getenv("PATH");
  std::vector<std::string> env_texts = {display, "SHELL=/bin/sh",
                                        std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t sxhkd = 0;
  ASSERT_EQ(posix_spawnp(&sxhkd, "sxhkd", nullptr, nullptr, args.data(), envp.data()), 0);

  // Ours stays off the chord until sxhkd is seen to hold it: sxhkd grabs once,
  // and gives up for good on a chord it finds taken.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(pressed) && std::chrono::steady_clock::now() < deadline) {
    xdotool("key super+j");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(pressed)) << "sxhkd never took super+j";
  const GlobalHotkey super_j{kModSuper, "KeyJ"};
  const auto grabbed = grabber_->grab(super_j);
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), "the chord is grabbed by another program");

  ::kill(sxhkd, SIGTERM);
  ::waitpid(sxhkd, nullptr, 0);
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(grabber_->grab(super_j));
  xdotool("key super+j");
  EXPECT_EQ(presses_.wait_for(2), (std::vector<std::string>{"KeyJ down", "KeyJ up"}));
}

TEST(HotkeyGrabberWithoutDisplay, IsNone) {
  EXPECT_EQ(make_x11_hotkey_grabber(""), nullptr);
  EXPECT_EQ(make_x11_hotkey_grabber(":4077"), nullptr);
}

}  // namespace
}  // namespace kelvo::platform
