// Notifications with buttons through the application over the recording
// backend: what is posted and registered, the click dispatch, dismissal,
// the expiry on the monotonic clock and the registry's bound.

#include <gtest/gtest.h>

#include <chrono>

#include "kelvo/notifications/action_registry.h"
#include "kelvo/notifications/sending.h"
#include "kelvo/platform/notification_backend.h"
#include "support.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;
using notifications::NotificationActionRegistry;

// The fixture tests send and dismiss notifications as commands invoked on a page, then look at
// three places: the posts recorded by the backend, the action registry in the application's state
// and the events delivered to pages. A successful send with buttons fills the registry, and a
// press or a permitted dismissal empties it again for that notification. Presses enter through the
// recording backend, and the application must be pumped before their events are read. The last two
// tests use a registry of their own with a hand-driven clock, so that age and eviction order can
// be controlled exactly.
json button(const std::string& id, const std::string& title, const std::string& command) {
  return {{"id", id}, {"title", title}, {"commandId", command}};
}

class Notifications : public ::testing::Test {
 protected:
  Notifications() {
    // Both extensions may send, so a refusal between them in the tests below is about ownership,
    // not about a missing permission.
    grant(app_, "ext.a", {"notifications:send"});
    grant(app_, "ext.b", {"notifications:send"});
  }
  // The lookup result is dereferenced unchecked: the application must have put a registry into its
  // state.
  NotificationActionRegistry& registry() {
    return *app_.app().state().try_get<NotificationActionRegistry>();
  }
  InvokeResult send(json args) { return app_.page("main").invoke("send_notification", args); }

  TestApp app_;
};

TEST_F(Notifications, PlainAndWithButtons) {
  const auto plain = send({{"title", "Hello"}, {"callerExtensionId", "ext.a"}});
  ASSERT_TRUE(plain) << plain.error();
  const std::string id = plain->get<std::string>();
  EXPECT_TRUE(id.starts_with("notif_"));
  // The prefix "notif_" takes 6 of the 42 characters, leaving 36 for the unique part.
  EXPECT_EQ(id.size(), 42u);
  // A notification without buttons takes no room in the registry.
  EXPECT_EQ(registry().size(), 0u);

  json args = button("open", "Open", "open-it");
  // Spacing and key order are deliberately irregular: the registry is expected to hold the compact
  // text with sorted keys, {"a":[1,2],"b":1}.
  args["args"] = json::parse(R"({ "b" : 1, "a" : [1, 2] })");
  const auto with = send({{"title", "T"},
                          {"body", "B"},
                          {"callerExtensionId", "ext.a"},
                          {"actions", json::array({args, button("later", "Later", "snooze")})}});
  ASSERT_TRUE(with) << with.error();
  const auto posted = app_.notifications().posted();
  ASSERT_EQ(posted.size(), 2u);
  // Index 0 is the plain notification sent first. The identifier given to the backend must equal
  // the one returned to the caller, since presses are matched by it.
  EXPECT_EQ(posted[1].identifier, *with);
  ASSERT_EQ(posted[1].actions.size(), 2u);
  EXPECT_EQ(posted[1].actions[0].title, "Open");
  auto pending = registry().lookup(with->get<std::string>(), "open");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->extension_id, "ext.a");
  EXPECT_EQ(pending->arguments, R"({"a":[1,2],"b":1})");
  // A button sent without args has no arguments stored, rather than an empty object.
  EXPECT_FALSE(registry().lookup(with->get<std::string>(), "later")->arguments);
}

