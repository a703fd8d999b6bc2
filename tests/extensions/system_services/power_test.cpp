// Keep-awake tokens through the application over the recording backend:
// which inhibitors a token takes and releases, who may release it, the
// per-owner bound and the lifecycle's clear step.

#include <gtest/gtest.h>

#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/platform/power_backend.h"
#include "kelvo/power/power_registry.h"
#include "support.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;

// The tests invoke the keep-awake, release and list commands on a page and compare the answers
// with what the recording power backend was asked to hold. A successful keep-awake call returns a
// token, which is the handle needed for its release. Calls that name an extension are checked
// against its permissions and ownership, while calls without one act as the host. Tokens live in
// the application, so each test, and each case of the options table, builds its own.
json keep_awake(const std::optional<std::string>& extension, json options) {
  json args{{"options", std::move(options)}};
  if (extension) args["extensionId"] = *extension;
  return args;
}

std::vector<std::string> whats(const std::vector<platform::FakePowerBackend::Taken>& taken) {
  std::vector<std::string> names;
  // Keeps the backend's order, so the expected lists depend on order too: "display" comes before
  // "system".
  for (const auto& each : taken) names.push_back(each.what);
  return names;
}

TEST(Power, OptionsDecideTheInhibitorsTaken) {
  struct Case {
    const char* name;
    json options;
    std::vector<std::string> taken;
    json listed;
  };
  // The "all false" case still takes the system inhibitor, since a token has to hold something,
  // yet the listing shows the options as they were requested. With "disk only" there is something
  // to hold, so no such fallback happens. A null option counts as left out and gets its default,
  // which for system is true.
  const std::vector<Case> cases = {
      {"reason only",
       {{"reason", "r"}},
       {"system"},
       {{"system", true}, {"display", false}, {"disk", false}}},
      {"display",
       {{"reason", "r"}, {"display", true}},
       {"display", "system"},
       {{"system", true}, {"display", true}, {"disk", false}}},
      {"all false",
       {{"reason", "r"}, {"system", false}, {"display", false}, {"disk", false}},
       {"system"},
       {{"system", false}, {"display", false}, {"disk", false}}},
      {"disk only",
       {{"reason", "r"}, {"system", false}, {"disk", true}},
       {"disk"},
       {{"system", false}, {"display", false}, {"disk", true}}},
      {"nulls",
       {{"reason", "r"}, {"system", nullptr}},
       {"system"},
       {{"system", true}, {"display", false}, {"disk", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh application for each case, because the checks below expect exactly one token.
    TestApp app;
    auto token = app.page("main").invoke("power_keep_awake", keep_awake(std::nullopt, c.options));
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(whats(app.power().held()), c.taken);
    auto listed = app.page("main").invoke("power_list", json::object());
    ASSERT_TRUE(listed && listed->size() == 1u);
    EXPECT_EQ((*listed)[0]["options"], c.listed);
    EXPECT_EQ((*listed)[0]["createdAt"], 1'700'000'000u);
  }
}

TEST(Power, AListedInhibitorWritesItsKeysInOrder) {
  // The three flags are system, display and disk in that order. The expected value is text rather
  // than parsed JSON, which makes the key order part of the check.
  const power::ActiveInhibitor inhibitor{"t", {true, false, true}, "r", 5};
  EXPECT_EQ(json(inhibitor).dump(),
            R"({"token":"t","options":{"system":true,"display":false,"disk":true},)"
            R"("reason":"r","createdAt":5})");
}

TEST(Power, RefusalsTakeNothing) {
  TestApp app;
  grant(app, "ext.none", {});
  auto& page = app.page("main");
  // A reason is required: leaving it out and passing null are both refused.
  EXPECT_FALSE(page.invoke("power_keep_awake", keep_awake(std::nullopt, json::object())));
  EXPECT_FALSE(page.invoke("power_keep_awake", keep_awake(std::nullopt, {{"reason", nullptr}})));
  EXPECT_EQ(detail(page.invoke("power_keep_awake", keep_awake("ext.none", {{"reason", "r"}}))),
            "Permission denied: Extension \"ext.none\" requires the \"power:inhibit\" permission.");
  // This request passes the permission and option checks, so the error comes from the backend and
  // must reach the caller unchanged.
  app.power().fail_with(AppError::power("Inhibit(idle) failed: refused"));
  EXPECT_EQ(detail(page.invoke("power_keep_awake", keep_awake(std::nullopt, {{"reason", "r"}}))),
            "Power error: Inhibit(idle) failed: refused");
  // Covers the four refused calls above, as they share one application.
  EXPECT_TRUE(app.power().taken().empty());
}

TEST(Power, OnlyTheOwnerOrTheHostReleasesAToken) {
  TestApp app;
  grant(app, "ext.a", {"power:inhibit"});
  grant(app, "ext.b", {"power:inhibit"});
  auto& page = app.page("main");
  const auto token = page.invoke("power_keep_awake", keep_awake("ext.a", {{"reason", "a"}}));
  ASSERT_TRUE(token);
  const std::string id = token->get<std::string>();
  EXPECT_EQ(detail(page.invoke("power_release", {{"extensionId", "ext.b"}, {"token", id}})),
            "Permission denied: Extension \"ext.b\" does not own power token \"" + id + "\"");
  EXPECT_EQ(app.power().held().size(), 1u);
  // An extension sees only its own tokens, so ext.b gets an empty list, while the host's call on
  // the next line also sees the one held by ext.a.
  EXPECT_EQ(page.invoke("power_list", {{"extensionId", "ext.b"}})->size(), 0u);
  EXPECT_EQ(page.invoke("power_list", json::object())->size(), 1u);
  EXPECT_TRUE(page.invoke("power_release", {{"token", id}}));  // the host
  EXPECT_TRUE(app.power().held().empty());
  // Releasing a token a second time is an error, even for the host.
  EXPECT_EQ(detail(page.invoke("power_release", {{"token", id}})),
            "Not found: power token \"" + id + "\" is not active");
}

TEST(Power, AnOwnerHoldsAtMostSixtyFourAndTheLifecycleReleasesThem) {
  TestApp app;
  grant(app, "ext.a", {"power:inhibit"});
  auto& page = app.page("main");
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(page.invoke("power_keep_awake", keep_awake("ext.a", {{"reason", "r"}})));
  // The 65th token of the same owner is refused.
  EXPECT_EQ(detail(page.invoke("power_keep_awake", keep_awake("ext.a", {{"reason", "r"}}))),
            "Power error: Extension \"ext.a\" already holds 64 power tokens");
  // The limit is counted per owner, so the host can still take a token while ext.a is full.
  ASSERT_TRUE(page.invoke("power_keep_awake", keep_awake(std::nullopt, {{"reason", "host"}})));
  auto clear = app.app().state().try_get<extension_lifecycle::neighbours::PowerHolds>();
  ASSERT_TRUE(clear);
  // A failed clear becomes 0 here and shows up as a mismatch with the 64 expected releases.
  EXPECT_EQ(clear->clear_for_extension("ext.a").value_or(0), 64u);
  ASSERT_EQ(app.power().held().size(), 1u);
  // Only the tokens of the named extension are released; the host's stays held.
  EXPECT_EQ(app.power().held()[0].reason, "host");
}

}  // namespace
}  // namespace kelvo::testing
