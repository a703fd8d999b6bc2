// The in-memory plug-ins: what tests and the front end rely on.
#include "kelvo/host/deep_link_plugin.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/host/global_shortcut_plugin.h"
#include "kelvo/host/menu_plugin.h"

namespace kelvo::host {
namespace {

// One queued answer serves one show call. The second call finds the queue empty and comes back
// unconfirmed instead of waiting. Both requests are recorded, including the one that was
// cancelled, so a test can check what was asked.
TEST(DialogPlugin, AnswersFromTheQueueThenCancels) {
  DialogPlugin dialogs;
  dialogs.queue_answer_for_testing({.confirmed = true, .paths = {"/tmp/a"}});
  DialogRequest open;
  open.kind = DialogKind::Open;
  DialogRequest confirm;
  confirm.kind = DialogKind::Confirm;
  confirm.message = "Sure?";
  auto first = dialogs.show(open);
  auto second = dialogs.show(confirm);
  EXPECT_TRUE(first.confirmed);
  EXPECT_EQ(first.paths, (std::vector<std::filesystem::path>{"/tmp/a"}));
  EXPECT_FALSE(second.confirmed);
  ASSERT_EQ(dialogs.requests().size(), 2u);
  EXPECT_EQ(dialogs.requests()[1].message, "Sure?");
}

TEST(GlobalShortcutPlugin, DeliversOnlyRegisteredShortcuts) {
  const GlobalHotkey alt_space{platform::kModAlt, "Space"};
  const GlobalHotkey control_k{platform::kModControl, "KeyK"};
  std::vector<std::string> events;
  // The handler runs inside trigger_for_testing, so events can be read straight afterwards without
  // waiting.
  GlobalShortcutPlugin shortcuts([&](const GlobalHotkey& hotkey, ShortcutState state) {
    events.push_back(hotkey.code + " " + std::string(to_string(state)));
  });
  ASSERT_TRUE(shortcuts.register_hotkey(alt_space));
  // A second registration of the same hotkey fails but leaves the first in force, as the
  // successful trigger on the next line shows.
  EXPECT_FALSE(shortcuts.register_hotkey(alt_space));
  EXPECT_TRUE(shortcuts.trigger_for_testing(alt_space, ShortcutState::Pressed));
  EXPECT_FALSE(shortcuts.trigger_for_testing(control_k, ShortcutState::Pressed));
  EXPECT_TRUE(shortcuts.unregister(alt_space));
  // The key was pressed while registered, yet its release is not delivered once the hotkey is
  // unregistered. A handler cannot count on seeing a release for every press.
  EXPECT_FALSE(shortcuts.trigger_for_testing(alt_space, ShortcutState::Released));
  EXPECT_EQ(events, (std::vector<std::string>{"Space Pressed"}));
}

TEST(GlobalShortcutPlugin, ARefusedHotkeyFailsWithItsTextUntilCleared) {
  const GlobalHotkey f5{0, "F5"};
  GlobalShortcutPlugin shortcuts;
  // Stands in for a system that will not grant the hotkey. The given text comes back as the
  // registration error, and the failed attempt leaves nothing registered.
  shortcuts.refuse_for_testing(f5, "held by another program");
  auto refused = shortcuts.register_hotkey(f5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "held by another program");
  EXPECT_FALSE(shortcuts.is_registered(f5));
  // A second call for the same hotkey lifts the refusal, so the same registration now succeeds.
  shortcuts.refuse_for_testing(f5, "");
  EXPECT_TRUE(shortcuts.register_hotkey(f5));
}

TEST(MenuPlugin, ChoosesEnabledItemsIncludingSubmenus) {
  MenuPlugin menus;
  std::vector<std::string> chosen;
  menus.set_handler([&](const std::string& menu, const std::string& item) {
    chosen.push_back(menu + "/" + item);
  });
  // With its defaults this builds an enabled item without a submenu, using the id as the second
  // text as well.
  auto item = [](std::string id, bool enabled = true, std::vector<MenuItem> submenu = {}) {
    return MenuItem{id, id, enabled, std::move(submenu)};
  };
  menus.set_menu(
      {"tray", {item("settings"), item("off", false), item("more", true, {item("quit")})}});
  EXPECT_TRUE(menus.choose_for_testing("tray", "settings"));
  // "quit" sits inside "more", but the handler is told "tray/quit": it gets the top menu's id and
  // the item's own id, without the path between. Ids inside one menu therefore need to be unique
  // across its submenus for the handler to tell them apart.
  EXPECT_TRUE(menus.choose_for_testing("tray", "quit"));
  EXPECT_FALSE(menus.choose_for_testing("tray", "off"));
  EXPECT_FALSE(menus.choose_for_testing("tray", "more"));  // opens a submenu, not an action
  // An unknown menu fails in the same way as a disabled item, and the handler is not called for
  // either.
  EXPECT_FALSE(menus.choose_for_testing("other", "settings"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"tray/settings", "tray/quit"}));
}

TEST(DeepLinkPlugin, StartLinksAreCurrentAndLaterOnesReachListeners) {
  DeepLinkPlugin links({"kelvo://start"});
  EXPECT_EQ(links.current(), (std::vector<std::string>{"kelvo://start"}));
  std::vector<std::string> heard;
  // The listener stays attached for as long as this handle is held. It is added after construction
  // and is not told of the start link, which has to be read through current.
  auto listening = links.on_open_url([&](const std::vector<std::string>& urls) {
    heard.insert(heard.end(), urls.begin(), urls.end());
  });
  links.open_urls({"kelvo://a", "kelvo://b"});
  listening.reset();
  links.open_urls({"kelvo://c"});
  EXPECT_EQ(heard, (std::vector<std::string>{"kelvo://a", "kelvo://b"}));
  EXPECT_EQ(links.current(), (std::vector<std::string>{"kelvo://c"}));
}

}  // namespace
}  // namespace kelvo::host
