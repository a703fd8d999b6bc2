// The Linux keep-awake, system-action and sleep-signal backends against a
// logind (and a screen saver) of the test's own on private buses: what they
// ask, the inhibitor descriptors they hold and close, the signals they follow
// and the refusals they pass on. Nothing reaches the machine's buses; without
// dbus-daemon the tests skip.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_bus_service.h"
#include "kelvo/platform/power_backend.h"
#include "kelvo/platform/sleep_signals.h"
#include "kelvo/platform/system_actions_backend.h"
#include "private_dbus.h"

namespace kelvo::platform {
namespace {

using testing::FakeLogind;

// org.freedesktop.ScreenSaver: a cookie for each Inhibit, the cookies handed back.
class FakeScreenSaver final : public testing::FakeBusService {
 public:
  explicit FakeScreenSaver(const std::string& address)
      : FakeBusService(address, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver") {
    // Serving starts here and not in the base constructor, because the thread calls the virtual
    // answer(), which exists only once this class is being built and its members are set.
    serve();
  }
  // Joins the thread while answer() and the members it uses still exist; the base destructor would
  // stop it too late.
  ~FakeScreenSaver() override { stop(); }
  std::vector<std::uint32_t> handed_back() const {
    std::lock_guard lock(state_mutex());
    return handed_back_;
  }

 private:
  int answer(const testing::BusCall& call, sd_bus_message* message) override {
    // This is the same mutex that guards the recorded calls. The base class lets go of it before
    // calling answer(), otherwise locking it here would deadlock.
    std::lock_guard lock(state_mutex());
    if (call.member == "Inhibit") return sd_bus_reply_method_return(message, "u", next_cookie_++);
    if (call.member == "UnInhibit") {
      // The base class reads leading strings only and stops at the first other type, so the cookie
      // is still unread in the message.
      std::uint32_t cookie = 0;
      sd_bus_message_read(message, "u", &cookie);
      handed_back_.push_back(cookie);
    }
    return sd_bus_reply_method_return(message, "");
  }

  // The cookies run 7, 8, 9 in the order granted, and the tests rely on these numbers. A refused
  // Inhibit uses none up, since refusals are sent before answer() is reached.
  std::uint32_t next_cookie_ = 7;
  std::vector<std::uint32_t> handed_back_;
};

class Logind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    logind_ = std::make_unique<FakeLogind>(bus_.address());
    if (!logind_->ready()) GTEST_SKIP() << "the private bus refused the fake logind";
  }

  // Declared before logind_ so that it is destroyed after it: the fake service closes its
  // connection while its bus is still there.
  testing::PrivateDbus bus_;
  std::unique_ptr<FakeLogind> logind_;
};

TEST_F(Logind, AKeepAwakeHoldsAnIdleInhibitorUntilReleased) {
  // The empty second address means that there is no session bus, and so no screen saver to ask.
  auto power = make_linux_power_backend(bus_.address(), "");
  auto handle = power->inhibit("t", {true, true, false}, "rendering");
  ASSERT_TRUE(handle) << handle.error().message();
  // No wait is needed: the fake records a call before it replies, and inhibit() has returned with
  // the descriptor from that reply.
  const auto calls = logind_->calls();
  ASSERT_EQ(calls.size(), 1u);  // no screen saver: the display as idle, one descriptor
  EXPECT_EQ(calls[0].member, "Inhibit");
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"idle", "Kelvo", "rendering", "block"}));
  EXPECT_EQ(logind_->open_inhibitors(), 1u);
  handle->reset();
  // The fake keeps the read end of a pipe and gives away the write end, so a hang-up shows that
  // the last copy was closed. Up to 2 s are allowed for it.
  EXPECT_EQ(logind_->open_inhibitors("idle", 2000), 0u);

  logind_->refuse(true);
  // With none of the flags set the backend still asks for an idle inhibitor, as the error's text
  // shows.
  auto refused = power->inhibit("t", {}, "r");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Power error: Inhibit(idle) failed: "))
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("refused by the test"), std::string::npos);
}

