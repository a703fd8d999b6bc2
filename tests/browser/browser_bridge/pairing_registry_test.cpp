// Pairing requests decided before, during and after the companion's wait,
// on a manual clock: one delivery per request, the last decision wins, a
// time-out or a cancelled wait, and the bounds on what unauthenticated
// callers may file.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "browser_keys.h"
#include "kelvo/browser_bridge/pairing_registry.h"
#include "kelvo/host/timer_service.h"

namespace kelvo::browser_bridge {
namespace {

using testing::kChrome;

using browser_types::BrowserFamily;
using Kind = PairStatus::Kind;
using std::chrono::seconds;

// Runs the registry's coroutine waits on one thread under a clock that moves only when a test
// advances it. request() files a pairing, wait() starts a coroutine on io and returns a holder
// that stays empty until a status is delivered, and registry.resolve() supplies the decision.
// Delivery happens in drain(), so it must be called after a decision or a clock step before the
// holder is read. The tests cover single delivery, time-out and cancellation, the separation of
// requests, and the limits on their number and age.
struct PairingFixture : ::testing::Test {
  ManualClock clock;
  // The order of these members matters: the timers are built on the clock and the registry on the
  // timers, so each must be declared after what it uses.
  host::ManualTimerService timers{clock};
  PairingRegistry registry{timers};
  boost::asio::io_context io;

  // Runs what is ready; the context stops whenever it runs out of work.
  void drain() {
    // Once the context has stopped, poll() would return without running anything until restart()
    // is called. poll() doesn't block, so a wait that is still undecided just leaves its holder
    // empty.
    io.restart();
    io.poll();
  }

  std::string request() { return *registry.request(kChrome, std::nullopt); }

