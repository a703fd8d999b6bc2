/*
 * Checks where a deep link ends up: sent to the front end as an event, or dropped with a warning.
 * A recorder stands in for the front end and collects log warnings, so each test sees both
 * outcomes. Links that arrive early are queued apart, in order, until taken.
 */
#include "kelvo/launcher/deeplinks.h"

#include "kelvo/base/log.h"

namespace kelvo::launcher {
namespace {

struct Recorded {
  Recorded() {
    // The sink keeps a pointer to this object, so the destructor must clear it before the lists it
    // writes to are gone.
    kelvo::set_log_sink([this](const kelvo::LogRecord& r) {
      if (r.level == kelvo::LogLevel::Warn) warnings.push_back(r.message);
    });
  }
  ~Recorded() { kelvo::set_log_sink({}); }
  DeeplinkEmitter target() {
    return [this](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); };
  }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> warnings;
};

TEST(DispatchUrl, LinkOfTheSchemeGoesToTheFrontEndUnchanged) {
  Recorded r;
  dispatch_url(r.target(), "kelvo", "kelvo://oauth/callback?code=a%20b");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].first, "kelvo:deep-link");
  EXPECT_EQ(r.events[0].second, "kelvo://oauth/callback?code=a%20b");
  EXPECT_TRUE(r.warnings.empty());
}

TEST(DispatchUrl, OtherLinksAreOnlyLogged) {
  // Under "kelvo-dev", a link whose scheme is just the shorter "kelvo" does not match.
  for (std::string url : {"https://example.com", "Kelvo://x", "kelvo://x"}) {
    Recorded r;
    dispatch_url(r.target(), "kelvo-dev", url);
    EXPECT_TRUE(r.events.empty()) << url;
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{"[Deeplink] Ignoring unroutable deep link: " + url});
  }
}

TEST(DispatchUrl, ExtensionLinksAreNotPassedOnAsPlainLinks) {
  Recorded r;
  dispatch_url(r.target(), "kelvo", "kelvo://extensions/sample-tool/open?query=abc");
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.warnings.size(), 1u);
}

TEST(PendingDeeplinks, TakeReturnsInArrivalOrderAndEmpties) {
  PendingDeeplinks pending;
  pending.push("kelvo://a");
  pending.push("kelvo://b");
  EXPECT_EQ(pending.take(), (std::vector<std::string>{"kelvo://a", "kelvo://b"}));
  EXPECT_TRUE(pending.take().empty());
}

}  // namespace
}  // namespace kelvo::launcher