TEST_F(Logind, ActionsFollowCanAnswersAndActOnTheOwnSession) {
  auto actions = make_linux_system_actions_backend(bus_.address());
  using A = SystemAction;
  EXPECT_EQ(actions->supported(), (std::vector<A>{A::Sleep, A::Hibernate, A::LockScreen, A::LogOut,
                                                  A::Restart, A::ShutDown}));
  // Answering no removes the four actions that logind has a Can question for. Locking and logging
  // out stay, as they act on the session. An answer of challenge, below, counts as supported.
  logind_->answer_can("no");
  EXPECT_EQ(actions->supported(), (std::vector<A>{A::LockScreen, A::LogOut}));
  logind_->answer_can("challenge");
  EXPECT_EQ(actions->supported().size(), 6u);

  ASSERT_TRUE(actions->run(A::LogOut));
  ASSERT_TRUE(actions->run(A::Sleep));
  const auto calls = logind_->calls();
  ASSERT_GE(calls.size(), 3u);
  // The fake gives out this path only as its answer to GetSessionByPID, so the backend must have
  // looked up its own session rather than assumed one.
  EXPECT_EQ(calls[calls.size() - 2].path, FakeLogind::kSessionPath);
  EXPECT_EQ(calls[calls.size() - 2].member, "Terminate");  // this session only
  EXPECT_EQ(calls.back().member, "Suspend");

  logind_->refuse(true);
  auto refused = actions->run(A::Restart);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Platform error: restart: "))
      << refused.error().message();
  // With each call refused even locking and logging out disappear, so they too depend on logind
  // answering.
  EXPECT_TRUE(actions->supported().empty());
}

TEST_F(Logind, TheDisplayIsKeptLitThroughTheScreenSaverAndItsCookieHandedBack) {
  // A second daemon plays the session bus, while the fixture's bus plays the system bus with
  // logind on it.
  testing::PrivateDbus session;
  if (session.address().empty()) GTEST_SKIP() << "no second dbus-daemon";
  FakeScreenSaver saver(session.address());
  ASSERT_TRUE(saver.ready());
  auto power = make_linux_power_backend(bus_.address(), session.address());

  // The display alone: the screen saver's inhibitor and nothing of logind's.
  auto display = power->inhibit("t", {false, true, false}, "a film");
  ASSERT_TRUE(display) << display.error().message();
  auto calls = saver.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls.back().member, "Inhibit");
  EXPECT_EQ(calls.back().texts, (std::vector<std::string>{"Kelvo", "a film"}));
  EXPECT_TRUE(logind_->calls().empty());
  display->reset();
  // Read without waiting, so this relies on reset() returning only after UnInhibit was answered.
  // The descriptor checks further down do allow time.
  EXPECT_EQ(saver.handed_back(), std::vector<std::uint32_t>{7});

  // The display and the system: a cookie and an idle descriptor, both let go.
  auto both = power->inhibit("u", {true, true, false}, "a talk");
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(logind_->open_inhibitors("idle"), 1u);
  both->reset();
  EXPECT_EQ(saver.handed_back(), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(logind_->open_inhibitors("idle", 2000), 0u);

  // logind refusing the second inhibitor: the cookie already taken goes back.
  logind_->refuse(true);
  auto half = power->inhibit("v", {true, true, false}, "r");
  ASSERT_FALSE(half);
  EXPECT_TRUE(half.error().message().starts_with("Power error: Inhibit(idle) failed: "))
      << half.error().message();
  // Cookie 9 was granted before logind refused, and it is back although the caller never got a
  // handle to release.
  EXPECT_EQ(saver.handed_back(), (std::vector<std::uint32_t>{7, 8, 9}));

  // The screen saver refusing: the display's own error, logind not asked.
  logind_->refuse(false);
  saver.refuse(true);
  const auto asked_before = logind_->calls().size();
  auto refused = power->inhibit("w", {false, true, false}, "r");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Power error: Inhibit(display) failed: "))
      << refused.error().message();
  EXPECT_EQ(logind_->calls().size(), asked_before);
}

// The session bus is up but nobody owns the screen saver's name. That falls back to logind, unlike
// a screen saver that is there and refuses, which is an error.
TEST_F(Logind, WithoutAScreenSaverOnTheSessionBusTheDisplayIsAnIdleInhibitor) {
  testing::PrivateDbus session;
  if (session.address().empty()) GTEST_SKIP() << "no second dbus-daemon";
  auto power = make_linux_power_backend(bus_.address(), session.address());
  auto handle = power->inhibit("t", {false, true, false}, "r");
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_EQ(logind_->calls().size(), 1u);
  EXPECT_EQ(logind_->calls()[0].texts[0], "idle");
}

// What the listener was told, in order, and whether logind's sleep delay was
// still held at that moment.
struct ToldSleep {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::size_t>> told;  // kind, delays held

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping as well, so an entry added before the wait began is
    // not missed.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return told.size() >= count; });
  }
};

