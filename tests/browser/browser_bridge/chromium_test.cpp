// The bridge as a real browser meets it: Debian's headless Chromium loads a
// page of another origin, a rebound host name and the unpacked test
// companion (tests/browser/peers/extension), through playwright-core. The
// page and the rebound name are refused by what the browser itself sends;
// the companion pairs (resolved here), connects with its token as a
// subprotocol item and answers requests about the browser's real tabs.

#include "bridge_peer.h"

namespace kelvo::browser_bridge {
namespace {

using browser_types::BrowserFamily;
using browser_types::PairDecision;
using testing::BridgeFixture;
using testing::eventually;
using testing::peers_dir;

constexpr const char* kChromium = "/usr/bin/chromium";

class ChromiumBridgeTest : public BridgeFixture {
 protected:
  void SetUp() override {
    const auto playwright =
        peers_dir() / "../../core/app_config/browser/node_modules/playwright-core";
    if (!std::filesystem::exists(kChromium) || !std::filesystem::is_directory(playwright)) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string_view(ci) == "true")
        FAIL() << "Chromium or playwright-core is missing (run scripts/setup)";
      GTEST_SKIP() << "Chromium or playwright-core is missing (run scripts/setup)";
    }
    BridgeFixture::SetUp();
  }

  std::future<kelvo::Json> browse(const std::string& page_token) {
    return std::async(std::launch::async, [this, page_token] {
      auto spec = platform::ProcessSpec::of(
          "node", {(peers_dir() / "chromium_bridge.cjs").string(), port, page_token});
      spec.deadline = std::chrono::minutes(3);
      const auto run = platform::run(spec);
      if (!run || run->exit_code != 0) {
        ADD_FAILURE() << "chromium_bridge.cjs failed: " << (run ? run->stderr_text : "not started");
        return kelvo::Json(nullptr);
      }
      return kelvo::Json::parse(run->stdout_text);
    });
  }

  // The status the browser logged for the first request whose URL holds `part`.
  static int status_of(const kelvo::Json& log, std::string_view part) {
    for (const auto& entry : log)
      if (entry["url"].get<std::string>().find(part) != std::string::npos)
        return entry["status"].get<int>();
    return 0;
  }
};

TEST_F(ChromiumBridgeTest, PagesAreRefusedAndTheCompanionPairsAndAnswers) {
  const BrowserKey webpage{BrowserFamily::Chromium, "webpage"};
  const BrowserKey companion{BrowserFamily::Chromium, "chromium"};
  const auto page_token = generate_token();
  ASSERT_TRUE(store->set(webpage, page_token));
  auto browsing = browse(page_token);

  ASSERT_TRUE(eventually([&] { return !state.pairings->pending_requests().empty(); },
                         std::chrono::seconds(90)));
  const auto pending = state.pairings->pending_requests();
  ASSERT_EQ(pending.size(), 1U) << "only the companion's request is pending";
  EXPECT_EQ(pending[0].browser, companion);
  ASSERT_TRUE(pending[0].origin);
  EXPECT_TRUE(pending[0].origin->starts_with("chrome-extension://")) << *pending[0].origin;
  const auto token = generate_token();
  ASSERT_TRUE(store->set(companion, token));
  ASSERT_TRUE(state.pairings->resolve(pending[0].id, PairDecision::Allow, token));

  // The probe page is open, so the companion's first list holds it.
  std::optional<browser_types::Tab> probe;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& tab : state.tab_cache->get(companion))
          if (tab.title == "Kelvo bridge probe") probe = tab;
        return probe.has_value();
      },
      std::chrono::seconds(60)))
      << [&] {
           std::string listed;
           for (const auto& tab : state.tab_cache->get(companion)) listed += tab.title + "; ";
           return listed;
         }();
  EXPECT_EQ(state.companions->list_connected(), std::vector{companion});
  const auto activated = send(companion, "tabs.activate", {{"tabId", probe->id}});
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ((*activated)["tabId"], probe->id);
  EXPECT_EQ((*activated)["title"], "Kelvo bridge probe");
  EXPECT_EQ(send(companion, "tabs.close", {}).error(), "unknown method tabs.close");
  ASSERT_TRUE(send(companion, "test.finish", {}));

  const auto seen = browsing.get();
  ASSERT_FALSE(seen.is_null());
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  // The page's origin is refused on both routes, though its token is valid:
  // its socket never opened, and no companion but the extension ever connected.
  EXPECT_EQ(status_of(seen["page"]["network"], "/pair-request"), 403) << seen["page"].dump();
  EXPECT_FALSE(seen["page"]["probe"].contains("opened"));
  EXPECT_EQ(seen["page"]["probe"]["close"], 1006);
  // The rebound name is refused everywhere.
  const auto& rebound = seen["rebound"];
  EXPECT_EQ(rebound["discover"]["status"], 403);
  EXPECT_TRUE(rebound["discover"]["body"].get<std::string>().starts_with("Forbidden"));
  for (const char* route : {"/discover", "/pair-status/x", "/pair-request"})
    EXPECT_EQ(rebound["routes"][route], 403) << route;
  EXPECT_EQ(rebound["routes"]["close"], 1006);
  // The companion went the whole way.
  const auto& steps = seen["companion"]["steps"];
  EXPECT_EQ(steps, kelvo::Json({"discovered", "requested", "paired", "connected"})) << seen.dump();
  EXPECT_EQ(seen["companion"]["protocol"], "kelvo.v1");
  EXPECT_EQ(seen["companion"]["discover"], kelvo::Json({{"name", "kelvo"}, {"version", "1.2.3"}}));
  EXPECT_EQ(seen["extensionOrigin"], *pending[0].origin);
  for (const auto& [event, payload] : window_events())
    if (event == "browser:companion-connected") {
      EXPECT_EQ(payload["variant"], "chromium");
    }
}

}  // namespace
}  // namespace kelvo::browser_bridge
