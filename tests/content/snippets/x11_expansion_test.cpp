// Expansion end to end on a private X server: a python3-xlib window holds
// the focus, xdotool types into it, the X11 monitor sees the keys, and this
// test plays the launcher window (resolve the text, write CLIPBOARD, call
// expand_and_paste), so the window ends with the expansion pasted where the
// keyword was.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/key_input_x11.h"
#include "kelvo/snippets/snippets.h"
#include "kelvo/templating/templating.h"
#include "private_xvfb.h"
#include "quiet_child.h"
#include "temp_directory.h"

namespace kelvo::snippets {
namespace {

using kelvo::testing::on_path;

using namespace std::chrono_literals;

// The focus client, killed at the end.
class FocusClient {
 public:
  // The arrays args and env point into argv and env_text, so both string vectors must stay alive
  // and unresized until posix_spawn returns. The child gets exactly this environment and inherits
  // nothing, which ties it to the private display.
  FocusClient(const std::string& display, std::filesystem::path state) : state_(std::move(state)) {
    std::vector<std::string> argv = {"/usr/bin/python3", KELVO_FOCUS_CLIENT, state_.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid unspecified, so a failure sets it
    // to 0. The destructor relies on that: kill with pid 0 would signal this test's whole process
    // group.
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) pid_ = 0;
  }
  ~FocusClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Its state once `done` accepts it, or the last one seen after a generous wait.
  kelvo::Json wait_for(const std::function<bool(const kelvo::Json&)>& done) const {
    // Stays null until a first state parses, which is how SetUp tells that the client never came
    // up. The loop makes 1000 tries 10 ms apart, about ten seconds.
    kelvo::Json last;
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(state_);
      // Exceptions are off, so a file that is missing, empty or caught half written gives a
      // discarded value; last keeps the previous good state and the loop tries again.
      auto read = kelvo::Json::parse(in, nullptr, false);
      if (!read.is_discarded()) last = read;
      if (!last.is_null() && done(last)) return last;
      std::this_thread::sleep_for(10ms);
    }
    return last;
  }

 private:
  std::filesystem::path state_;
  pid_t pid_ = 0;
};

// What the launcher window does with the monitor's events, on its own thread.
class LauncherWindow {
 public:
  LauncherWindow(std::shared_ptr<platform::Clipboard> clipboard)
      : clipboard_(std::move(clipboard)) {
    thread_ = std::thread([this] { run(); });
  }
  ~LauncherWindow() {
    {
      // Setting the flag under the mutex closes the gap between the thread's check of the
      // predicate and its going to sleep; without it the wake-up could be lost and join() would
      // hang.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Only queues the event and returns, so the thread that reports it does not wait for the paste.
  // received_ keeps a second copy because run() empties the queue.
  void receive(const std::string& event, const kelvo::Json& payload) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({{"event", event}, {"payload", payload}});
      received_.push_back(queue_.back());
    }
    wake_.notify_all();
  }
  std::vector<kelvo::Json> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Not owned. run() dereferences it without a check on an expand-snippet event, so SetUp fills it
  // in before it enables the expansion.
  SnippetExpansion* expansion = nullptr;

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto next = queue_.front();
      queue_.pop_front();
      // Released while the event is handled, because the expansion can pause between steps and
      // receive() must still be able to queue events meanwhile.
      lock.unlock();
      if (next["event"] == "expand-snippet") {
        templating::TemplateSources sources;
        auto text = templating::resolve_template(next["payload"]["expansion"].get<std::string>(),
                                                 {}, sources);
        platform::ClipboardContents contents;
        // A template that fails to resolve is still pasted, as "unresolved", so the failure shows
        // in the window's text.
        contents.text = text ? *text : std::string("unresolved");
        (void)clipboard_->write(contents);
        (void)expansion->expand_and_paste(next["payload"]["keywordLen"].get<std::uint32_t>());
      }
      lock.lock();
    }
  }

  std::shared_ptr<platform::Clipboard> clipboard_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<kelvo::Json> queue_;
  std::vector<kelvo::Json> received_;
  bool stop_ = false;
  std::thread thread_;
};

