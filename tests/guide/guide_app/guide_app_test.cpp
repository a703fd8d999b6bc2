// The walkthrough, the feedback channel and onboarding through the whole
// application: the built-in manifests synced as the front end syncs them, a
// real launch completing a task, expiry on the manual clock, a failed
// command's error published as feedback, and the first-run window.

#include <gtest/gtest.h>

#include "kelvo/base/json.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;
using testing::TestApp;
using testing::TestAppOptions;

std::unique_ptr<TestApp> start_on(const std::filesystem::path& root) {
  TestAppOptions options;
  options.root = root;
  return std::make_unique<TestApp>(options);
}

// What the front end sends: one contribution per manifest with walkthrough tasks.
json contributions_of(TestApp& app) {
  json out = json::array();
  for (const auto& record : app.ok("discover_extensions")) {
    const json& manifest = record["manifest"];
    if (!manifest["walkthrough"].is_array() || manifest["walkthrough"].empty()) continue;
    out.push_back({{"extensionId", manifest["id"]}, {"tasks", manifest["walkthrough"]}});
  }
  return out;
}

const json* task_view(const json& snapshot, const std::string& id) {
  for (const auto& view : snapshot["tasks"])
    if (view["id"] == id) return &view;
  return nullptr;
}

TEST(GuideAppTest, TheBuiltInTasksSyncAndTheWalkthroughsOwnCommandCompletesTheFirst) {
  TestApp app;
  const json contributions = contributions_of(app);
  EXPECT_EQ(contributions.size(), 12u);
  const json synced = app.ok("sync_walkthrough_tasks",
                             {{"contributions", contributions}, {"probes", {{"notes.count", 0}}}});
  ASSERT_EQ(synced["tasks"].size(), 14u);
  EXPECT_EQ(synced["tasks"][0]["id"], "wt_walkthrough_start");
  EXPECT_EQ(synced["progress"]["nextTaskId"], "wt_walkthrough_start");

  auto& page = app.page("main");
  app.ok("index_item", {{"item",
                         {{"category", "command"},
                          {"id", "cmd_walkthrough_show-walkthrough"},
                          {"name", "Walkthrough"},
                          {"extension", "walkthrough"},
                          {"trigger", "walkthrough"},
                          {"type", "view"}}}});
  app.ok("record_item_usage", {{"objectId", "cmd_walkthrough_show-walkthrough"}});
  app.pump();
  const auto changed = page.events_named("kelvo:walkthrough:changed");
  ASSERT_EQ(changed.size(), 1u);
  const json* started = task_view(changed[0].payload, "wt_walkthrough_start");
  ASSERT_NE(started, nullptr);
  EXPECT_EQ((*started)["source"], "auto");
  EXPECT_EQ((*started)["completedAt"], 1700000000);

  const json refused = app.refused(
      "sync_walkthrough_tasks",
      {{"contributions", {{{"extensionId", "x"}, {"tasks", 1}}}}, {"probes", json::object()}});
  EXPECT_EQ(app.ok("get_walkthrough")["tasks"].size(), 14u) << refused.dump();
}

