// "bridge_poll" through the whole application: the bridge made at start-up,
// the launcher page's poll, and the other windows' direct delivery.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "kelvo/bootstrap/startup_report.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/file_index/file_index.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "test_app.h"

namespace kelvo::event_bridge {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// A "bridge_poll" from the launcher page, left outstanding.
class OutstandingPoll {
 public:
  explicit OutstandingPoll(testing::TestApp& app) {
    app.app().invoke(host::IpcRequest{"main", app.page("main").url(), "bridge_poll",
                                      std::make_shared<const json>(json::object())},
                     [this](host::IpcReply reply) {
                       std::lock_guard lock(mutex_);
                       reply_ = std::move(reply);
                       replied_.notify_all();
                     });
  }

  bool answered() {
    std::lock_guard lock(mutex_);
    return reply_.has_value();
  }

  // The reply, once a worker has sent it.
  host::IpcReply wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(replied_.wait_for(lock, 10s, [&] { return reply_.has_value(); }));
    return reply_.value_or(host::IpcReply{false, nullptr});
  }

 private:
  std::mutex mutex_;
  std::condition_variable replied_;
  std::optional<host::IpcReply> reply_;
};

// The clipboard's and the notes' start-up fills run in the background and announce themselves
// when done; they are let finish so the polls below see only what the test sends.
void wait_for_background_start(testing::TestApp& app) {
  auto report = app.app().state().try_get<bootstrap::StartupReport>();
  if (!report) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const char* fill : {"clipboard_fts", "notes_fts"}) {
    while (std::chrono::steady_clock::now() < until) {
      auto status = report->status(fill);
      if (!status || status->state != bootstrap::StartState::Starting) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The file index starts its first scan after a delay and announces its status
// when the scan ends, on a thread of its own: that is let happen first too.
void wait_for_file_index_start(testing::TestApp& app, testing::TestPage& main) {
  app.advance(file_index::kStartupDelay);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (main.events_named("kelvo:file-index-status").empty() &&
         std::chrono::steady_clock::now() < until) {
    app.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(BridgePollAppTest, TheLauncherPageTakesEventsByPollOnceItPolls) {
  testing::TestApp app;
  wait_for_background_start(app);
  app.pump();
  auto& main = app.page("main");
  wait_for_file_index_start(app, main);
  auto& settings = app.page("settings");
  const auto& state = app.app().state();

  bridge_emit(state, "kelvo:walkthrough:changed", json{{"step", 1}});
  EXPECT_EQ(main.events_named("kelvo:walkthrough:changed").size(), 1u);

  OutstandingPoll first(app);
  app.advance(kPollWait);
  auto empty = first.wait();
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(*empty.body, json::array());

  OutstandingPoll second(app);
  EXPECT_FALSE(second.answered());
  bridge_emit(state, "notes:changed", json{{"id", "n1"}});
  auto reply = second.wait();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(*reply.body, json::parse(R"([{"event":"notes:changed","payload":{"id":"n1"}}])"));
  app.pump();
  EXPECT_TRUE(main.events_named("notes:changed").empty());
  EXPECT_EQ(settings.events_named("notes:changed").size(), 1u);
}

}  // namespace
}  // namespace kelvo::event_bridge
