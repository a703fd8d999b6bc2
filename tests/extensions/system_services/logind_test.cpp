// The Linux keep-awake and system-action backends against a logind of the
// test's own on a private bus: what they ask, the inhibitor descriptor they
// hold and close, and the refusals they pass on. Nothing reaches the
// machine's buses; without dbus-daemon the tests skip.

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/platform/power_backend.h"
#include "kelvo/platform/system_actions_backend.h"
#include "private_dbus.h"

namespace kelvo::platform {
namespace {

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_1";

// Answers logind's manager and one session; records every call.
class FakeLogind {
 public:
  struct Call {
    std::string path;
    std::string member;
    std::vector<std::string> texts;  // the string arguments, in order
  };

  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_fallback(bus_, nullptr, "/org/freedesktop/login1", &FakeLogind::on_call, this) <
            0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
      return;
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeLogind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : inhibitors_) ::close(fd);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  bool ready() const { return ready_; }
  void answer_can(std::string answer) {
    std::lock_guard lock(mutex_);
    can_ = std::move(answer);
  }
  void refuse(bool refuse) { refuse_ = refuse; }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // How many handed-out inhibitors are still held open by their taker, once
  // each has had up to `wait` to be closed (the bus hands copies along).
  std::size_t open_inhibitors(int wait_ms = 0) const {
    std::vector<int> fds;
    {
      std::lock_guard lock(mutex_);
      fds = inhibitors_;
    }
    std::size_t open = 0;
    for (int fd : fds) {
      pollfd watched{fd, POLLIN, 0};
      if (::poll(&watched, 1, wait_ms) == 0) ++open;  // no hang-up: a writer is left
    }
    return open;
  }

 private:
  static int on_call(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    std::uint8_t type_of_message = 0;
    if (sd_bus_message_get_type(message, &type_of_message) < 0 ||
        type_of_message != SD_BUS_MESSAGE_METHOD_CALL)
      return 0;
    Call call{sd_bus_message_get_path(message), sd_bus_message_get_member(message), {}};
    while (true) {
      char type = 0;
      if (sd_bus_message_peek_type(message, &type, nullptr) <= 0 || type != 's') break;
      const char* text = nullptr;
      sd_bus_message_read_basic(message, 's', &text);
      call.texts.emplace_back(text);
    }
    std::lock_guard lock(self->mutex_);
    self->calls_.push_back(call);
    if (self->refuse_)
      return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.AccessDenied",
                                        "refused by the test");
    const std::string& member = call.member;
    if (member.starts_with("Can"))
      return sd_bus_reply_method_return(message, "s", self->can_.c_str());
    if (member == "GetSessionByPID") return sd_bus_reply_method_return(message, "o", kSessionPath);
    if (member == "Inhibit") {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
      self->inhibitors_.push_back(ends[0]);
      const int sent = sd_bus_reply_method_return(message, "h", ends[1]);
      ::close(ends[1]);  // the reply carried its own copy
      return sent;
    }
    return sd_bus_reply_method_return(message, "");
  }

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string can_ = "yes";
  std::vector<Call> calls_;
  std::vector<int> inhibitors_;
};

class Logind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    logind_ = std::make_unique<FakeLogind>(bus_.address());
    if (!logind_->ready()) GTEST_SKIP() << "the private bus refused the fake logind";
  }

  testing::PrivateDbus bus_;
  std::unique_ptr<FakeLogind> logind_;
};

TEST_F(Logind, AKeepAwakeHoldsAnIdleInhibitorUntilReleased) {
  auto power = make_linux_power_backend(bus_.address(), "");
  auto handle = power->inhibit("t", {true, true, false}, "rendering");
  ASSERT_TRUE(handle) << handle.error().message();
  const auto calls = logind_->calls();
  ASSERT_EQ(calls.size(), 1u);  // no screen saver: the display as idle, one descriptor
  EXPECT_EQ(calls[0].member, "Inhibit");
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"idle", "Kelvo", "rendering", "block"}));
  EXPECT_EQ(logind_->open_inhibitors(), 1u);
  handle->reset();
  EXPECT_EQ(logind_->open_inhibitors(2000), 0u);

  logind_->refuse(true);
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
  logind_->answer_can("no");
  EXPECT_EQ(actions->supported(), (std::vector<A>{A::LockScreen, A::LogOut}));
  logind_->answer_can("challenge");
  EXPECT_EQ(actions->supported().size(), 6u);

  ASSERT_TRUE(actions->run(A::LogOut));
  ASSERT_TRUE(actions->run(A::Sleep));
  const auto calls = logind_->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].path, kSessionPath);
  EXPECT_EQ(calls[calls.size() - 2].member, "Terminate");  // this session only
  EXPECT_EQ(calls.back().member, "Suspend");

  logind_->refuse(true);
  auto refused = actions->run(A::Restart);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Platform error: restart: "))
      << refused.error().message();
  EXPECT_TRUE(actions->supported().empty());
}

TEST(LogindMissing, NoBusMeansNothingSupportedAndAClearError) {
  auto actions = make_linux_system_actions_backend("unix:path=/nonexistent/kelvo-bus");
  EXPECT_TRUE(actions->supported().empty());
  auto run = actions->run(SystemAction::ShutDown);
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().message().starts_with("Platform error: shut down: "))
      << run.error().message();
  auto power = make_linux_power_backend("unix:path=/nonexistent/kelvo-bus", "");
  EXPECT_FALSE(power->inhibit("t", {}, "r"));
}

}  // namespace
}  // namespace kelvo::platform
