/*
 * Starts a whole application for each test and checks what its windows, managed states, events and
 * log file show. The tests either call commands as a named window through invoke, or call entry
 * points such as open_urls, on_second_launch and exit directly. Where the effect is queued, they
 * pump the application before looking. Each test builds its own TestApp, so options, files and
 * window state do not carry over from one to the next.
 */
#include "kelvo/app/application.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/log.h"
#include "kelvo/calculator/calculator_state.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/deep_link_plugin.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/router.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/launcher/launcher_coordinator.h"
#include "test_app.h"

namespace kelvo::app {
namespace {

using kelvo::testing::TestApp;
using kelvo::testing::TestAppOptions;
using json = kelvo::Json;

// Needs both the window's own visibility and the flag in AppState, so a test that expects true
// also notices when the two drift apart. A false result does not say which of them was false.
bool launcher_shown(TestApp& app) {
  auto state = app.app().state().try_get<app_state::AppState>();
  return app.app().windows().get("main")->is_visible() && state->launcher_visible.load();
}

TEST(Application, AnswersCommandsThroughTheRouterAndUnknownNamesAsSuch) {
  TestAppOptions options;
  options.languages = {"de-AT"};
  TestApp app(options);
  auto locale = app.invoke("main", "get_system_locale", {});
  ASSERT_TRUE(locale) << locale.error();
  EXPECT_EQ((*locale)["raw"], "de-AT");

  auto jobs = app.invoke("hud", "get_scheduler_snapshot", {});
  ASSERT_TRUE(jobs) << jobs.error();
  // The comparison covers the order too, so a job that is added, renamed or moved has to be
  // changed here as well.
  EXPECT_EQ(*jobs, json::array({"app-update-check", "app-update-idle-restart",
                                "extension-update-check", "notification-gc", "shell-gc"}));

  // The trailing space makes this a different name. Lookup does not trim it, and the error repeats
  // the name as sent, hence the two spaces before "not".
  auto unknown = app.invoke("settings", "get_system_locale ", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command get_system_locale  not found");
}

TEST(Application, AsynchronousCommandRepliesFromTheRuntime) {
  TestApp app;
  const std::string name = "made_up_async_command";
  auto main_thread = std::this_thread::get_id();
  app.app().router().add({name, ipc::Async, [main_thread](ipc::Call& call) -> ipc::CommandResult {
                            // A wrong thread is reported as a command error rather than an
                            // assertion, so the message surfaces in the ASSERT_TRUE on the reply.
                            if (std::this_thread::get_id() == main_thread)
                              return kelvo::Unexpected(ipc::fail_message("ran on the main thread"));
                            auto n = call.required<int>("n");
                            if (!n) return kelvo::Unexpected(n.error());
                            return json(*n * 2);
                          }});
  auto doubled = app.invoke("main", name, {{"n", 21}});
  ASSERT_TRUE(doubled) << doubled.error();
  EXPECT_EQ(*doubled, 42);
  // Without n, required<int> fails and the handler passes that error on as the reply.
  EXPECT_FALSE(app.invoke("main", name, {}));
}

TEST(Application, CreatesTheConfiguredWindowsAndManagesTheBuiltStates) {
  TestApp app;
  // The list is exact, so a window added to the configuration has to be added here.
  EXPECT_EQ(app.app().windows().labels(),
            (std::vector<std::string>{"hud", "main", "onboarding", "settings", "snap-guides"}))
      << "onboarding was never completed: its window opens";
  auto& state = app.app().state();
  EXPECT_TRUE(state.try_get<launcher::PendingDeeplinks>());
  EXPECT_TRUE(state.try_get<launcher::LauncherCoordinator>());
  EXPECT_TRUE(state.try_get<app_state::AppState>());
  EXPECT_TRUE(state.try_get<calculator::CalculatorState>());
  EXPECT_TRUE(state.try_get<launcher::LauncherCoordinator>()->ready());
  EXPECT_EQ(app.app().deep_link_scheme(), "kelvo");
}

// The type names a TypeScript type expression refers to: its identifiers
// outside string literals that are neither object keys nor built-in types.
std::set<std::string> referenced_type_names(std::string_view type) {
  // std::less<> lets contains() take a string_view without building a string for each word.
  static const std::set<std::string, std::less<>> kBuiltIn = {"boolean", "null",   "number",
                                                              "Record",  "string", "unknown"};
  const auto in_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  std::set<std::string> names;
  // In { kind: "a b"; item?: Foo | null } the words kind and item are keys, the literal is jumped
  // over and null is built in, which leaves only Foo.
  for (std::size_t i = 0; i < type.size();) {
    if (type[i] == '"') {
      // Continues after the closing quote, so words in a literal are not taken for type names.
      // This relies on each literal being closed and holding no escaped quote.
      i = type.find('"', i + 1) + 1;
    } else if (in_name(type[i])) {
      std::size_t end = i;
      while (end < type.size() && in_name(type[end])) ++end;
      // Spaces and the optional mark are skipped, so in "item?: Foo" the next character after item
      // is the colon that makes it a key.
      const auto next = type.find_first_not_of(" ?", end);
      const bool is_key = next != std::string_view::npos && type[next] == ':';
      const std::string_view word = type.substr(i, end - i);
      if (!is_key && !kBuiltIn.contains(word)) names.emplace(word);
      i = end;
    } else {
      ++i;
    }
  }
  return names;
}

// A type used in a field or variant but missing from the catalogue would leave the exported
// TypeScript with a name that nothing declares.
TEST(Application, StartUpDeclaresEveryTypeTheExportedDeclarationsName) {
  TestApp app;
  const auto types = app.app().state().try_get<exported_types::TypeCatalogue>()->types();
  std::set<std::string> declared;
  for (const auto& type : types) declared.insert(type.name);
  // With an empty catalogue the loops below would check nothing and pass.
  ASSERT_FALSE(declared.empty());
  const auto expect_declared = [&](const std::string& owner, std::string_view expression) {
    for (const auto& name : referenced_type_names(expression))
      EXPECT_TRUE(declared.contains(name)) << owner << " names " << name;
  };
  for (const auto& type : types) {
    for (const auto& field : type.fields) expect_declared(type.name + "." + field.key, field.type);
    for (const auto& variant : type.variants) expect_declared(type.name, variant.type);
  }
}

TEST(Application, ShowOnStartShowsTheLauncherOnceStartUpIsDone) {
  // The development scheme is no deep link in a release build.
  for (auto args :
       {std::vector<std::string>{"/usr/bin/kelvo", "--show-on-start"},
        std::vector<std::string>{"/usr/bin/kelvo", "kelvo-dev://x", "--show-on-start"}}) {
    TestAppOptions options;
    options.args = args;
    TestApp app(options);
    EXPECT_TRUE(launcher_shown(app)) << ::testing::PrintToString(args);
    // Nothing pending means the show request was carried out and not merely queued.
    EXPECT_EQ(app.app().state().try_get<launcher::LauncherCoordinator>()->pending(), 0u);
  }
}

// The link wins although the flag comes before it. It is kept whole, query included, until take()
// fetches it.
TEST(Application, StartLinkWaitsForTheFrontEndAndSuppressesShowOnStart) {
  TestAppOptions options;
  options.args = {"/usr/bin/kelvo", "--show-on-start", "kelvo://oauth/callback?code=1"};
  TestApp app(options);
  EXPECT_FALSE(launcher_shown(app));
  auto pending = app.app().state().try_get<launcher::PendingDeeplinks>();
  EXPECT_EQ(pending->take(), std::vector<std::string>{"kelvo://oauth/callback?code=1"});
}

TEST(Application, StartWithoutLinksLeavesPendingDeeplinksEmpty) {
  TestApp app;
  EXPECT_TRUE(app.app().state().try_get<launcher::PendingDeeplinks>()->take().empty());
  EXPECT_FALSE(launcher_shown(app));
}

TEST(Application, LinksOpenedWhileRunningReachThePages) {
  TestApp app;
  auto& main = app.page("main");
  auto& hud = app.page("hud");
  // The https address in the middle is dropped without stopping the links around it: each window
  // gets two events, in the order given.
  app.app().plugins().deep_link->open_urls({"kelvo://a", "https://elsewhere", "kelvo://b"});
  auto links = main.events_named("kelvo:deep-link");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].payload, "kelvo://a");
  EXPECT_EQ(links[1].payload, "kelvo://b");
  EXPECT_EQ(hud.events_named("kelvo:deep-link").size(), 2u);
}

TEST(Application, SecondLaunchesToggleShowOrDispatch) {
  TestApp app;
  auto& page = app.page("main");
  // A launch without arguments toggles: the first shows the launcher, the second hides it again.
  app.app().on_second_launch({{"/usr/bin/kelvo"}, "/"});
  app.pump();
  EXPECT_TRUE(launcher_shown(app));
  app.app().on_second_launch({{"/usr/bin/kelvo"}, "/"});
  app.pump();
  EXPECT_FALSE(launcher_shown(app));
  // Two launches before one pump: if the flag toggled, they would cancel out and leave the
  // launcher hidden.
  app.app().on_second_launch({{"/usr/bin/kelvo", "--show-on-start"}, "/"});
  app.app().on_second_launch({{"/usr/bin/kelvo", "--show-on-start"}, "/"});
  app.pump();
  EXPECT_TRUE(launcher_shown(app));

  app.app().on_second_launch({{"/usr/bin/kelvo", "kelvo://one", "kelvo://two"}, "/"});
  app.pump();
  EXPECT_TRUE(launcher_shown(app));  // a link neither shows nor toggles
  auto links = page.events_named("kelvo:deep-link");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].payload, "kelvo://one");
  EXPECT_EQ(links[1].payload, "kelvo://two");
}

