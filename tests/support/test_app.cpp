/*
 * Builds the application over fake backends in the test's own process and carries calls to it. A
 * call becomes a request with a shared reply slot; the application's callback fills the slot from
 * whichever thread replies, while the waiting side keeps running main-loop tasks, because the
 * test's thread is also the main thread. Pages add what a window would receive: events through a
 * subscription, and channel messages through a sink that their requests share. Replies, events and
 * channel messages may come from other threads, so each is guarded by a mutex. On teardown the
 * application goes before the pages and the directory.
 */
#include "test_app.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <optional>
#include <stdexcept>

#include "kelvo/base/json_raw.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/ipc_channel.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/locale/preferred_languages.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/display_list.h"
#include "kelvo/platform/input.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/power_backend.h"
#include "kelvo/platform/quicklook.h"
#include "kelvo/platform/sleep_signals.h"
#include "kelvo/platform/system_actions_backend.h"
#include "kelvo/platform/system_appearance.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

// Nothing listens there: the rates fetch fails at once and never leaves the machine.
constexpr const char* kUnreachableService = "http://127.0.0.1:1";

// A reply that has not come after this long means the call was lost.
constexpr auto kReplyDeadline = 30s;

class FixedLanguages final : public locale::PreferredLanguages {
 public:
  explicit FixedLanguages(std::vector<std::string> languages) : languages_(std::move(languages)) {}
  std::vector<std::string> preferred_languages() const override { return languages_; }

 private:
  std::vector<std::string> languages_;
};

// mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards it holds
// the path of the created directory.
std::filesystem::path make_temp_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp directory");
  return pattern;
}

}  // namespace

TestApp::TestApp() : TestApp(TestAppOptions{}) {}

// The same fake objects go to the application and stay in the members, so a test can inspect what
// the application was handed. With options.root set, say to the directory of an earlier
// application, no temp directory is made and the destructor leaves the given one in place.
TestApp::TestApp(TestAppOptions options)
    : root_(options.root ? *options.root : make_temp_root()),
      owns_root_(!options.root),
      clock_(std::make_shared<ManualClock>()),
      notifications_(std::make_shared<platform::FakeNotificationBackend>()),
      power_(std::make_shared<platform::FakePowerBackend>()),
      system_actions_(std::make_shared<platform::FakeSystemActionsBackend>()),
      sleep_signals_(std::make_shared<platform::FakeSleepSignals>()),
      clipboard_(std::make_shared<platform::FakeClipboard>()),
      app_presence_(std::make_shared<platform::FakeAppPresence>()),
      opener_(std::make_shared<platform::FakeOpener>()),
      key_store_(options.key_store ? options.key_store
                                   : std::make_shared<platform::FakeKeyStore>()),
      workspace_(std::make_shared<platform::FakeWorkspace>()),
      displays_(options.several_displays ? platform::StaticDisplayList::several()
                                         : platform::StaticDisplayList::single()),
      system_appearance_(std::make_shared<platform::FakeSystemAppearance>()),
      input_(std::make_shared<platform::RecordingKeyInput>()),
      haptics_(std::make_shared<platform::FakeHaptics>()),
      preview_panel_(std::make_shared<platform::InMemoryPreviewPanel>()),
      sleeps_(std::make_shared<std::vector<std::chrono::milliseconds>>()) {
  app::AppEnvironment env;
  env.paths = host::app_paths_under(root_);
  env.args = std::move(options.args);
  env.cwd = root_.string();
  env.home = root_ / "home";
  env.resource_dir = options.resource_dir;
  env.clock = clock_;
  // Timers follow the manual clock, so none falls due because real time passes. advance() relies
  // on this concrete type.
  env.make_timers = [clock = clock_](host::TaskExecutor&) {
    return std::make_unique<host::ManualTimerService>(*clock);
  };
  env.platform.notifications = notifications_;
  env.platform.power = power_;
  env.platform.system_actions = system_actions_;
  env.platform.sleep_signals = sleep_signals_;
  env.platform.clipboard = clipboard_;
  env.platform.app_presence = app_presence_;
  env.platform.opener = opener_;
  env.platform.workspace = workspace_;
  env.platform.displays = displays_;
  env.platform.system_appearance = system_appearance_;
  env.platform.input = input_;
  env.platform.haptics = haptics_;
  env.platform.preview_panel = preview_panel_;
  // Called on the main thread, the test's own.
  env.platform.sleep = [sleeps = sleeps_](std::chrono::milliseconds pause) {
    // The pause is noted and returns at once, so it costs the test no real time.
    sleeps->push_back(pause);
  };
  env.languages = std::make_shared<FixedLanguages>(std::move(options.languages));
  env.key_store = key_store_;
  env.variables = {{"KELVO_RATES_FIAT_URL", kUnreachableService},
                   {"KELVO_RATES_CRYPTO_URL", kUnreachableService},
                   // Never fetched (not https): the built-in runtime catalog answers.
                   {"KELVO_RUNTIMES_CATALOG_URL", kUnreachableService},
                   // Tests commit the compositor's transactions by hand.
                   {"KELVO_DRIVE_COMMITS", "0"}};
  // Applied after the defaults, so the test's value wins: a KELVO_DRIVE_COMMITS in the options
  // replaces the "0" above.
  for (auto& [name, value] : options.variables) env.variables[name] = value;
  if (options.worker_threads) env.runtime.worker_threads = *options.worker_threads;
  // The update check a timer may start is refused before any request (not https).
  env.context_options.updater_endpoint = kUnreachableService;
  env.single_instance = false;
  env.ipc_socket = false;

  auto built = app::Application::build(std::move(env));
  if (!built)
    throw std::runtime_error("the test application could not be built: " + built.error().message);
  // The value of build() is a variant; std::get throws std::bad_variant_access if it holds
  // anything but an application.
  app_ = std::move(std::get<std::unique_ptr<app::Application>>(*built));
  if (options.start) {
    if (auto started = start(); !started)
      throw std::runtime_error("the test application did not start: " + started.error().message);
  }
}

