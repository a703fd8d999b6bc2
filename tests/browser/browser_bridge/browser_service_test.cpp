// The service's choices made without a companion: which connected build an
// open or a search goes to, which application is brought forward, and the
// tab listings the cache answers.

#include <gtest/gtest.h>

#include "browser_keys.h"
#include "browser_service.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::browser_bridge {
namespace {

using testing::kBrave;
using testing::kChrome;
using testing::kEdge;
using testing::kFirefox;

TEST(OpenStrategyTest, ChoosesTheRequestedOrTheOnlyBuildOfItsFamily) {
  // When companion is empty, unreachable tells the two other outcomes apart: true expects
  // TargetUnreachable, false expects NoCompanion.
  struct Case {
    const char* name;
    std::optional<BrowserKey> requested;
    std::vector<BrowserKey> connected;
    std::optional<BrowserKey> companion;  // nullopt: no companion form
    bool unreachable;
  };
  // The connected list is in order of connection, and its first entry wins when nothing is asked
  // for. Another build stands in for a missing one only if it is the sole one of its family: Brave
  // alone replaces Chrome, Brave and Edge together do not. The letter case row needs both builds
  // connected, because with Chrome alone the family rule would choose it and hide the difference.
  const Case cases[] = {
      {"nothing asked, nothing connected", std::nullopt, {}, std::nullopt, false},
      {"nothing asked: the earliest connection",
       std::nullopt,
       {kFirefox, kChrome},
       kFirefox,
       false},
      {"the build asked for", kChrome, {kBrave, kChrome}, kChrome, false},
      {"the one build of its family", kChrome, {kFirefox, kBrave}, kBrave, false},
      {"two builds of its family", kChrome, {kBrave, kEdge}, std::nullopt, true},
      {"none of its family", kChrome, {kFirefox}, std::nullopt, true},
      {"a variant in other letter case is another build",
       BrowserKey{BrowserFamily::Chromium, "Chrome"},
       {kChrome, kBrave},
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto strategy = resolve_open_strategy(c.requested, c.connected);
    if (c.companion) {
      // This has to be fatal, since std::get on the next line throws if the strategy holds another
      // form.
      ASSERT_TRUE(std::holds_alternative<OpenStrategy::Companion>(strategy.form));
      EXPECT_EQ(std::get<OpenStrategy::Companion>(strategy.form).key, *c.companion);
    } else {
      EXPECT_EQ(std::holds_alternative<OpenStrategy::TargetUnreachable>(strategy.form),
                c.unreachable);
      EXPECT_EQ(std::holds_alternative<OpenStrategy::NoCompanion>(strategy.form), !c.unreachable);
    }
  }
  EXPECT_EQ(describe_keys({kChrome, kFirefox}), "chromium/chrome, firefox/firefox");
  EXPECT_EQ(describe_keys({}), "");
}

TEST(ActivationTest, BringsTheBuildOrTheOneRunningBuildOfItsFamilyForward) {
  struct Case {
    const char* name;
    BrowserKey key;
    std::vector<std::string> running;
    std::vector<std::string> activated;
  };
  // The rule is the same as for opening: the build itself first, then a sole running build of its
  // family. Chromium is asked for while Chrome and Edge run, so the choice is unclear and nothing
  // comes forward. Firefox may run under more than one desktop id, and firefox-esr counts as
  // Firefox.
  const Case cases[] = {
      {"the build itself",
       kChrome,
       {"google-chrome.desktop", "brave-browser.desktop"},
       {"google-chrome.desktop"}},
      {"the one running build of the family",
       kChrome,
       {"brave-browser.desktop"},
       {"brave-browser.desktop"}},
      {"two running builds: nothing",
       BrowserKey{BrowserFamily::Chromium, "chromium"},
       {"google-chrome.desktop", "microsoft-edge.desktop"},
       {}},
      {"Debian's Firefox", kFirefox, {"firefox-esr.desktop"}, {"firefox-esr.desktop"}},
      {"nothing runs", kFirefox, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeWorkspace workspace;
    std::vector<platform::RunningApplication> apps;
    for (const auto& id : c.running) apps.push_back({id, "", id, 1});
    workspace.set_running(apps);
    activate(&workspace, c.key);
    // The whole list is compared, so bringing a second application forward as well would also
    // fail.
    EXPECT_EQ(workspace.activated(), c.activated);
  }
  // For Safari the variant plays no part in finding the application.
  EXPECT_EQ(application_ids({BrowserFamily::Safari, "anything"}).front(), "com.apple.Safari");
  activate(nullptr, kChrome);  // no workspace: quietly nothing
}

TEST(BrowserServiceTest, ListingsComeFromTheCache) {
  // Only the two members these listings read are filled in, and the service gets null for its
  // other two arguments. A call that needs a connected companion or a workspace does not belong in
  // this test.
  BridgeState state;
  state.tab_cache = std::make_shared<TabSnapshotCache>();
  state.last_active = std::make_shared<LastActiveBrowser>();
  auto tab = [](std::string id, std::string variant, std::string title, std::string url,
                bool active) {
    Tab made;
    made.id = std::move(id);
    made.browser = {BrowserFamily::Chromium, std::move(variant), "Default"};
    made.title = std::move(title);
    made.url = std::move(url);
    made.is_active = active;
    return made;
  };
  // Tab 1 has "weather" only in its title and tab 2 only in its URL, so a search must look at both
  // to find the two. Tab 3 has it in neither.
  state.tab_cache->set(kChrome, {tab("1", "chrome", "my Weather page", "https://a.test/", false),
                                 tab("2", "chrome", "News", "https://weather.test/", true)});
  state.tab_cache->set(kBrave, {tab("3", "brave", "Mail", "https://mail.test/", true)});
  const BrowserService service(state, nullptr, nullptr);
  auto ids = [](const std::vector<Tab>& tabs) {
    std::vector<std::string> out;
    for (const auto& t : tabs) out.push_back(t.id);
    return out;
  };
  // With no browser named, the tabs of all builds are joined, Chrome's before Brave's.
  EXPECT_EQ(ids(service.list_tabs(std::nullopt, std::nullopt)),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ids(service.list_tabs(std::nullopt, "WEATHER")), (std::vector<std::string>{"1", "2"}));
  // An empty query filters nothing, just as no query does.
  EXPECT_EQ(ids(service.list_tabs(std::nullopt, "")), (std::vector<std::string>{"1", "2", "3"}));
  // The profile "Other" differs from the cached tab's "Default", yet the tab is found: tabs are
  // looked up by family and variant alone.
  const BrowserId brave{BrowserFamily::Chromium, "brave", "Other"};
  EXPECT_EQ(ids(service.list_tabs(brave, std::nullopt)), std::vector<std::string>{"3"});
  EXPECT_TRUE(
      service.list_tabs(BrowserId{BrowserFamily::Firefox, "firefox", "p"}, std::nullopt).empty());
  // Tabs 2 and 3 are both active, each in its own browser. No last active browser is set yet, and
  // Chrome's tab is the one returned.
  EXPECT_EQ(service.get_active_tab(std::nullopt)->id, "2");
  EXPECT_EQ(service.get_active_tab(brave)->id, "3");
  // Active tabs in the cache do not make a browser the most recent one; that is known only after
  // last_active is set.
  EXPECT_FALSE(service.most_recent_active_browser());
  state.last_active->set(kBrave);
  EXPECT_EQ(service.most_recent_active_browser(), kBrave);
}

}  // namespace
}  // namespace kelvo::browser_bridge
