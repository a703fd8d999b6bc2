#pragma once
// The application as `kelvo` builds it, with fake platform backends, a
// manual clock and its directories in a fresh temp dir, for tests that go
// through IPC as the front end does:
//
//   kelvo::testing::TestApp app;
//   auto locale = app.invoke("main", "get_system_locale", {});
//   ASSERT_TRUE(locale) << locale.error();
//   const kelvo::Json same = app.ok("get_system_locale");  // or fails the test
//
//   auto& page = app.page("main");
//   app.app().events().emit("kelvo:deep-link", "kelvo://x");
//   EXPECT_EQ(page.events().size(), 1u);
//
//   auto run = page.begin("agents_run_silent", {..., {"onEvent", "run-1"}});
//   ... page.invoke("agents_cancel_run", ...) while it runs ...
//   auto answer = app.await_reply(run);
//   page.channel_messages("run-1");  // what the command sent on its channel
//
// The test's thread is the main thread: invoke() and advance() run the
// main-thread tasks until they are done. Not thread-safe itself. It serves
// no IPC socket of its own (a socket client would wait for a main thread
// that only runs when the test pumps): process tests drive the socket, and
// serve_socket() serves one for calls that never need the main thread.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/app/application.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::host {
class IpcSocketServer;
class ManualTimerService;
}  // namespace kelvo::host
namespace kelvo::platform {
class FakeAppPresence;
class FakeClipboard;
class FakeHaptics;
class FakeSystemAppearance;
class FakeWorkspace;
class RecordingKeyInput;
class StaticDisplayList;
class FakeKeyStore;
class FakeNotificationBackend;
class FakePowerBackend;
class FakeSystemActionsBackend;
class FakeSleepSignals;
class FakeOpener;
class InMemoryPreviewPanel;
}  // namespace kelvo::platform

namespace kelvo::testing {

// The value, or the error value (an error object or a JSON string).
using InvokeResult = kelvo::Expected<kelvo::Json, kelvo::Json>;

struct RecordedEvent {
  std::string name;
  kelvo::Json payload;
};

struct TestAppOptions {
  std::vector<std::string> args = {"/usr/bin/kelvo"};
  // The user's preferred languages, most preferred first.
  std::vector<std::string> languages = {"en-US"};
  // Create the windows and run the start-up sequence; a failure throws.
  bool start = true;
  // Use this directory as the root (it is kept afterwards), e.g. to start a
  // second application on the data of a first; default: a fresh temp dir,
  // removed at the end.
  std::optional<std::filesystem::path> root{};
  // The key store, shared between applications that stand for restarts of
  // one program; default: a new, empty one.
  std::shared_ptr<platform::FakeKeyStore> key_store{};
  // Process environment variables the application sees (its areas' settings).
  std::map<std::string, std::string> variables{};
  // The async runtime's worker count; default: the runtime's own.
  std::optional<std::size_t> worker_threads{};
  // The three displays of StaticDisplayList::several() instead of the program's one.
  bool several_displays = false;
  // The read-only files installed with the program; default: beside the test's executable.
  std::optional<std::filesystem::path> resource_dir{};
};

class TestApp;

// A call sent and not waited for yet (TestApp::await_reply waits).
class PendingCall {
 public:
  bool replied() const;

 private:
  friend class TestApp;
  struct State;
  std::string command_;
  std::shared_ptr<State> state_;
};

// A page loaded in one window: calls commands and records the events sent
// to that window and the messages its calls' channels receive.
class TestPage {
 public:
  ~TestPage();
  const std::string& label() const { return label_; }
  const std::string& url() const { return url_; }
  InvokeResult invoke(const std::string& command, const kelvo::Json& args = kelvo::Json::object());
  // Sends the call without waiting for its reply.
  PendingCall begin(const std::string& command, const kelvo::Json& args = kelvo::Json::object());
  // The messages sent so far on the channel the page's calls named `channel`.
  std::vector<kelvo::Json> channel_messages(const std::string& channel) const;
  std::vector<RecordedEvent> events() const;
  // The events so far, forgetting them.
  std::vector<RecordedEvent> take_events();
  std::vector<RecordedEvent> events_named(const std::string& name) const;

 private:
  friend class TestApp;
  TestPage(TestApp& app, std::string label, std::string url);

