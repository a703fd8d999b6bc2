// The fakes that tests drive: each records what it was asked and fails on demand.
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/power_backend.h"
#include "kelvo/platform/system_actions_backend.h"
#include "kelvo/platform/tray_backend.h"

namespace kelvo::platform {
namespace {

using kelvo::AppError;

TEST(Fakes, FailOnDemandAndRecordNothingMeanwhile) {
  FakeNotificationBackend notifications;
  FakeTrayBackend tray;
  FakePowerBackend power;
  FakeSystemActionsBackend actions;
  FakeClipboard clipboard;
  FakeAppPresence presence;
  const auto error = AppError::platform("down");
  // Reduces backends with unrelated interfaces to two closures, so that one loop can put them all
  // through the same sequence.
  struct Case {
    const char* name;
    std::function<void(std::optional<AppError>)> fail_with;
    std::function<bool()> call;  // true when the call succeeded
  };
  std::vector<Case> cases{
      {"notification", [&](auto e) { notifications.fail_with(e); },
       [&] {
         return notifications.post({"id", "Title", "Body", {}}).has_value();
       }},
      {"tray", [&](auto e) { tray.fail_with(e); },
       [&] {
         return tray.create({"kelvo-tray", "", "", {}}).has_value();
       }},
      {"power", [&](auto e) { power.fail_with(e); },
       [&] { return power.inhibit("token", {}, "build").has_value(); }},
      {"system actions", [&](auto e) { actions.fail_with(e); },
       [&] { return actions.run(SystemAction::LockScreen).has_value(); }},
      {"clipboard", [&](auto e) { clipboard.fail_with(e); },
       [&] { return clipboard.write({}).has_value(); }},
      {"presence", [&](auto e) { presence.fail_with(e); },
       [&] { return presence.running_apps().has_value(); }},
  };
  // Each backend is called twice, first failing and then working. The counts after the loop are 1
  // and not 2 because a failed call must leave no record.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail_with(error);
    EXPECT_FALSE(c.call());
    c.fail_with(std::nullopt);
    EXPECT_TRUE(c.call());
  }
  EXPECT_EQ(notifications.posted().size(), 1u);
  // taken() still counts the inhibitor whose handle is already gone; held() would not.
  EXPECT_EQ(power.taken().size(), 1u);
  EXPECT_EQ(actions.performed(), (std::vector<SystemAction>{SystemAction::LockScreen}));
  // The refused write must not move the counter either.
  EXPECT_EQ(clipboard.change_count(), 1u);
}

TEST(FakeTray, MenuClicksReachTheHandler) {
  FakeTrayBackend tray;
  std::vector<std::string> clicks;
  tray.set_menu_handler([&](const std::string& item, const std::string& entry) {
    clicks.push_back(item + ":" + entry);
  });
  // The third value of a menu entry is its enabled flag; "settings" leaves it at its default and
  // stays clickable.
  ASSERT_TRUE(tray.create(
      {"kelvo-tray", "Kelvo", "", {{"settings", "Settings"}, {"quit", "Quit", false}}}));
  EXPECT_TRUE(tray.click_menu_for_testing("kelvo-tray", "settings"));
  EXPECT_FALSE(tray.click_menu_for_testing("kelvo-tray", "quit"));  // disabled
  EXPECT_FALSE(tray.click_menu_for_testing("other", "settings"));
  // The disabled entry and the unknown item were refused without calling the handler, so one click
  // is recorded.
  EXPECT_EQ(clicks, (std::vector<std::string>{"kelvo-tray:settings"}));
  ASSERT_TRUE(tray.set_title("kelvo-tray", "3"));
  EXPECT_EQ(tray.item("kelvo-tray")->title, "3");
  EXPECT_TRUE(tray.remove("kelvo-tray"));
  // Once removed, the item is unknown again, and changing its title fails.
  EXPECT_FALSE(tray.set_title("kelvo-tray", "4"));
}

TEST(FakePower, InhibitorsAreHeldWhileTheirHandleLives) {
  FakePowerBackend power;
  // The flags add up per request: a sets two and holds two entries, while b sets none and still
  // holds one, "system". That makes 2 + 1 = 3.
  auto a = power.inhibit("a", {true, true, false}, "a");
  auto b = power.inhibit("b", {false, false, false}, "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(power.held().size(), 3u);
  // Resets the handle inside the result, not the result itself; both of a's entries go with it.
  a->reset();
  ASSERT_EQ(power.held().size(), 1u);
  EXPECT_EQ(power.held()[0].token, "b");
  EXPECT_EQ(power.held()[0].what, "system");
}

TEST(FakeClipboard, OtherApplicationsCopyingBumpTheChangeCount) {
  FakeClipboard clipboard;
  ClipboardContents copied;
  copied.text = "hello";
  clipboard.copy_for_testing(copied);
  EXPECT_EQ(clipboard.read()->text, "hello");
  ASSERT_TRUE(clipboard.clear());
  EXPECT_FALSE(clipboard.read()->text);
  // One change for the copy and one for the clear; the reads between them do not count.
  EXPECT_EQ(clipboard.change_count(), 2u);
}

}  // namespace
}  // namespace kelvo::platform