class X11ExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xdotool") ||
        storage::testing::run_child({"/usr/bin/python3", "-c", "import Xlib"}).exit_code != 0)
      GTEST_SKIP() << "Xvfb, xdotool or python3-xlib is not installed";
    xvfb = std::make_unique<kelvo::testing::PrivateXvfb>("320x240x24");
    ASSERT_FALSE(xvfb->display().empty());
    platform::X11ClipboardOptions options;
    options.display = xvfb->display();
    clipboard = platform::make_x11_clipboard(options);
    ASSERT_TRUE(clipboard);
    launcher = std::make_unique<LauncherWindow>(clipboard);
    expansion = std::make_shared<SnippetExpansion>(
        state, platform::make_x11_key_monitor(xvfb->display()),
        platform::make_x11_key_synthesiser(xvfb->display()),
        [this](const std::string& event, const kelvo::Json& payload) {
          launcher->receive(event, payload);
        },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    launcher->expansion = expansion.get();
    ASSERT_TRUE(expansion->is_trusted());
    ASSERT_TRUE(expansion->set_enabled(true));
    // The client comes last, and its first state with a text field shows that it is up before a
    // test types; keys sent earlier could go nowhere.
    client = std::make_unique<FocusClient>(xvfb->display(), dir.path() / "client.json");
    ASSERT_FALSE(client->wait_for([](const auto& s) { return s.contains("text"); }).is_null());
  }

  void type(const std::string& text) {
    ASSERT_EQ(storage::testing::run_child(
                  {"env", "DISPLAY=" + xvfb->display(), "xdotool", "type", "--delay", "20", text})
                  .exit_code,
              0);
  }

  // Members are destroyed in reverse order: the client first, then the expansion, the launcher
  // with its thread and the clipboard, and only then the X server they connect to. Moving xvfb
  // lower would take the server away under them.
  kelvo::testing::TempDir dir;
  std::unique_ptr<kelvo::testing::PrivateXvfb> xvfb;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<app_state::AppState> state =
      std::make_shared<app_state::AppState>(std::make_shared<kelvo::ManualClock>());
  std::unique_ptr<LauncherWindow> launcher;
  std::shared_ptr<SnippetExpansion> expansion;
  std::unique_ptr<FocusClient> client;
};

TEST_F(X11ExpansionTest, TypedKeywordIsReplacedByThePastedExpansion) {
  // The expansion holds its own keyword: pasted text is no typing, so it
  // never expands again.
  ASSERT_TRUE(expansion->sync_snippets({{"addr", "1 Main St (addr)"}}));
  type("hello addr");
  const auto final_state =
      client->wait_for([](const auto& s) { return s["text"] == "hello 1 Main St (addr)"; });
  EXPECT_EQ(final_state["text"], "hello 1 Main St (addr)");
  const auto keys = final_state["keys"].get<std::vector<std::string>>();
  // The last six entries: four BackSpaces for the four letters of "addr", the chord and the paste.
  // The minimum keeps the iterator inside the list when fewer keys were recorded.
  const std::vector<std::string> tail(keys.end() - std::min<std::ptrdiff_t>(6, keys.size()),
                                      keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"BackSpace", "BackSpace", "BackSpace", "BackSpace",
                                            "ctrl+v", "pasted"}));
  std::this_thread::sleep_for(200ms);  // room for a wrong second expansion to show
  EXPECT_EQ(launcher->received().size(), 1u);
}

TEST_F(X11ExpansionTest, UnknownShortcodeIsReportedAsAMiss) {
  ASSERT_TRUE(expansion->contribute_shortcodes("ext", {{":smile:", "S"}}));
  type("see :zzz:");
  const auto final_state = client->wait_for([](const auto& s) { return s["text"] == "see :zzz:"; });
  EXPECT_EQ(final_state["text"], "see :zzz:");
  std::vector<kelvo::Json> received;
  // The window can show the text before the miss has reached the launcher, so poll for up to about
  // two seconds.
  for (int i = 0; i < 200 && received.empty(); ++i) {
    received = launcher->received();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["event"], "shortcode-miss");
  EXPECT_EQ(received[0]["payload"], (kelvo::Json{{"shortcode", ":zzz:"}}));
}

TEST_F(X11ExpansionTest, KeymapWithoutVErasesButPastesNothing) {
  type("abc");
  ASSERT_EQ(client->wait_for([](const auto& s) { return s["text"] == "abc"; })["text"], "abc");
  // A separate X client strips both keysyms from the key that carries v, which leaves that key
  // nothing to build ctrl+v from. sync() makes the server handle the request before the process
  // exits.
  ASSERT_EQ(storage::testing::run_child(
                {"env", "DISPLAY=" + xvfb->display(), "/usr/bin/python3", "-c",
                 "from Xlib import display, XK\n"
                 "d = display.Display()\n"
                 "d.change_keyboard_mapping(d.keysym_to_keycode(XK.XK_v), [(0, 0)])\n"
                 "d.sync()\n"})
                .exit_code,
            0);
  // Called directly, with no launcher event. It reports success although nothing is pasted; two
  // BackSpaces turn "abc" into "a".
  ASSERT_TRUE(expansion->expand_and_paste(2));
  const auto final_state = client->wait_for([](const auto& s) { return s["text"] == "a"; });
  EXPECT_EQ(final_state["text"], "a");
  std::this_thread::sleep_for(200ms);  // room for a stray chord to arrive
  EXPECT_EQ(client->wait_for([](const auto&) { return true; })["keys"],
            (kelvo::Json{"a", "b", "c", "BackSpace", "BackSpace"}));
}

}  // namespace
}  // namespace kelvo::snippets