TEST_F(Notifications, RefusalsPostAndRegisterNothing) {
  json seventeen = json::array();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // Counts from 0 to 16, which makes 17 buttons with distinct ids, one above the limit of 16.
  for (int i = 0; i < 17; ++i) seventeen.push_back(button("b" + std::to_string(i), "B", "c"));
#pragma GCC diagnostic pop
  struct Case {
    const char* name;
    json args;
    std::string detail;
  };
  // The "empty title" case puts a valid button first, so it also shows that one bad button refuses
  // the whole notification. The long texts are 64 * 1024 + 1 = 65537 bytes, one over the limit.
  const std::vector<Case> cases = {
      {"empty id",
       {{"title", "T"}, {"actions", json::array({button("", "T", "c")})}},
       "Validation error: notification action missing id"},
      {"empty title",
       {{"title", "T"}, {"actions", json::array({button("ok", "T", "c"), button("x", "", "c")})}},
       "Validation error: notification action 'x' missing title"},
      {"empty command",
       {{"title", "T"}, {"actions", json::array({button("x", "T", "")})}},
       "Validation error: notification action 'x' missing commandId"},
      {"17 actions",
       {{"title", "T"}, {"actions", seventeen}},
       "Validation error: a notification has at most 16 actions, not 17"},
      {"long title",
       {{"title", std::string(64 * 1024 + 1, 't')}},
       "Validation error: notification title is longer than 65536 bytes"},
      {"long body",
       {{"title", "T"}, {"body", std::string(64 * 1024 + 1, 'b')}},
       "Validation error: notification body is longer than 65536 bytes"},
      {"no permission",
       {{"title", "T"}, {"callerExtensionId", "ext.none"}},
       "Permission denied: Extension \"ext.none\" is not registered in the permission registry"},
  };
  // Registers the extension with an empty permission set, so it is known to the registry but may
  // not send.
  grant(app_, "ext.none", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = detail(send(c.args));
    if (std::string_view(c.name) == "no permission")
      EXPECT_TRUE(got.starts_with("Permission denied: ")) << got;
    else
      EXPECT_EQ(got, c.detail);
  }
  // The cases share one application, so this single check after the loop covers them together.
  EXPECT_TRUE(app_.notifications().posted().empty());
  EXPECT_EQ(registry().size(), 0u);

  // A post that fails answers its error and leaves no buttons behind.
  app_.notifications().fail_with(AppError::platform("no notification server"));
  EXPECT_EQ(detail(send({{"title", "T"}, {"actions", json::array({button("x", "X", "c")})}})),
            "Platform error: no notification server");
  // The request itself was valid and only the backend refused it, so buttons registered for it
  // must be gone by now.
  EXPECT_EQ(registry().size(), 0u);
}

TEST_F(Notifications, APressIsDispatchedOnceAndDismissalIsTheOwnersOrTheHosts) {
  // Opened before the press, so the event can be seen to reach a window other than the one that
  // sent the notification.
  auto& other_window = app_.page("settings");
  const auto sent = send(
      {{"title", "T"},
       {"callerExtensionId", "ext.a"},
       {"actions", json::array({button("yes", "Yes", "confirm"), button("no", "No", "deny")})}});
  ASSERT_TRUE(sent);
  const std::string id = sent->get<std::string>();
  // Presses as the backend reports them, from the platform's side.
  app_.notifications().press(id, "no");
  // The press on "no" removed the buttons of the whole notification, so its sibling "yes" is no
  // longer found either.
  app_.notifications().press(id, "yes");  // forgotten already
  // The events are read only after pumping, which lets the dispatched press reach the pages.
  app_.pump();
  const auto events = other_window.events_named("kelvo:notification-action");
  ASSERT_EQ(events.size(), 1u);
  // The comparison is exact, so it also shows that a button without args adds no further key to
  // the payload.
  EXPECT_EQ(events[0].payload, (json{{"notificationId", id},
                                     {"actionId", "no"},
                                     {"extensionId", "ext.a"},
                                     {"commandId", "deny"}}));

  const auto again = send({{"title", "T"},
                           {"callerExtensionId", "ext.a"},
                           {"actions", json::array({button("yes", "Yes", "confirm")})}});
  const std::string second = again->get<std::string>();
  auto& page = app_.page("main");
  EXPECT_EQ(detail(page.invoke("dismiss_notification",
                               {{"notificationId", second}, {"callerExtensionId", "ext.b"}})),
            "Permission denied: Extension \"ext.b\" does not own notification \"" + second + "\"");
  // The refused dismissal must leave the button usable.
  EXPECT_TRUE(registry().lookup(second, "yes"));
  // Dismissing an unknown id succeeds even for an extension that never sent it, so a repeated or
  // late dismissal is no error.
  EXPECT_TRUE(page.invoke("dismiss_notification",
                          {{"notificationId", "notif_unknown"}, {"callerExtensionId", "ext.b"}}));
  // Without callerExtensionId the call counts as the host's, which may dismiss a notification
  // owned by ext.a.
  EXPECT_TRUE(page.invoke("dismiss_notification", {{"notificationId", second}}));
  EXPECT_FALSE(registry().lookup(second, "yes"));
}

