// The tab, page, search and open commands as a page calls them, through the
// whole application with its bridge listening on 127.0.0.1: the fake Node.js
// companion pairs through "browser_resolve_pairing", connects with the token
// it was given, and answers the requests the commands send it.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "bridge_peer.h"
#include "kelvo/browser_bridge/browser_bridge.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/opener.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::browser_bridge {
namespace {

using json = kelvo::Json;
using kelvo::testing::TempDir;
using kelvo::testing::TestApp;
using kelvo::testing::TestAppOptions;
using testing::eventually;
using testing::peers_dir;

// Drives the browser commands through a whole TestApp while a Node process plays the companion.
// SetUp starts the app on a port range of its own and keeps the port the bridge bound; call() then
// invokes commands as the "main" page, and companion_async() runs the script on another thread so
// both sides can act at once. pair() has to come before a "serve" companion, which connects with
// the token pair() returns. The event command test below needs no companion: it starts an app of
// its own and works through a table of subscribe refusals and answers, then the end of one
// subscription.
class BrowserCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing node_modules fails the test where CI is exactly "true" and skips it elsewhere.
    // Both macros return from SetUp with app_ still null, which is harmless because GoogleTest
    // then doesn't run the test body.
    if (!std::filesystem::is_directory(peers_dir() / "node_modules")) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "run scripts/setup";
      GTEST_SKIP() << "tests/browser/peers/node_modules is missing (run scripts/setup)";
    }
    const auto ports = testing::own_ports(200);
    app_ = std::make_unique<TestApp>(TestAppOptions{
        .variables = {{"KELVO_KEY_STORE_DIR", keys_.path().string()},
                      {"KELVO_BROWSER_BRIDGE_PORTS",
                       std::to_string(ports.first) + "-" + std::to_string(ports.last)}}});
    // The variable names a range and the bridge may bind any port in it, so the companion has to
    // be told the port the running server really holds.
    auto handle = app_->app().state().try_get<ServerHandle>();
    ASSERT_TRUE(handle) << "the bridge did not start";
    port_ = std::to_string(handle->port());
  }

  // The first argument is the mode and goes before the port, the rest after it: {"pair",
  // "chromium", "pages"} runs as companion.mjs pair <port> chromium pages. An empty list throws at
  // arguments.at(0). A failed run is recorded with ADD_FAILURE and answered with null, since the
  // fatal ASSERT macros can't be used in a function that returns a value.
  json companion(std::vector<std::string> arguments) {
    std::vector<std::string> argv{(peers_dir() / "companion.mjs").string(), arguments.at(0), port_};
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    auto spec = platform::ProcessSpec::of("node", std::move(argv));
    spec.deadline = std::chrono::minutes(1);
    const auto run = platform::run(spec);
    if (!run || run->exit_code != 0) {
      ADD_FAILURE() << "companion.mjs failed: " << (run ? run->stderr_text : "not started");
      return nullptr;
    }
    return json::parse(run->stdout_text);
  }
  // The arguments are copied into the lambda because it outlives this call, while `this` is
  // borrowed, so the fixture must outlive the run. The destructor of a future from std::async
  // waits for its task, so a test that returns early still waits for the script, which has a
  // deadline of one minute.
  std::future<json> companion_async(std::vector<std::string> arguments) {
    return std::async(std::launch::async, [this, arguments] { return companion(arguments); });
  }

  kelvo::testing::InvokeResult call(const std::string& command, json args = json::object()) {
    return app_->page("main").invoke(command, args);
  }

  // Pairs the build through the commands and answers its token.
  std::string pair(const std::string& variant) {
    // The script waits for a decision that only this thread can give, so running it with
    // companion() here would block until its deadline.
    auto pairing = companion_async({"pair", "chromium", variant});
    std::string id;
    EXPECT_TRUE(eventually([&] {
      const auto pending = call("browser_list_pending_pairings");
      if (!pending || pending->empty()) return false;
      // Takes the first request listed, which is the right one only while no other pairing is
      // pending.
      id = (*pending)[0]["id"].get<std::string>();
      return true;
    }));
    EXPECT_TRUE(call("browser_resolve_pairing", {{"pairingId", id}, {"decision", "allow"}}));
    const auto paired = pairing.get();
    EXPECT_EQ(paired["status"]["status"], "approved") << paired.dump();
    // Without a token this yields an empty string, which the caller has to check before it starts
    // a "serve" companion.
    return paired["status"].value("token", "");
  }

  // Declared before app_ and so destroyed after it: the key store directory is still there while
  // the application shuts down.
  TempDir keys_;
  std::unique_ptr<TestApp> app_;
  std::string port_;
};

