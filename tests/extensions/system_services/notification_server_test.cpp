// The notification backend against notification servers on a private bus: a
// fake server that records every Notify and answers, presses and closes when
// the test says so; dbus-monitor as an independent record of the exact call;
// dunst, a real server, where it is installed. Nothing reaches the machine's
// session bus; without dbus-daemon the tests skip.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_bus_service.h"
#include "kelvo/platform/notification_backend.h"
#include "private_dbus.h"
#include "private_xvfb.h"
#include "temp_directory.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

// Each test posts through a backend connected to the private bus, then checks what reached the
// other end. A post becomes a Notify call, which answer() records before replying with a running
// number as the id. The test hands that id to invoke() or close(), whose signal goes back over the
// bus to the backend, and a resulting click lands in Presses. Clicks arrive asynchronously, so a
// test calls wait_for() before it looks at them. The dunst test drops the fake server first,
// because a real server then has to own the same bus name.
struct Notified {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string icon, summary, body;
  std::vector<std::string> actions;  // key, label, key, label...
  std::int32_t timeout = 0;
};

class FakeNotificationServer final : public testing::FakeBusService {
 public:
  explicit FakeNotificationServer(const std::string& address)
      : FakeBusService(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications") {
    // In this body the members exist and virtual calls reach this class's answer(); neither holds
    // while the base constructor runs.
    serve();
  }
  // Stopping here, not in the base destructor, matters: notified_ and stall_ are destroyed right
  // after this body, and answer() uses both.
  ~FakeNotificationServer() override { stop(); }

  std::vector<Notified> notified() const {
    // Returns a copy made under the base's mutex, the same one answer() holds while appending, so
    // a test can inspect the list while calls still come in.
    std::lock_guard lock(state_mutex());
    return notified_;
  }
  // Stops answering (the call waits for its own time-out) while set.
  void stall(bool stall) { stall_ = stall; }
  void invoke(std::uint32_t id, const std::string& key) {
    // The lambda captures id and key by value, so it does not depend on the caller's string still
    // existing when it runs.
    post([id, key](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "ActionInvoked", "us", id, key.c_str());
    });
  }
  void close(std::uint32_t id) {
    post([id](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "NotificationClosed", "uu", id, std::uint32_t{2});
    });
  }

 private:
  int answer(const testing::BusCall& call, sd_bus_message* message) override {
    if (call.member != "Notify") return sd_bus_reply_method_return(message, "");
    // A stalled call returns before it is recorded, so it uses up no id.
    if (stall_) return 1;  // handled, never answered
    Notified seen;
    // The read below starts at replaces_id, the second argument of Notify: the leading string has
    // been consumed by now and is available only through call.texts.
    seen.app_name = call.texts.empty() ? "" : call.texts[0];
    const char *icon = nullptr, *summary = nullptr, *body = nullptr;
    char** actions = nullptr;
    int r = sd_bus_message_read(message, "usss", &seen.replaces_id, &icon, &summary, &body);
    // Unlike the three strings above, which point into the message, this array and its strings are
    // allocated for the caller, hence the frees below.
    if (r >= 0) r = sd_bus_message_read_strv(message, &actions);
    // The hints are not recorded, but they must be stepped over for the read position to reach the
    // timeout.
    if (r >= 0) r = sd_bus_message_skip(message, "a{sv}");
    if (r >= 0) r = sd_bus_message_read(message, "i", &seen.timeout);
    if (r < 0) return r;
    seen.icon = icon;
    seen.summary = summary;
    seen.body = body;
    for (char** each = actions; each && *each; ++each) {
      seen.actions.emplace_back(*each);
      std::free(*each);
    }
    std::free(actions);
    std::lock_guard lock(state_mutex());
    notified_.push_back(std::move(seen));
    // The id is the new length of the list, so the first Notify gets 1 and the second 2. The tests
    // rely on this when they pass literal ids to invoke(). replaces_id is recorded but does not
    // influence the id.
    return sd_bus_reply_method_return(message, "u", static_cast<std::uint32_t>(notified_.size()));
  }

  // Atomic because stall() sets it without taking the state mutex.
  std::atomic<bool> stall_{false};
  std::vector<Notified> notified_;
};

// The presses the backend reports, in order.
struct Presses {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> seen;

