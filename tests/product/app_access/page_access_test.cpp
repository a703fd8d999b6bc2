// Which pages and windows reach the application's commands and the plug-in commands.

#include <filesystem>

#include "test_app.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;

// The tests compare the whole text, so a change to the wording of the refusal has to be made here
// too. It differs from the router's "not found", which lets a test tell which of the two answered.
std::string refusal(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

class PageAccessTest : public ::testing::Test {
 protected:
  TestApp app_;
};

TEST_F(PageAccessTest, TheFrontEndsOwnPagesReachTheApplicationCommands) {
  for (const char* window : {"main", "settings", "hud", "snap-guides"}) {
    auto result = app_.invoke(window, "get_system_locale", json::object());
    ASSERT_TRUE(result) << window << ": " << result.error();
    EXPECT_TRUE(result->contains("language"));
  }
  // Paths below the embedded origin are its pages too.
  EXPECT_TRUE(app_.invoke_from("main", "kelvo-app://localhost/settings?tab=1", "get_system_locale",
                               json::object()));
  // The page is admitted, so the call gets as far as the router, which answers that it does not
  // know the name.
  auto unknown = app_.invoke("main", "no_such_command", json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command no_such_command not found");
}

TEST_F(PageAccessTest, OtherPagesReachNothingNotEvenTheApplicationCommands) {
  const std::vector<std::string> pages = {
      "kelvo-extension://weather/index.html",
      "http://kelvo-extension.localhost/weather/index.html",
      "kelvo-icon://app/com.example",
      "http://kelvo-icon.localhost/app/com.example",
      "kelvo-thumb://file/tmp/a.png",
      "https://example.com/",
      "http://localhost:1420/",  // the development server, in a release build
      "kelvo-app://localhost.example.com/",
      "",
  };
  // The parent directory is created up front, so a write that got through would succeed and leave
  // a file behind for the check at the end.
  const auto manifest = app_.root() / "data" / "org.kelvo" / "extensions" / "package.json";
  std::filesystem::create_directories(manifest.parent_path());
  const json write = {{"path", manifest.string()}, {"contents", "{}"}};
  for (const auto& page : pages) {
    // An unknown command is refused too: the router, which would say it is not found, is never
    // reached.
    for (const char* command : {"get_system_locale", "no_such_command", "plugin:event|listen"}) {
      // Sent under the label main, which does hold grants, so the refusal can only come from the
      // page's address.
      auto result = app_.invoke_from("main", page, command, json::object());
      ASSERT_FALSE(result) << page << " " << command;
      EXPECT_EQ(result.error(), refusal(command)) << page;
    }
    auto written = app_.invoke_from("main", page, "plugin:fs|write_text_file", write);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), refusal("plugin:fs|write_text_file"));
  }
  // One check after the loop covers all the pages, as nothing else in the test creates this file.
  EXPECT_FALSE(std::filesystem::exists(manifest));
}

TEST_F(PageAccessTest, PluginCommandsFollowTheWindowTable) {
  struct Row {
    const char* command;
    // A window missing from this list must be refused, so an empty list means that none of the
    // four may call the command.
    std::vector<std::string> allowed;  // of main, settings, hud, snap-guides
  };
  const std::vector<Row> rows = {
      {"plugin:fs|read_text_file", {"main", "settings"}},
      {"plugin:log|log", {"main", "settings"}},
      {"plugin:window|is_visible", {"main", "settings", "hud", "snap-guides"}},
      {"plugin:menu|popup", {"main", "settings", "hud", "snap-guides"}},
      {"plugin:window|show", {"main", "settings"}},
      {"plugin:store|get", {"main", "settings"}},
      {"plugin:shell|execute", {"main", "settings"}},
      {"plugin:fs|remove", {}},
      {"plugin:fs|write_file", {}},
      {"plugin:window|close", {}},
      {"plugin:os|platform", {}},
  };
  for (const auto& row : rows) {
    for (const std::string window : {"main", "settings", "hud", "snap-guides"}) {
      // The arguments are left empty on purpose: an admitted command may then fail for want of
      // them, but it does nothing real, such as starting a program.
      auto result = app_.invoke(window, row.command, json::object());
      const bool allowed =
          std::find(row.allowed.begin(), row.allowed.end(), window) != row.allowed.end();
      // An allowed call gets as far as its plug-in, which answers for itself.
      if (allowed) {
        // Success and any other error both count as admitted; only the refusal text would show
        // that the call was stopped before its plug-in.
        if (!result) {
          EXPECT_NE(result.error(), refusal(row.command)) << row.command << " from " << window;
        }
      } else {
        ASSERT_FALSE(result) << row.command << " from " << window;
        EXPECT_EQ(result.error(), refusal(row.command)) << window;
      }
    }
  }
}

TEST_F(PageAccessTest, WindowsWithoutACapabilityGetOnlyTheApplicationCommands) {
  // A sticky-note page, or a label that only looks like a granted one.
  for (const char* window : {"sticky-42", "Main", "main "}) {
    auto plugin = app_.invoke_from(window, "kelvo-app://localhost/index.html",
                                   "plugin:event|listen", json::object());
    ASSERT_FALSE(plugin) << window;
    EXPECT_EQ(plugin.error(), refusal("plugin:event|listen"));
    // The same window and page succeed here, so the refusal above was due to the missing grant and
    // not to the page.
    EXPECT_TRUE(app_.invoke_from(window, "kelvo-app://localhost/index.html", "get_system_locale",
                                 json::object()));
  }
}

TEST_F(PageAccessTest, AnAllowedPluginCommandThatIsNotServedSaysSo) {
  // The table above grants this command to main, so the call passes the access check and fails one
  // step later, with a text of its own.
  auto result = app_.invoke("main", "plugin:log|log", json{{"level", 3}, {"message", "hi"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "plug-in command plugin:log|log is not available");
}

TEST_F(PageAccessTest, ChannelDataNeedsNoGrantButThereIsNeverAny) {
  // The window gets the command's own answer instead of a refusal, which shows that the call was
  // let through.
  auto result = app_.invoke("hud", "plugin:channel|fetch_data", json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no channel data is waiting for this page");
  // Being free of grants does not lift the check on the page: from a foreign address the same
  // command is refused like the others.
  auto foreign =
      app_.invoke_from("hud", "https://example.com/", "plugin:channel|fetch_data", json::object());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), refusal("plugin:channel|fetch_data"));
}

}  // namespace
}  // namespace kelvo::testing
