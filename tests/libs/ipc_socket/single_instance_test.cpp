/*
 * Checks that the first launch in a runtime directory becomes the running instance and that later
 * ones hand it their arguments and working directory. become_running acquires the instance with a
 * callback that stores each LaunchRequest under mutex_ and signals arrived_, and wait_for blocks
 * on that signal. The second launch is a plain acquire in the same process, which ends in
 * HandedOver or an error.
 */
#include "kelvo/host/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "kelvo/host/ipc_socket_client.h"

namespace kelvo::host {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvo-si-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  SingleInstanceOptions options() const {
    SingleInstanceOptions o;
    o.runtime_dir = root_ / "run";
    return o;
  }

  // Returns the instance for the test to own, since destroying it gives up the role. It uses
  // EXPECT because a fatal assertion cannot be used in a function that returns a value.
  std::unique_ptr<SingleInstance> become_running(SingleInstanceOptions o) {
    auto acquired =
        SingleInstance::acquire(std::move(o), {{"kelvo"}, "/"}, [this](LaunchRequest r) {
          std::lock_guard lock(mutex_);
          received_.push_back(std::move(r));
          arrived_.notify_all();
        });
    EXPECT_TRUE(acquired) << acquired.error().message();
    if (!acquired) return nullptr;
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*acquired));
    return std::move(std::get<std::unique_ptr<SingleInstance>>(*acquired));
  }

  // Returns a copy of what has arrived after at most 10 seconds, even if that is fewer than count,
  // so callers check the size. A count of 0 does not wait.
  std::vector<LaunchRequest> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return received_.size() >= count; });
    return received_;
  }

  std::filesystem::path root_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<LaunchRequest> received_;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsItsArgumentsToTheRunningOne) {
  auto running = become_running(options());
  ASSERT_TRUE(running);

  auto second = SingleInstance::acquire(
      options(), {{"/usr/bin/kelvo", "--show-on-start", "kelvo://x y"}, "/home/u"}, {});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));

  auto got = wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args,
            (std::vector<std::string>{"/usr/bin/kelvo", "--show-on-start", "kelvo://x y"}));
  EXPECT_EQ(got[0].cwd, "/home/u");
}

TEST_F(SingleInstanceTest, NextProcessRunsOnceTheInstanceHasGone) {
  // The instance is dropped at once, so the next acquire must find the directory free and not try
  // to hand over.
  become_running(options()).reset();
  auto again = become_running(options());
  EXPECT_TRUE(again);
}

TEST_F(SingleInstanceTest, RefusedPeerCannotHandOver) {
  auto o = options();
  // Set only on the running side, so it is that instance which turns the second launch away.
  o.peer_allowed = [](uid_t) { return false; };
  auto running = become_running(o);
  auto second = SingleInstance::acquire(options(), {{"kelvo"}, "/"}, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().variant(), HostError::Variant::HandOver);
  EXPECT_NE(second.error().message().find("refused"), std::string::npos)
      << second.error().message();
  EXPECT_TRUE(wait_for(0).empty());
}

TEST_F(SingleInstanceTest, UnreadableRequestIsRefusedAndTheInstanceGoesOn) {
  auto running = become_running(options());
  // Connects straight to the instance's socket, because acquire would only send well-formed
  // requests.
  auto raw = IpcSocketClient::connect(root_ / "run" / "instance.sock");
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->send_line(R"({"args":"not a list"})"));
  auto answer = raw->read_line(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"({"ok":false,"error":"unreadable launch request"})");

  auto second = SingleInstance::acquire(options(), {{"kelvo"}, "/"}, {});
  ASSERT_TRUE(second) << second.error().message();
  // Exactly one request arrived, so the unreadable one never reached the callback.
  EXPECT_EQ(wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, SilentRunningInstanceIsAnErrorNotAHang) {
  // Someone holds the lock but never listens.
  std::filesystem::create_directories(root_ / "run");
  int fd = ::open((root_ / "run" / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // flock locks belong to the open file description, so this one blocks acquire's own open of the
  // file even within the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto o = options();
  // Shortens the wait for an instance that will never answer, so the error comes quickly.
  o.handover_timeout = 100ms;
  auto second = SingleInstance::acquire(o, {{"kelvo"}, "/"}, {});
  ::close(fd);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().variant(), HostError::Variant::HandOver);
  EXPECT_NE(second.error().message().find("cannot reach the running instance"), std::string::npos)
      << second.error().message();
}

}  // namespace
}  // namespace kelvo::host