  NotificationClick handler() {
    return [this](const std::string& identifier, const std::string& action_id) {
      std::lock_guard lock(mutex);
      seen.emplace_back(identifier, action_id);
      changed.notify_all();
    };
  }
  // Waits for at least count presses, counting those that arrived before the call. A surplus does
  // not make it fail, so tests that must rule out extra presses also compare the size or the whole
  // list.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class NotificationServer : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so the bodies can use server_ and
  // backend_ without null checks.
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    server_ = std::make_unique<FakeNotificationServer>(bus_.address());
    if (!server_->ready()) GTEST_SKIP() << "the private bus refused the fake server";
    backend_ = make_dbus_notification_backend(bus_.address());
    // Registered before a test can post, so no press arrives without a handler.
    backend_->on_click(presses_.handler());
  }

  // Declared first and therefore destroyed last, after the fixture has let go of the server and
  // the backend that connect to it.
  testing::PrivateDbus bus_;
  std::unique_ptr<FakeNotificationServer> server_;
  std::shared_ptr<NotificationBackend> backend_;
  Presses presses_;
};

TEST_F(NotificationServer, ButtonsAreActionsOfOurOwnAndEachPressReportsItsOwnButton) {
  ASSERT_TRUE(backend_->post({"notif_plain", "Plain", "no buttons", {}}));
  ASSERT_TRUE(backend_->post(
      {"notif_a", "Deploy", "done", {{"open", "Open"}, {"again", "Same"}, {"other", "Same"}}}));
  // Both records are present by now: answer() stores each one before it sends the reply that a
  // successful post waits for.
  const auto notified = server_->notified();
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0].app_name, "Kelvo");
  EXPECT_EQ(notified[0].replaces_id, 0u);
  EXPECT_EQ(notified[0].summary, "Plain");
  EXPECT_EQ(notified[0].body, "no buttons");
  EXPECT_TRUE(notified[0].actions.empty());
  EXPECT_EQ(notified[0].timeout, -1);
  // Keys are built from the button's position, not from its id or title, which is what keeps the
  // two buttons titled "Same" apart.
  EXPECT_EQ(notified[1].actions,
            (std::vector<std::string>{"kelvo-action-0", "Open", "kelvo-action-1", "Same",
                                      "kelvo-action-2", "Same"}));

  // The four presses that must report nothing go out ahead of the two valid ones. If one of them
  // were reported, it would stand in the list before "other" and the comparison would fail. The
  // key kelvo-action-2 selects the button at index 2, whose id is "other".
  server_->invoke(2, "default");          // a click on the body presses no button
  server_->invoke(1, "kelvo-action-0");   // the plain one has no buttons
  server_->invoke(2, "kelvo-action-9");   // no such button
  server_->invoke(77, "kelvo-action-0");  // not ours
  server_->invoke(2, "kelvo-action-2");   // the second "Same"
  server_->invoke(2, "kelvo-action-1");   // the first "Same"
  ASSERT_TRUE(presses_.wait_for(2));
  EXPECT_EQ(presses_.all(), (std::vector<std::pair<std::string, std::string>>{
                                {"notif_a", "other"}, {"notif_a", "again"}}));

  // Closed: its id is forgotten, a late press reports nothing.
  server_->close(2);
  server_->invoke(2, "kelvo-action-0");
  // This is the third Notify, so its id is 3. Its press follows the late one for id 2 and shows
  // that signals sent after the close still get through.
  ASSERT_TRUE(backend_->post({"notif_b", "Next", "", {{"go", "Go"}}}));
  server_->invoke(3, "kelvo-action-0");
  ASSERT_TRUE(presses_.wait_for(3));
  std::this_thread::sleep_for(50ms);  // room for a wrong press to arrive, none may
  EXPECT_EQ(presses_.all().back(), (std::pair<std::string, std::string>{"notif_b", "go"}));
  EXPECT_EQ(presses_.all().size(), 3u);
}