TEST(NotificationActionRegistry, ExpiresOnTheMonotonicClockAndStaysBounded) {
  auto clock = std::make_shared<ManualClock>();
  NotificationActionRegistry registry(clock);
  registry.insert_many("n1", {{"a", {"ext", "c", std::nullopt}}});
  clock->set_wall(Clock::Wall{});  // the wall clock jumping back ages nothing
  // One second short of a day nothing expires. One more second makes the age 86400 seconds and the
  // entry goes: an age equal to the limit already counts as expired.
  clock->advance(86399s);
  EXPECT_EQ(registry.purge_expired(clock->now(), notifications::kMaxAge), 0u);
  clock->advance(1s);
  EXPECT_EQ(registry.purge_expired(clock->now(), notifications::kMaxAge), 1u);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // The purge left the registry empty, and i <= kMaxEntries inserts one notification more than
  // fits, so exactly the first, n0, is pushed out.
  for (std::size_t i = 0; i <= notifications::kMaxEntries; ++i)
    registry.insert_many("n" + std::to_string(i), {{"a", {"ext", "c", std::nullopt}}});
#pragma GCC diagnostic pop
  EXPECT_EQ(registry.size(), notifications::kMaxEntries);
  EXPECT_FALSE(registry.lookup("n0", "a"));
  EXPECT_TRUE(registry.lookup("n1", "a"));
  EXPECT_EQ(registry.remove_all_for_extension("ext"), notifications::kMaxEntries);
}

// The oldest notification is the one stored longest ago: a replaced one counts
// from its replacement, and removals by owner or age leave the order of the rest.
TEST(NotificationActionRegistry, TheOldestNotificationGoesFirstAfterReplacementsAndRemovals) {
  auto clock = std::make_shared<ManualClock>();
  NotificationActionRegistry registry(clock);
  registry.insert_many("stale", {{"a", {"ext.old", "c", std::nullopt}}});
  // Ages "stale" to exactly the limit, while everything inserted from here on has age zero at the
  // purge.
  clock->advance(notifications::kMaxAge);
  registry.insert_many("other", {{"a", {"ext.other", "c", std::nullopt}}});
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // With "stale" and "other" this fills the registry to exactly kMaxEntries, so nothing is evicted
  // yet.
  for (std::size_t i = 0; i < notifications::kMaxEntries - 2; ++i)
    registry.insert_many("n" + std::to_string(i), {{"a", {"ext", "c", std::nullopt}}});
#pragma GCC diagnostic pop
  EXPECT_EQ(registry.purge_expired(clock->now(), notifications::kMaxAge), 1u);
  // The size counts buttons, not notifications. The purge left kMaxEntries - 1; n0 going from one
  // button to two brings it to kMaxEntries, and removing "other" takes it back to kMaxEntries - 1.
  registry.insert_many("n0",
                       {{"a", {"ext", "c", std::nullopt}}, {"b", {"ext", "c", std::nullopt}}});
  EXPECT_EQ(registry.remove_all_for_extension("ext.other"), 1u);
  EXPECT_EQ(registry.size(), notifications::kMaxEntries - 1);

  // Two more buttons would make kMaxEntries + 1, so one single-button notification has to go to
  // make room.
  registry.insert_many("new",
                       {{"a", {"ext", "c", std::nullopt}}, {"b", {"ext", "c", std::nullopt}}});
  EXPECT_EQ(registry.size(), notifications::kMaxEntries);
  EXPECT_FALSE(registry.lookup("n1", "a"));  // the oldest left, as n0 was replaced
  EXPECT_TRUE(registry.lookup("n0", "b"));
  EXPECT_TRUE(registry.lookup("n2", "a"));
  EXPECT_TRUE(registry.lookup("new", "b"));
}

}  // namespace
}  // namespace kelvo::testing