TEST_F(Logind, SleepAndWakeAreToldFromPrepareForSleepWhileADelayHoldsTheSleep) {
  auto signals = make_logind_sleep_signals(bus_.address());
  ToldSleep seen;
  const auto tell = [&](const char* kind) {
    // Counted with no waiting, at the moment the listener runs: 1 at sleep means that the listener
    // is told before the delay is let go.
    const std::size_t held = logind_->open_inhibitors("sleep");
    std::lock_guard lock(seen.mutex);
    seen.told.emplace_back(kind, held);
    seen.changed.notify_all();
  };
  ASSERT_TRUE(signals->start({[&] { tell("sleep"); }, [&] { tell("wake"); }}));
  EXPECT_FALSE(signals->start({}));  // once only
  ASSERT_TRUE(logind_->wait_for_calls("Inhibit", 1));
  const auto asked = logind_->calls();
  EXPECT_EQ(asked[0].texts.front(), "sleep");
  EXPECT_EQ(asked[0].texts.back(), "delay");
  EXPECT_EQ(asked[0].texts[1], "Kelvo");

  // A PrepareForSleep from anyone but the owner of logind's name is not logind's.
  sd_bus* impostor = nullptr;
  ASSERT_GE(sd_bus_new(&impostor), 0);
  sd_bus_set_address(impostor, bus_.address().c_str());
  sd_bus_set_bus_client(impostor, 1);
  ASSERT_GE(sd_bus_start(impostor), 0);
  sd_bus_emit_signal(impostor, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                     "PrepareForSleep", "b", 1);
  // Flushing sends the false signal off before the real one is posted. Had it been obeyed, the
  // list compared below would hold an extra sleep entry.
  sd_bus_flush_close_unref(impostor);

  logind_->prepare_for_sleep(true);
  ASSERT_TRUE(seen.wait_for(1));
  EXPECT_EQ(logind_->open_inhibitors("sleep", 2000), 0u);  // the sleep may go on
  logind_->prepare_for_sleep(false);
  ASSERT_TRUE(seen.wait_for(2));
  ASSERT_TRUE(logind_->wait_for_calls("Inhibit", 2));  // the delay taken again
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.told,
              (std::vector<std::pair<std::string, std::size_t>>{{"sleep", 1}, {"wake", 0}}));
  }
  // The fake records an Inhibit before it makes the pipe, so the second call can be seen before
  // its descriptor counts. This gives it up to about 1 s.
  for (int i = 0; i < 500 && logind_->open_inhibitors("sleep") != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(logind_->open_inhibitors("sleep"), 1u);

  signals.reset();  // gone: the delay is let go
  EXPECT_EQ(logind_->open_inhibitors("sleep", 2000), 0u);
}

// Without the delay the sleep can't be held back, but start() still succeeds and the signal is
// still passed on. The wake callback is left empty, so a listener may follow just one of the two.
TEST_F(Logind, ARefusedDelayStillTellsSleepAndWake) {
  logind_->refuse(true);
  auto signals = make_logind_sleep_signals(bus_.address());
  ToldSleep seen;
  ASSERT_TRUE(signals->start({[&] {
                                std::lock_guard lock(seen.mutex);
                                seen.told.emplace_back("sleep", 0);
                                seen.changed.notify_all();
                              },
                              {}}));
  ASSERT_TRUE(logind_->wait_for_calls("Inhibit", 1));
  logind_->prepare_for_sleep(true);
  EXPECT_TRUE(seen.wait_for(1));
}

// Needs no daemon, so it runs where the others skip. supported() answers with an empty list
// instead of an error, while run() says which action failed.
TEST(LogindMissing, NoBusMeansNothingSupportedAndAClearError) {
  auto actions = make_linux_system_actions_backend("unix:path=/nonexistent/kelvo-bus");
  EXPECT_TRUE(actions->supported().empty());
  auto run = actions->run(SystemAction::ShutDown);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message().starts_with("Platform error: shut down: "))
      << run.error().message();
  auto power = make_linux_power_backend("unix:path=/nonexistent/kelvo-bus", "");
  EXPECT_FALSE(power->inhibit("t", {}, "r"));
  // A missing bus makes start() fail, whereas a refused delay does not: without a connection no
  // signal could ever arrive.
  EXPECT_FALSE(make_logind_sleep_signals("unix:path=/nonexistent/kelvo-bus")->start({}));
}

}  // namespace
}  // namespace kelvo::platform