  // Starts a wait of `timeout`; the status lands in the returned holder.
  std::shared_ptr<std::optional<PairStatus>> wait(
      const std::string& id, boost::asio::cancellation_signal* cancel = nullptr,
      seconds timeout = seconds(60)) {
    auto status = std::make_shared<std::optional<PairStatus>>();
    // The lambda captures nothing on purpose: the closure is gone at the end of this statement
    // while the coroutine lives on. What it needs is passed as parameters, which are kept in the
    // coroutine's frame; the registry is a reference to the fixture's member.
    auto task = [](PairingRegistry& registry, std::string id, seconds timeout,
                   std::shared_ptr<std::optional<PairStatus>> out) -> boost::asio::awaitable<void> {
      auto waited = registry.wait(std::move(id), timeout);
      *out = co_await std::move(waited);
    }(registry, id, timeout, status);
    if (cancel)
      boost::asio::co_spawn(
          io, std::move(task),
          boost::asio::bind_cancellation_slot(cancel->slot(), boost::asio::detached));
    else
      boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    // Lets the coroutine run up to its wait before returning, so that a later clock step counts
    // against a timeout that has already begun.
    drain();
    return status;
  }
};

TEST_F(PairingFixture, DecisionIsDeliveredOnceWhenEverItComes) {
  struct Case {
    const char* name;
    bool before_wait;
    std::vector<std::pair<PairDecision, std::optional<std::string>>> decisions;
    PairStatus expected;
  };
  // Of two decisions the later one counts, and it also clears the token of the first. A token
  // passed along with a denial is dropped, so the expected token is empty there.
  const Case cases[] = {
      {"allowed before the wait", true, {{PairDecision::Allow, "tok"}}, {Kind::Approved, "tok"}},
      {"allowed during the wait", false, {{PairDecision::Allow, "tok"}}, {Kind::Approved, "tok"}},
      {"allowed then denied",
       true,
       {{PairDecision::Allow, "tok"}, {PairDecision::Deny, std::nullopt}},
       {Kind::Denied, ""}},
      {"denied with a token", false, {{PairDecision::Deny, "dropped"}}, {Kind::Denied, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = request();
    std::shared_ptr<std::optional<PairStatus>> status;
    if (!c.before_wait) status = wait(id);
    for (const auto& [decision, token] : c.decisions)
      ASSERT_TRUE(registry.resolve(id, decision, token));
    if (c.before_wait) status = wait(id);
    drain();
    ASSERT_TRUE(*status);
    EXPECT_EQ((*status)->kind, c.expected.kind);
    EXPECT_EQ((*status)->token, c.expected.token);
    // Delivery used the request up: a second wait on the same id finds nothing, and the id is
    // unknown from then on.
    EXPECT_EQ((*wait(id))->kind, Kind::NotFound);
    EXPECT_EQ(registry.browser_for(id).error(), "unknown pairing id: " + id);
  }
  EXPECT_TRUE(registry.pending_requests().empty());
}

TEST_F(PairingFixture, TimeOutRemovesTheRequestAndACancelledWaitKeepsIt) {
  const auto id = request();
  auto status = wait(id);
  // Checks both sides of the limit: 59 of the 60 seconds leave the wait open, and one more ends
  // it. The drain in between would have revealed an early time-out.
  timers.advance(seconds(59));
  drain();
  EXPECT_FALSE(*status);
  timers.advance(seconds(1));
  drain();
  EXPECT_EQ((*status)->kind, Kind::TimedOut);
  EXPECT_TRUE(registry.pending_requests().empty());
  EXPECT_EQ(registry.resolve(id, PairDecision::Deny, std::nullopt).error(),
            "unknown pairing id: " + id);

  const auto kept = request();
  boost::asio::cancellation_signal cancel;
  auto cancelled = wait(kept, &cancel);
  cancel.emit(boost::asio::cancellation_type::all);
  drain();
  // Unlike a time-out, cancelling leaves the request on file, so the later decision reaches the
  // next wait instead of being lost with the first.
  EXPECT_EQ(registry.pending_requests().size(), 1U);
  ASSERT_TRUE(registry.resolve(kept, PairDecision::Allow, "t"));
  EXPECT_EQ((*wait(kept))->token, "t") << "the cancelled wait swallowed nothing";
}

TEST_F(PairingFixture, AllowNeedsATokenAndRequestsStayApart) {
  const auto first = request();
  const auto second = *registry.request(kChrome, "chrome-extension://abc");
  EXPECT_NE(first, second);
  // The refused decision changes nothing: the request is still listed below and later times out as
  // undecided.
  EXPECT_EQ(registry.resolve(first, PairDecision::Allow, std::nullopt).error(),
            "Allow decision requires a token");
  const auto listed = registry.pending_requests();
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].id, first);
  EXPECT_EQ(listed[1].origin, "chrome-extension://abc");
  EXPECT_EQ(*registry.browser_for(second), kChrome);

  auto status = wait(first, nullptr, seconds(5));
  // Both requests are for the same browser, but a decision belongs to an id: denying the second
  // doesn't wake the wait on the first, which runs its full five seconds.
  ASSERT_TRUE(registry.resolve(second, PairDecision::Deny, std::nullopt));
  timers.advance(seconds(5));
  drain();
  EXPECT_EQ((*status)->kind, Kind::TimedOut) << "still undecided";
  EXPECT_EQ((*wait(second))->kind, Kind::Denied);
}

TEST_F(PairingFixture, UnauthenticatedRequestsAreBoundedInNumberAndAge) {
  for (std::size_t i = 0; i < kMaxPendingPairings; ++i) request();
  EXPECT_EQ(registry.request(kChrome, std::nullopt).error(), "too many pending pairings");
  // At four minutes the old requests still take up all the room; one minute more makes them five
  // minutes old and they are gone, freeing a place without any decision or wait.
  timers.advance(std::chrono::minutes(4));
  EXPECT_FALSE(registry.request(kChrome, std::nullopt));
  const auto old = registry.pending_requests().front().id;
  timers.advance(std::chrono::minutes(1));
  EXPECT_TRUE(registry.pending_requests().empty());
  EXPECT_EQ(registry.browser_for(old).error(), "unknown pairing id: " + old);
  EXPECT_TRUE(registry.request(kChrome, std::nullopt));
}

}  // namespace
}  // namespace kelvo::browser_bridge