// Start-up runs as a main-loop task, and pump() runs that task before this method returns. That is
// why the task may capture the local `failure` by reference.
kelvo::Expected<void, app::FatalError> TestApp::start() {
  std::optional<app::FatalError> failure;
  app_->main_loop().post([&] {
    if (auto started = app_->start(); !started) failure = std::move(started).error();
  });
  pump();
  if (failure) return kelvo::Unexpected(std::move(*failure));
  return {};
}

std::vector<std::chrono::milliseconds> TestApp::sleeps() const { return *sleeps_; }

TestApp::~TestApp() {
  // The application first: its threads may be emitting to a page right now.
  app_.reset();
  pages_.clear();
  // A root the test supplied stays, so that another application can start on its data.
  if (!owns_root_) return;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// Looks the window's URL up at each call. An unregistered window sends an empty URL and leaves the
// answer to the application.
InvokeResult TestApp::invoke(const std::string& window, const std::string& command,
                             const kelvo::Json& args) {
  auto registered = app_->windows().get(window);
  return invoke_from(window, registered ? registered->url() : std::string(), command, args);
}

kelvo::Json TestApp::ok(const std::string& command, const kelvo::Json& args) {
  auto reply = invoke("main", command, args);
  // gtest evaluates the streamed text only when the expectation fails, so error() is not called on
  // a successful reply.
  EXPECT_TRUE(reply) << command << ": " << reply.error().dump();
  return reply ? *reply : kelvo::Json();
}

kelvo::Json TestApp::refused(const std::string& command, const kelvo::Json& args) {
  auto reply = invoke("main", command, args);
  EXPECT_FALSE(reply) << command << " answered " << (reply ? reply->dump() : "");
  // An unexpected answer gives null, so the test goes on with a value after the recorded failure.
  return reply ? kelvo::Json() : reply.error();
}

// Held jointly by the PendingCall, its copies and the reply callback, so a reply that comes after
// the caller gave up still has a live slot to land in.
struct PendingCall::State {
  std::mutex mutex;
  std::condition_variable replied;
  std::optional<host::IpcReply> reply;
};

// Only looks and does not pump: a command that needs the main thread stays unanswered until
// something else pumps. The call must come from send(), which creates the state.
bool PendingCall::replied() const {
  std::lock_guard lock(state_->mutex);
  return state_->reply.has_value();
}

InvokeResult TestApp::invoke_from(const std::string& window, const std::string& page_url,
                                  const std::string& command, const kelvo::Json& args) {
  // Null arguments are sent as an empty object, as in TestPage::begin.
  auto pending = send(host::IpcRequest{
      window, page_url, command,
      std::make_shared<const kelvo::Json>(args.is_null() ? kelvo::Json::object() : args)});
  return await_reply(pending);
}

PendingCall TestApp::send(host::IpcRequest request) {
  PendingCall pending;
  // Copied before the request is moved away below; await_reply names the command when no reply
  // comes.
  pending.command_ = request.command;
  pending.state_ = std::make_shared<PendingCall::State>();
  app_->invoke(std::move(request), [state = pending.state_](host::IpcReply reply) {
    std::lock_guard lock(state->mutex);
    state->reply = std::move(reply);
    state->replied.notify_all();
  });
  return pending;
}

// Alternates pumping with waits of 1 ms because one thread plays both roles: if it only blocked, a
// command that runs on the main thread could never reply. The reply is read but not consumed, so
// awaiting the same call again gives the same result.
InvokeResult TestApp::await_reply(PendingCall& call) {
  auto& pending = *call.state_;
  // Measured in real time, since the manual clock moves only when a test advances it.
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  while (true) {
    pump();
    // Taken after pump() and released at the end of each round. A reply made inside pump() locks
    // this same mutex on this same thread, so holding it across the pump would deadlock.
    std::unique_lock lock(pending.mutex);
    // Asynchronous commands reply from the runtime; their reply may in turn
    // have queued main-thread work, which the next pump runs.
    if (pending.replied.wait_for(lock, 1ms, [&] { return pending.reply.has_value(); })) break;
    if (std::chrono::steady_clock::now() > deadline)
      return kelvo::Unexpected(
          kelvo::Json("the test application got no reply to " + call.command_));
  }
  // Lets main-thread work queued along with the reply finish before the test looks at its effects.
  pump();
  auto& reply = *pending.reply;
  // As a page reads it: a reply written as JSON text is read back.
  kelvo::Json body = reply.body ? kelvo::parsed_json(*reply.body) : kelvo::Json();
  if (reply.ok) return body;
  return kelvo::Unexpected(std::move(body));
}

// The page keeps the URL its window had on first use, whereas TestApp::invoke looks it up afresh.
// Pages are held by pointer, so a returned reference stays valid while other pages are added.
TestPage& TestApp::page(const std::string& window) {
  auto& slot = pages_[window];
  if (!slot) {
    auto registered = app_->windows().get(window);
    // The constructor of TestPage is private with TestApp as a friend, so std::make_unique could
    // not call it.
    slot.reset(new TestPage(*this, window, registered ? registered->url() : std::string()));
  }
  return *slot;
}

// The handlers capture this TestApp, so the returned server must be destroyed before it.
std::unique_ptr<host::IpcSocketServer> TestApp::serve_socket(const std::filesystem::path& path) {
  host::IpcSocketOptions options;
  options.socket_path = path;
  options.invoke = [this](host::IpcRequest request, host::IpcReplySink reply) {
    app_->invoke(std::move(request), std::move(reply));
  };
  options.subscribe = [](const std::string&, host::WindowEventCallback) {
    return host::WindowEventSubscription();
  };
  options.window_exists = [this](const std::string& label) {
    return app_->windows().contains(label);
  };
  options.page_url_for = [this](const std::string& label) {
    auto window = app_->windows().get(label);
    return window ? window->url() : std::string();
  };
  auto server = host::IpcSocketServer::start(std::move(options));
  if (!server) throw std::runtime_error("the test socket: " + server.error().message());
  return std::move(server).value();
}

std::size_t TestApp::pump() { return app_->main_loop().run_pending(); }

void TestApp::advance(std::chrono::nanoseconds by) {
  // The cast holds because the constructor's make_timers creates a ManualTimerService.
  static_cast<host::ManualTimerService&>(app_->timers()).advance(by);
  pump();
}

// What the page's calls send on their channels, by channel; closed with the page.
struct TestPage::Channels final : host::IpcChannelSink {
  // Runs on whichever thread the command sends from. Once the page is closed it answers false and
  // stores nothing.
  bool send(const std::string& channel, std::string message) override {
    std::lock_guard lock(mutex);
    if (closed) return false;
    received[channel].push_back(kelvo::Json::parse(message));
    return true;
  }

  mutable std::mutex mutex;
  bool closed = false;
  std::map<std::string, std::vector<kelvo::Json>> received;
};

TestPage::TestPage(TestApp& app, std::string label, std::string url)
    : app_(app),
      label_(std::move(label)),
      url_(std::move(url)),
      channels_(std::make_shared<Channels>()) {
  // The callback runs on the emitting thread and uses mutex_ and events_. subscription_ is
  // declared after both, so it is released before they are destroyed.
  subscription_ = app_.app().events().subscribe_window(
      label_, [this](const std::string& event, const kelvo::Json& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
      });
}

// Requests still running share the sink and can outlive the page. Closing it under its lock makes
// their later sends answer false instead of piling up messages nobody reads.
TestPage::~TestPage() {
  std::lock_guard lock(channels_->mutex);
  channels_->closed = true;
}

InvokeResult TestPage::invoke(const std::string& command, const kelvo::Json& args) {
  auto pending = begin(command, args);
  return app_.await_reply(pending);
}

// Unlike TestApp::invoke_from, this hands the page's sink over with the request, which is how
// messages reach channel_messages().
PendingCall TestPage::begin(const std::string& command, const kelvo::Json& args) {
  return app_.send(host::IpcRequest{
      label_, url_, command,
      std::make_shared<const kelvo::Json>(args.is_null() ? kelvo::Json::object() : args),
      channels_});
}

std::vector<kelvo::Json> TestPage::channel_messages(const std::string& channel) const {
  std::lock_guard lock(channels_->mutex);
  auto found = channels_->received.find(channel);
  // A channel that has received nothing yet and one no call ever named both read as empty.
  return found == channels_->received.end() ? std::vector<kelvo::Json>{} : found->second;
}

std::vector<RecordedEvent> TestPage::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> TestPage::take_events() {
  std::lock_guard lock(mutex_);
  // Taking and clearing happen under one lock, so an event that arrives meanwhile lands in the
  // next batch and is not lost.
  return std::exchange(events_, {});
}

std::vector<RecordedEvent> TestPage::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> named;
  for (const auto& event : events_)
    if (event.name == name) named.push_back(event);
  return named;
}

}  // namespace kelvo::testing