TEST_F(BrowserCommandsTest, TabsPagesSearchAndOpenReachTheCompanion) {
  // Without a companion: no tabs, no page, no search, and the system opener for a URL.
  EXPECT_EQ(call("browser_list_tabs")->dump(), "[]");
  EXPECT_EQ(call("browser_get_current_page")->dump(), "null");
  EXPECT_EQ(call("browser_search_web", {{"text", "kelvo"}}).error(), "no companion connected");
  EXPECT_EQ(*call("browser_is_companion_installed", {{"family", "chromium"}}), false);
  EXPECT_TRUE(call("browser_open_url", {{"url", "https://example.test/os"}}));
  // This one entry is the baseline for the later size check, which shows that a URL opened with a
  // companion connected adds nothing here.
  EXPECT_EQ(app_->opener().opened(),
            (std::vector<platform::FakeOpener::Opened>{{"url", "https://example.test/os", {}}}));

  const std::string token = pair("pages");
  ASSERT_FALSE(token.empty());
  const auto paired = call("browser_list_paired_browsers");
  ASSERT_TRUE(paired);
  EXPECT_NE(paired->dump().find("\"pages\""), std::string::npos) << paired->dump();

  auto serving = companion_async({"serve", "chromium", "pages", token, "protocol"});
  // The connection and the tab report arrive in their own time, so the test waits for both tabs;
  // reading at once could still find the empty list seen above.
  ASSERT_TRUE(eventually([&] {
    const auto tabs = call("browser_list_tabs");
    return tabs && tabs->size() == 2;
  }));
  EXPECT_EQ(*call("browser_is_companion_installed", {{"family", "chromium"}}), true);
  // The upper-case query still finds tab 2 alone, so letter case doesn't matter to the match.
  const auto found = call("browser_list_tabs", {{"query", "TAB 2"}});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1U);
  EXPECT_EQ((*found)[0]["id"], "2");
  EXPECT_EQ((*call("browser_get_active_tab"))["id"], "2");

  EXPECT_TRUE(call("browser_activate_tab", {{"tabId", "1"}}));
  // An unknown tab is refused without asking the companion: the list of methods it received,
  // checked at the end, holds a single "tabs.activate", the one for tab 1.
  EXPECT_EQ(call("browser_activate_tab", {{"tabId", "9"}}).error(), "tab not found: 9");
  const auto page = call("browser_get_current_page");
  ASSERT_TRUE(page) << page.error().dump();
  EXPECT_EQ((*page)["title"], "Tab 2");
  EXPECT_EQ((*page)["readableText"], "Hello");
  EXPECT_EQ((*page)["selection"], "Hel");
  EXPECT_EQ((*page)["meta"]["ogImage"], nullptr);
  const auto matches =
      call("browser_query_page", {{"tabId", "2"}, {"selector", "a"}, {"attrs", {"href"}}});
  ASSERT_TRUE(matches) << matches.error().dump();
  // Only "href" was asked for, yet "class" is in the answer too: the command doesn't narrow the
  // companion's reply to the requested attributes.
  EXPECT_EQ(matches->dump(),
            R"([{"tag":"a","attrs":{"class":"c","href":"/x"},"textContent":"Link"}])");
  EXPECT_TRUE(call("browser_act_on_page", {{"tabId", "2"}, {"action", {{"kind", "reload"}}}}));
  EXPECT_TRUE(call("browser_search_web", {{"text", "kelvo launcher"}}));
  EXPECT_TRUE(call("browser_open_url", {{"url", "https://example.test/new"}}));
  EXPECT_EQ(app_->opener().opened().size(), 1U) << "the companion opened it, not the system";
  // A browser named by the caller is binding. With only Chromium connected, a search for Firefox
  // fails instead of going to the other build, and the companion sees one "search.web" in all.
  EXPECT_EQ(call("browser_search_web",
                 {{"text", "x"},
                  {"browser", {{"family", "firefox"}, {"variant", "firefox"}, {"profileId", "p"}}}})
                .error(),
            "requested browser has no connected companion");

  // Revoking closes the companion's socket, and the commands fall back.
  EXPECT_TRUE(call("browser_revoke_pairing", {{"family", "chromium"}, {"variant", "pages"}}));
  // get() returns once the script has exited, which the revocation brings about; asked for
  // earlier, it would wait until the deadline.
  const auto seen = serving.get();
  EXPECT_EQ(seen["close"], 1008);
  EXPECT_EQ(seen["reason"], "unauthorized");
  std::vector<std::string> methods;
  for (const auto& request : seen["requests"])
    methods.push_back(json::parse(request["text"].get<std::string>())["method"].get<std::string>());
  EXPECT_EQ(methods, (std::vector<std::string>{"tabs.activate", "page.snapshot", "page.query",
                                               "page.action", "search.web", "tabs.open"}));
  // The indexes follow the order of the methods just checked: 2 is the page query, 4 the search.
  // The parameters are compared as text with their keys in alphabetical order, and the search
  // carries no "browser" member because the caller named none.
  const auto query = json::parse(seen["requests"][2]["text"].get<std::string>());
  EXPECT_EQ(query["params"].dump(), R"({"attrs":["href"],"selector":"a","tabId":"2"})");
  EXPECT_EQ(json::parse(seen["requests"][4]["text"].get<std::string>())["params"].dump(),
            R"({"text":"kelvo launcher"})");
  EXPECT_EQ(call("browser_search_web", {{"text", "kelvo"}}).error(), "no companion connected");
}