TEST_F(NotificationServer, APressFromAnotherSenderThanTheServerIsIgnored) {
  ASSERT_TRUE(backend_->post({"notif_a", "T", "", {{"yes", "Yes"}}}));
  sd_bus* impostor = nullptr;
  ASSERT_GE(sd_bus_new(&impostor), 0);
  sd_bus_set_address(impostor, bus_.address().c_str());
  // Makes the connection register with the bus daemon when it starts and receive a unique name of
  // its own, which is the sender that the backend sees.
  sd_bus_set_bus_client(impostor, 1);
  ASSERT_GE(sd_bus_start(impostor), 0);
  // Path, interface, member, id and key all equal those of a genuine press; only the sender
  // differs.
  sd_bus_emit_signal(impostor, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                     "ActionInvoked", "us", std::uint32_t{1}, "kelvo-action-0");
  // Flushing before the close pushes the signal out before the server sends its own.
  sd_bus_flush_close_unref(impostor);
  server_->invoke(1, "kelvo-action-0");  // the server's own comes after it
  ASSERT_TRUE(presses_.wait_for(1));
  std::this_thread::sleep_for(50ms);
  // Both signals would report the same button, so only the count can reveal that the first one was
  // accepted.
  EXPECT_EQ(presses_.all().size(), 1u);
}

