// A second `kelvo` started with deep links hands them over the single-instance
// socket to the running one, whose settings page hears them as events.

#include <signal.h>

#include "kelvo/base/json.h"

#include "kelvo_process.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// The next deep-link event, or null when none comes. The page hears the
// rest of start-up too (log records, the search indexes becoming ready), at
// times of their own.
json next_event(Child& follower, std::chrono::milliseconds wait) {
  while (auto line = follower.read_line(wait)) {
    json event = json::parse(*line);
    if (event.value("event", "").starts_with("kelvo:deep")) return event;
  }
  return nullptr;
}

TEST(SecondLaunch, HandsItsLinksToTheSettingsPage) {
  KelvoHome home;
  auto kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;
  auto follower = home.spawn("kelvo-ipc", {"--follow", "--window", "settings"});

  // The follower subscribes at its own pace: launch until its first link shows.
  const std::string extension_link = "kelvo://extensions/sample-tool/open?query=a+b%21&limit=5";
  json event;
  for (int attempt = 0; attempt < 50 && event.is_null(); ++attempt) {
    auto second = home.run("kelvo", {extension_link});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    event = next_event(*follower, 200ms);
  }
  EXPECT_EQ(event, json({{"event", "kelvo:deeplink:extension"},
                         {"payload",
                          {{"extensionId", "sample-tool"},
                           {"commandId", "open"},
                           {"args", {{"query", "a b!"}, {"limit", "5"}}}}}}));

  // Any other link of the scheme arrives whole; the retries' links come first.
  ASSERT_EQ(home.run("kelvo", {"kelvo://oauth/callback?code=7&state=y"}).exit_code, 0);
  do {
    event = next_event(*follower, 10s);
  } while (!event.is_null() && event.value("event", "") == "kelvo:deeplink:extension");
  EXPECT_EQ(event, json({{"event", "kelvo:deep-link"},
                         {"payload", "kelvo://oauth/callback?code=7&state=y"}}));

  kelvo->signal(SIGTERM);
  EXPECT_EQ(kelvo->wait().exit_code, 0);
}

}  // namespace
}  // namespace kelvo::process_testing