// The refusals and answers of the event commands; no companion is needed.
TEST(BrowserEventCommands, SubscriptionsNeedAnExtensionAKnownEventAndItsPermission) {
  const auto ports = testing::own_ports(201);
  TestApp app(TestAppOptions{
      .variables = {{"KELVO_BROWSER_BRIDGE_PORTS",
                     std::to_string(ports.first) + "-" + std::to_string(ports.last)}}});
  auto permissions =
      app.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
  ASSERT_TRUE(permissions);
  const auto grant = [&](const std::string& id, std::set<std::string> granted) {
    permissions->register_permissions(id, std::move(granted), {});
  };
  grant("ext.tabs", {"browser:tabs.read"});
  grant("ext.none", {});
  // Prefers the developer detail and falls back to the whole error, so a mismatch shows what came
  // back. An unexpected success reads "(succeeded)", which equals none of the refusals.
  const auto detail = [](const kelvo::testing::InvokeResult& result) -> std::string {
    if (result) return "(succeeded)";
    return result.error().value("developerDetail", result.error().dump());
  };
  const auto subscribe = [&](std::optional<std::string> extension, json types) {
    json args{{"eventTypes", std::move(types)}};
    // Without an extension the key is left out altogether, not sent as null.
    if (extension) args["extensionId"] = *extension;
    return app.page("main").invoke("browser_events_subscribe", args);
  };
  const auto unsubscribe = [&](std::optional<std::string> extension, const std::string& id) {
    json args{{"subscriptionId", id}};
    if (extension) args["extensionId"] = *extension;
    return app.page("main").invoke("browser_events_unsubscribe", args);
  };
  const std::string no_extension = "Validation error: extensionId required for subscribe";
  const std::string no_event = "Validation error: at least one valid event type required";
  json many_unknown = json::array();
  json many_known = json::array();
  // The unknown names are all different and begin with a known one ("tabs.changed.0"), so
  // accepting a mere prefix would show up. The known list repeats one name 10,000 times in its
  // hyphenated spelling, which must still give a single answer.
  for (int i = 0; i < 10'000; ++i) {
    many_unknown.push_back("tabs.changed." + std::to_string(i));
    many_known.push_back("tabs-changed");
  }
  struct Case {
    std::optional<std::string> extension;
    json types;
    std::string refusal;  // empty: subscribed
  };
  // The rows fix which refusal is reported. A missing extension is named even when the event list
  // is empty as well; one event without its permission refuses the whole call, although
  // "tabs.changed" alone would pass; and an unknown name such as "bogus" is passed over as long as
  // a known one stands beside it. Dotted and camel-case spellings are accepted, capitals are not.
  const Case cases[] = {
      {std::nullopt, {"tabs.changed"}, no_extension},
      {std::nullopt, json::array(), no_extension},
      {"ext.tabs", {"TABS.CHANGED"}, no_event},
      {"ext.tabs", json::array(), no_event},
      {"ext.tabs", many_unknown, no_event},
      {"ext.tabs",
       {"tabs.changed", "pageChanged"},
       "Permission denied: Extension \"ext.tabs\" requires the \"browser:page.read\" permission."},
      {"ext.none",
       {"tabsChanged"},
       "Permission denied: Extension \"ext.none\" requires the \"browser:tabs.read\" permission."},
      {"ext.tabs", {"tabs.changed", "tabsChanged", "bogus"}, ""},
      {"ext.tabs", many_known, ""},
  };
  for (const auto& c : cases) {
    const auto answer = subscribe(c.extension, c.types);
    // The type list is cut to 60 characters because two of the rows hold 10,000 names.
    const std::string label = c.extension.value_or("(none)") + " " + c.types.dump().substr(0, 60);
    if (c.refusal.empty()) {
      ASSERT_TRUE(answer) << label << ": " << answer.error().dump();
      EXPECT_EQ(answer->get<std::string>().size(), 36u) << label;
    } else {
      EXPECT_EQ(detail(answer), c.refusal) << label;
    }
  }

  // Either read permission ends the extension's own subscription, checked before the id.
  const auto subscribed = subscribe("ext.tabs", {"tabs.changed"});
  ASSERT_TRUE(subscribed);
  const std::string id = subscribed->get<std::string>();
  EXPECT_EQ(detail(unsubscribe(std::nullopt, id)),
            "Validation error: extensionId required for unsubscribe");
  EXPECT_EQ(detail(unsubscribe("ext.none", id)),
            "Permission denied: Extension \"ext.none\" requires the \"browser:page.read\" "
            "permission.");
  grant("ext.tabs", {"browser:page.read"});
  EXPECT_TRUE(unsubscribe("ext.tabs", id));
  // The first call ended the subscription, so repeating it with the same extension and permission
  // now gets as far as the id and finds nothing active.
  EXPECT_EQ(detail(unsubscribe("ext.tabs", id)),
            "Not found: subscription \"" + id + "\" is not active");
}

}  // namespace
}  // namespace kelvo::browser_bridge