TEST_F(NotificationServer, RefusalsNoServerAndASilentServerAreErrorsWithinABoundedWait) {
  server_->refuse(true);
  auto refused = backend_->post({"notif_a", "T", "", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Platform error: Notify failed: org.freedesktop.DBus.Error.AccessDenied: refused by "
            "the test");
  server_->refuse(false);

  server_->stall(true);
  const auto started = std::chrono::steady_clock::now();
  auto silent = backend_->post({"notif_b", "T", "", {}});
  ASSERT_FALSE(silent);
  // The stalled server never replies, so post() returns only because its own time limit runs out;
  // ten seconds is the upper bound accepted here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(silent.error().message().starts_with("Platform error: Notify failed: "))
      << silent.error().message();
  server_->stall(false);
  EXPECT_TRUE(backend_->post({"notif_c", "T", "", {}}));  // the backend carries on

  // The backend keeps its bus connection; only the owner of the notification name goes away.
  server_.reset();  // no server on the bus
  auto none = backend_->post({"notif_d", "T", "", {}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("Platform error: Notify failed: "))
      << none.error().message();

  // Creating a backend does not fail for lack of a bus. The error appears at post(), here and for
  // the socket path below.
  auto no_bus = make_dbus_notification_backend("");
  EXPECT_EQ(no_bus->post({"notif_e", "T", "", {}}).error().message(),
            "Platform error: notifications unavailable: no session bus");
  EXPECT_FALSE(make_dbus_notification_backend("unix:path=/nonexistent/kelvo-bus")
                   ->post({"notif_f", "T", "", {}}));
}

TEST_F(NotificationServer, ThousandsOfNotificationsWithButtonsShareOneBusThread) {
  const auto threads = [] {
    std::size_t count = 0;
    // Linux lists one directory entry here for each thread of the process.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      ++count;
    return count;
  };
  // The first post comes before the baseline count, so a thread started on first use is already
  // included.
  ASSERT_TRUE(backend_->post({"notif_0", "T", "", {{"a", "A"}, {"b", "B"}}}));
  const std::size_t before = threads();
  // The server numbers from 1 and the identifiers from 0, so notif_i has id i + 1: the press for
  // id 1500 below belongs to notif_1499, and key index 1 is its button "b".
  for (int i = 1; i < 2000; ++i)
    ASSERT_TRUE(backend_->post({"notif_" + std::to_string(i), "T", "", {{"a", "A"}, {"b", "B"}}}));
  EXPECT_EQ(threads(), before);
  server_->invoke(1500, "kelvo-action-1");
  ASSERT_TRUE(presses_.wait_for(1));
  EXPECT_EQ(presses_.all()[0], (std::pair<std::string, std::string>{"notif_1499", "b"}));
}

// Opens the file afresh on each call, so polling sees what a child has written since. A file that
// does not exist yet reads as empty text.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program of the test's own, ended with the test.
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string>& argv, const std::filesystem::path& output,
        const std::vector<std::string>& environment = {}) {
    pid = ::fork();
    // The parent leaves here, also when fork failed; pid is then -1 and the destructor does
    // nothing.
    if (pid != 0) return;
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // putenv keeps the pointer instead of copying, which suffices because the strings outlive the
    // exec that follows.
    for (const auto& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execvp needs a null pointer at the end of the list. If the program cannot be run, the child
    // ends with _exit, which skips the exit handlers and buffered output inherited from the test
    // process.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ~Child() {
    // The guard is essential: kill with pid -1 would signal every process the user may signal. The
    // wait afterwards reaps the child.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// The condition is tried at least once, and the limit is checked only between tries, so a slow
// condition can run past it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST_F(NotificationServer, DbusMonitorSeesTheExactNotifyCall) {
  testing::TempDir dir;
  const auto log = dir.path() / "monitor.log";
  Child monitor({"dbus-monitor", "--address", bus_.address(),
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
                log);
  // dbus-monitor prints the name it was given once it listens.
  if (!wait_until([&] { return read_all(log).find("NameAcquired") != std::string::npos; }))
    GTEST_SKIP() << "dbus-monitor did not start: " << read_all(log);
  ASSERT_TRUE(backend_->post({"notif_a",
                              "Build \"42\"",
                              "line one\nline two",
                              {{"retry", "Retry"}, {"logs", "Show logs"}}}));
  // The timeout is the last argument of Notify, so once it is in the log the whole call has been
  // printed.
  ASSERT_TRUE(wait_until([&] { return read_all(log).find("int32 -1") != std::string::npos; }));
  const std::string text = read_all(log);
  const std::string call = text.substr(text.find("member=Notify"));
  // The parts must appear in this order, but text between them is not checked. The second pair of
  // brackets is the hints.
  const std::vector<std::string> in_order = {"string \"Kelvo\"",
                                             "uint32 0",
                                             "string \"\"",
                                             "string \"Build \"42\"\"",
                                             "string \"line one",
                                             "line two\"",
                                             "array [",
                                             "string \"kelvo-action-0\"",
                                             "string \"Retry\"",
                                             "string \"kelvo-action-1\"",
                                             "string \"Show logs\"",
                                             "]",
                                             "array [",
                                             "]",
                                             "int32 -1"};
  std::size_t at = 0;
  for (const auto& part : in_order) {
    const auto found = call.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing " << part << " in " << call;
    // Searching on from the end of the last match makes repeated parts such as the two "array ["
    // match different places.
    at = found + part.size();
  }
}

// dunst on the private bus, drawing on a private Xvfb; dunstctl (which asks
// dunst over the same bus) stands for the user choosing the button.
TEST_F(NotificationServer, DunstShowsItAndReportsThePressedButton) {
  server_.reset();  // dunst takes the name
  if (::system("command -v dunst >/dev/null && command -v dunstctl >/dev/null && "
               "command -v Xvfb >/dev/null") != 0)
    GTEST_SKIP() << "dunst or Xvfb is not installed";
  testing::TempDir dir;
  testing::PrivateXvfb xvfb("640x480x24");
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb did not start";
  const std::string display = xvfb.display();
  // The temporary stream closes at the end of this statement, so the file is complete before dunst
  // reads it.
  std::ofstream(dir.path() / "dunstrc") << "[global]\nfont = Monospace 8\n";
  Child dunst({"dunst", "-config", (dir.path() / "dunstrc").string()}, dir.path() / "dunst.log",
              {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
  // GetNameOwner answers with an error while nobody owns the name, and dbus-send then exits with a
  // non-zero status.
  const auto owned = [&] {
    return ::system(("dbus-send --bus='" + bus_.address() +
                     "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                     "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.Notifications "
                     ">/dev/null 2>&1")
                        .c_str()) == 0;
  };
  if (!wait_until(owned, 10s))
    GTEST_SKIP() << "dunst did not start: " << read_all(dir.path() / "dunst.log");
  const std::string dunstctl = "DBUS_SESSION_BUS_ADDRESS='" + bus_.address() + "' dunstctl ";

  ASSERT_TRUE(backend_->post({"notif_a", "From the test", "one button", {{"yes", "Yes"}}}));
  const auto displayed = [&] {
    FILE* out = ::popen((dunstctl + "count displayed 2>/dev/null").c_str(), "r");
    char line[64] = {0};
    const bool read = out && ::fgets(line, sizeof line, out);
    if (out) ::pclose(out);
    // A failed run gives -1, which differs from a real count of zero and simply lets the polling
    // go on.
    return read ? std::atoi(line) : -1;
  };
  ASSERT_TRUE(wait_until([&] { return displayed() == 1; }));
  // With one button and no default action, dunst's "action" presses that button.
  ASSERT_EQ(::system((dunstctl + "action 0 >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(presses_.wait_for(1));
  EXPECT_EQ(presses_.all()[0], (std::pair<std::string, std::string>{"notif_a", "yes"}));
}

}  // namespace
}  // namespace kelvo::platform