TEST(Application, ClosingEveryWindowKeepsItRunningAndQuitRemovesTheRunMarker) {
  TestApp app;
  // The test writes the marker itself, so it is known to exist before exit() and its absence
  // afterwards is that call's work.
  const auto marker = app.app().environment().paths.data_dir / "running.marker";
  std::filesystem::create_directories(marker.parent_path());
  std::ofstream(marker) << "1";

  // The settings window's close button only hides it: destroy them outright.
  for (const auto& window : app.app().windows().windows()) window->destroy();
  app.pump();
  EXPECT_TRUE(app.app().windows().labels().empty());
  // No exit code means that nobody asked to quit: losing the last window does not end the
  // application.
  EXPECT_FALSE(app.app().exit_code());
  EXPECT_TRUE(std::filesystem::exists(marker));

  app.app().exit(3);
  EXPECT_EQ(app.app().exit_code(), 3);
  EXPECT_FALSE(std::filesystem::exists(marker));
  app.app().exit(0);  // no marker any more: nothing to fail on
}

TEST(Application, LogRecordsReachTheLogFileAndThePages) {
  TestApp app;
  auto& page = app.page("settings");
  kelvo::log_warn("kelvo::test", "[test] hello");
  // The start-up's own work logs from other threads meanwhile: the record is among the events.
  const json record = {{"level", "WARN"}, {"message", "[test] hello"}};
  // The payload must equal the record exactly, so it holds level and message but not the target,
  // which appears only in the file's line.
  const auto logged = page.events_named("kelvo:log");
  EXPECT_TRUE(
      std::ranges::any_of(logged, [&](const auto& event) { return event.payload == record; }));
  // Read while the application is still running, so the record must have been written out by now
  // and not only at shutdown.
  std::ifstream file(app.app().environment().paths.log_dir / "kelvo.log");
  std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(contents.find("[kelvo::test][WARN] [test] hello"), std::string::npos) << contents;
}

}  // namespace
}  // namespace kelvo::app
