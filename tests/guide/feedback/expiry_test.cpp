// Expiry on the manual timers: light notices leave 3000 ms after their timer
// starts, warnings 8000 ms, others never; a timer acts only on the item that
// is current when it fires, and the next current item gets its own.

#include <gtest/gtest.h>

#include "expiry.h"
#include "feedback_channel.h"
#include "kelvo/base/json.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::feedback {
namespace {

using namespace std::chrono_literals;
using S = FeedbackSeverity;

class FeedbackExpiryTest : public ::testing::Test {
 protected:
  FeedbackExpiryTest() {
    app_.manage(bus_);
    listening_ = bus_->listen("feedback:changed", [this](const std::string&, const Json& item) {
      changes_.push_back(item.is_null() ? "null" : item["id"].get<std::string>());
    });
  }

  // Publishes and starts the timer as "feedback_publish" does.
  std::string publish(S severity, std::string kind) {
    FeedbackDraft draft;
    draft.kind = std::move(kind);
    draft.severity = severity;
    const std::string id = *channel_->publish(draft, clock_.wall_millis());
    emit_current(app_, *channel_);
    auto current = channel_->current();
    if (*current && (*current)->id == id) expiry_->schedule(id, severity);
    return id;
  }
  std::string current() {
    auto item = *channel_->current();
    return item ? item->id : "null";
  }
  void advance(std::chrono::milliseconds by) { timers_->advance(by); }

  ManualClock clock_;
  std::shared_ptr<host::ManualTimerService> timers_ =
      std::make_shared<host::ManualTimerService>(clock_);
  host::ManagedState app_;
  std::shared_ptr<host::EventBus> bus_ = std::make_shared<host::EventBus>();
  std::shared_ptr<FeedbackChannelState> channel_ = std::make_shared<FeedbackChannelState>();
  std::shared_ptr<FeedbackExpiry> expiry_ =
      std::make_shared<FeedbackExpiry>(app_, channel_, timers_);
  host::EventSubscription listening_;
  std::vector<std::string> changes_;
};

TEST_F(FeedbackExpiryTest, LightNoticesLeaveAfterThreeSecondsWarningsAfterEight) {
  struct Case {
    S severity;
    std::chrono::milliseconds lifetime;
  };
  for (const Case c : {Case{S::Info, 3000ms}, Case{S::Success, 3000ms}, Case{S::Warning, 8000ms}}) {
    changes_.clear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string id = publish(c.severity, "k" + std::to_string(static_cast<int>(c.severity)));
#pragma GCC diagnostic pop
    advance(c.lifetime - 1ms);
    EXPECT_EQ(current(), id);
    advance(1ms);
    EXPECT_EQ(current(), "null");
    EXPECT_EQ(changes_, (std::vector<std::string>{id, "null"}));
  }
  for (S lasting : {S::Progress, S::Error, S::Fatal}) {
    const std::string id = publish(lasting, "lasting" + std::to_string(static_cast<int>(lasting)));
    advance(60s);
    EXPECT_EQ(current(), id) << "no timer";
    ASSERT_TRUE(channel_->dismiss(id));
  }
  EXPECT_EQ(timers_->pending_count(), 0u);
}

TEST_F(FeedbackExpiryTest, ATimerActsOnlyOnTheItemCurrentWhenItFires) {
  const std::string warning = publish(S::Warning, "w");
  advance(5000ms);
  const std::string error = publish(S::Error, "e");
  EXPECT_EQ(current(), error);
  advance(1000ms);
  ASSERT_TRUE(channel_->dismiss(error));  // without a timer of its own for the warning
  advance(1999ms);
  EXPECT_EQ(current(), warning);
  advance(1ms);
  EXPECT_EQ(current(), "null") << "its first timer, 8000 ms after it was published";
}

TEST_F(FeedbackExpiryTest, ThePromotedItemGetsItsOwnTimer) {
  const std::string first = publish(S::Info, "a");
  const std::string second = publish(S::Warning, "b");  // current now, the info waits
  EXPECT_EQ(current(), second);
  advance(8000ms);
  EXPECT_EQ(current(), first) << "the info's timer found another item current";
  advance(2999ms);
  EXPECT_EQ(current(), first);
  advance(1ms);
  EXPECT_EQ(current(), "null");
  EXPECT_EQ(changes_, (std::vector<std::string>{first, second, first, "null"}));
}

}  // namespace
}  // namespace kelvo::feedback