TEST(GuideAppTest, FeedbackExpiresOnTheManualClockAndAFailedCommandIsADraft) {
  TestApp app;
  auto& page = app.page("main");
  json error = app.refused("get_extension", {{"extensionId", "nope"}});
  ASSERT_TRUE(error.is_object());
  const json id = app.ok("feedback_publish", {{"draft", error}});
  EXPECT_EQ(id, "feedback-1");
  EXPECT_EQ(app.ok("feedback_get_current")["kind"], error["kind"]);
  app.ok("feedback_dismiss", {{"feedbackId", "feedback-1"}});

  app.ok(
      "feedback_publish",
      {{"draft",
        {{"source", "frontend"}, {"kind", "saved"}, {"severity", "info"}, {"retryable", false}}}});
  page.take_events();
  app.advance(2999ms);
  EXPECT_EQ(app.ok("feedback_get_current")["id"], "feedback-2");
  app.advance(1ms);
  EXPECT_EQ(app.ok("feedback_get_current"), nullptr);
  const auto changed = page.events_named("feedback:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, nullptr);

  app.ok("feedback_publish", {{"draft",
                               {{"source", "frontend"},
                                {"kind", "careful"},
                                {"severity", "warning"},
                                {"retryable", false}}}});
  app.advance(7999ms);
  EXPECT_EQ(app.ok("feedback_get_current")["id"], "feedback-3");
  app.advance(1ms);
  EXPECT_EQ(app.ok("feedback_get_current"), nullptr);
}

TEST(GuideAppTest, AFatalItemBringsTheLauncherUpEvenWhenDropped) {
  TestApp app;
  auto launcher = app.app().windows().get("main");
  ASSERT_TRUE(launcher);
  const json fatal = {
      {"source", "rust"}, {"kind", "boom"}, {"severity", "fatal"}, {"retryable", false}};
  app.ok("feedback_publish", {{"draft", fatal}});
  launcher->hide();
  launcher->set_focus(false);
  EXPECT_EQ(app.ok("feedback_publish", {{"draft", fatal}}), "feedback-2") << "dropped, numbered";
  app.pump();
  EXPECT_TRUE(launcher->is_visible());
  EXPECT_TRUE(launcher->is_focused());
}

TEST(GuideAppTest, AnnouncementsAreOncePerRunAndOncePerPairEver) {
  testing::TempDir root;
  {
    auto app = start_on(root.path());
    EXPECT_EQ(
        app->ok("feedback_accept_announcement", {{"extensionId", "e"}, {"announcementId", "a"}}),
        true);
    EXPECT_EQ(
        app->ok("feedback_accept_announcement", {{"extensionId", "e"}, {"announcementId", "b"}}),
        false);
  }
  auto app = start_on(root.path());
  EXPECT_EQ(
      app->ok("feedback_accept_announcement", {{"extensionId", "e"}, {"announcementId", "a"}}),
      false);
  EXPECT_EQ(
      app->ok("feedback_accept_announcement", {{"extensionId", "e"}, {"announcementId", "b"}}),
      true);
}

TEST(GuideAppTest, TheFirstRunWindowOpensAndCompletingItTakesTheCompactLauncher) {
  testing::TempDir root;
  {
    auto app = start_on(root.path());
    auto onboarding = app->app().windows().get("onboarding");
    ASSERT_TRUE(onboarding);
    EXPECT_EQ(onboarding->url(), "/onboarding");
    EXPECT_EQ(onboarding->title(), "Welcome to Kelvo");
    EXPECT_EQ(onboarding->size(), (host::WindowSize{1000, 700}));
    app->advance(400ms);
    EXPECT_TRUE(onboarding->is_visible()) << "the first-paint fallback";
    EXPECT_EQ(app->ok("advance_onboarding_step")["current"], "summonSearch");

    auto stores = app->app().state().try_get<host::StorePlugin>();
    auto settings = *stores->store(host::kSettingsStoreFile);
    settings->set(host::kSettingsStoreKey,
                  json{{"appearance", {{"launchView", "compact"}, {"activeTheme", "nord"}}}});
    ASSERT_TRUE(settings->save());
    auto& page = app->page("main");
    EXPECT_EQ(app->ok("complete_onboarding"), nullptr);
    app->pump();
    EXPECT_FALSE(app->app().windows().get("onboarding"));
    const auto view = page.events_named("kelvo:launch-view-changed");
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].payload, (json{{"launchView", "compact"}}));
    const auto theme = page.events_named("kelvo:theme-changed");
    ASSERT_EQ(theme.size(), 1u);
    EXPECT_EQ(theme[0].payload, (json{{"themeId", "nord"}}));
    EXPECT_EQ(app->app().windows().get("main")->size().height, 96u) << "the compact height";
    EXPECT_TRUE(app->app().windows().get("main")->is_visible());
  }
  auto again = start_on(root.path());
  EXPECT_FALSE(again->app().windows().get("onboarding")) << "completed: not opened again";
  EXPECT_EQ(again->ok("get_onboarding_state")["current"], "welcome");
  EXPECT_EQ(again->ok("reset_onboarding"), nullptr);
  EXPECT_TRUE(again->app().windows().get("onboarding"));
}

}  // namespace
}  // namespace kelvo