  TestApp& app_;
  std::string label_;
  std::string url_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::shared_ptr<void> subscription_;
  struct Channels;
  std::shared_ptr<Channels> channels_;
};

class TestApp {
 public:
  TestApp();
  explicit TestApp(TestAppOptions options);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Creates the windows and runs the start-up sequence (with `start` false).
  kelvo::Expected<void, app::FatalError> start();

  // A call from the page of `window` (the URL it loaded); waits for the reply.
  // invoke_from names the calling page's URL itself.
  InvokeResult invoke(const std::string& window, const std::string& command,
                      const kelvo::Json& args = {});
  InvokeResult invoke_from(const std::string& window, const std::string& page_url,
                           const std::string& command, const kelvo::Json& args);
  // A call from the main window that must succeed: its value; a refusal fails the
  // test and answers null. refused(): the error of one that must be refused.
  // Waits for the reply of a call sent with TestPage::begin, running the main
  // thread's tasks meanwhile.
  InvokeResult await_reply(PendingCall& call);
  kelvo::Json ok(const std::string& command, const kelvo::Json& args = kelvo::Json::object());
  kelvo::Json refused(const std::string& command, const kelvo::Json& args = kelvo::Json::object());

  // The page of a window, created on first use; it records events from then on.
  TestPage& page(const std::string& window);

  // The IPC socket served at `path` on this application's invoke handler, as
  // `kelvo` serves it but without events. Calls of asynchronous and blocking
  // commands are answered without a pump; a synchronous one waits for it.
  std::unique_ptr<host::IpcSocketServer> serve_socket(const std::filesystem::path& path);

  // Runs the main-thread tasks until none is left; answers how many ran.
  std::size_t pump();
  // Moves the manual clock, firing the timers that fall due, then pumps.
  void advance(std::chrono::nanoseconds by);

  app::Application& app() { return *app_; }
  ManualClock& clock() { return *clock_; }
  const std::filesystem::path& root() const { return root_; }
  platform::FakeNotificationBackend& notifications() { return *notifications_; }
  platform::FakePowerBackend& power() { return *power_; }
  platform::FakeSystemActionsBackend& system_actions() { return *system_actions_; }
  platform::FakeSleepSignals& sleep_signals() { return *sleep_signals_; }
  platform::FakeClipboard& clipboard() { return *clipboard_; }
  platform::FakeAppPresence& app_presence() { return *app_presence_; }
  platform::FakeOpener& opener() { return *opener_; }
  platform::FakeKeyStore& key_store() { return *key_store_; }
  platform::FakeWorkspace& workspace() { return *workspace_; }
  platform::StaticDisplayList& displays() { return *displays_; }
  platform::FakeSystemAppearance& system_appearance() { return *system_appearance_; }
  platform::RecordingKeyInput& input() { return *input_; }
  platform::FakeHaptics& haptics() { return *haptics_; }
  platform::InMemoryPreviewPanel& preview_panel() { return *preview_panel_; }
  // The waits the application asked for instead of sleeping.
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  friend class TestPage;
  PendingCall send(host::IpcRequest request);

  std::filesystem::path root_;
  bool owns_root_ = true;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<platform::FakeNotificationBackend> notifications_;
  std::shared_ptr<platform::FakePowerBackend> power_;
  std::shared_ptr<platform::FakeSystemActionsBackend> system_actions_;
  std::shared_ptr<platform::FakeSleepSignals> sleep_signals_;
  std::shared_ptr<platform::FakeClipboard> clipboard_;
  std::shared_ptr<platform::FakeAppPresence> app_presence_;
  std::shared_ptr<platform::FakeOpener> opener_;
  std::shared_ptr<platform::FakeKeyStore> key_store_;
  std::shared_ptr<platform::FakeWorkspace> workspace_;
  std::shared_ptr<platform::StaticDisplayList> displays_;
  std::shared_ptr<platform::FakeSystemAppearance> system_appearance_;
  std::shared_ptr<platform::RecordingKeyInput> input_;
  std::shared_ptr<platform::FakeHaptics> haptics_;
  std::shared_ptr<platform::InMemoryPreviewPanel> preview_panel_;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps_;
  std::unique_ptr<app::Application> app_;
  std::map<std::string, std::unique_ptr<TestPage>> pages_;
};

}  // namespace kelvo::testing
