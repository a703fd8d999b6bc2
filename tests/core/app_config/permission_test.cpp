/*
 * Checks which window and page may run which command. authorize takes a command, a window label
 * and a page address, and yields a permit with a route and grants, or a refusal text. Plug-in
 * commands depend on grants for the label and on the page, while application commands and channel
 * data depend on the page. The tests use the shared release context, except where the development
 * server or both build modes matter.
 */
#include "builtin_context.h"

namespace kelvo::app_config {
namespace {

// A front-end page, so a refusal in tests that use it comes from the command or the label and not
// from the address.
constexpr std::string_view kPage = "kelvo-app://localhost/index.html";

const AccessAuthority& authority() { return builtin_context().authority(); }

// The text is the same whether the label, the page or the command caused the refusal, so a caller
// cannot learn the reason from it.
std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Keeps the order and number of the grants. A grant without a scope shows up as an empty entry and
// is not dropped.
std::vector<std::optional<CommandScopeId>> scope_numbers(const std::vector<CommandGrant>& grants) {
  std::vector<std::optional<CommandScopeId>> out;
  for (const auto& grant : grants) out.push_back(grant.scope);
  return out;
}

struct CallCase {
  std::string command;
  std::string window;
  bool allowed;
  // One entry per grant: {none, 7} means an unscoped grant followed by one that carries scope 7.
  std::vector<std::optional<CommandScopeId>> scopes = {};  // of an allowed plug-in call
};

TEST(PermissionTableTest, PlugInCommandsByWindowLabel) {
  const std::optional<CommandScopeId> none;
  // Scopes 1 to 13 each appear once in the table, matching the count of command scopes checked
  // further down. {none, none} shows that two unscoped grants for one command are both kept. The
  // last rows show that labels and command names must match exactly, with case and spaces
  // counting.
  const std::vector<CallCase> cases = {
      {"plugin:fs|read_text_file", "hud", false},
      {"plugin:fs|read_text_file", "settings", true, {none, 7}},
      {"plugin:event|listen", "snap-guides", true, {none}},
      {"plugin:menu|popup", "snap-guides", true, {none}},
      {"plugin:log|log", "snap-guides", false},
      {"plugin:dialog|open", "snap-guides", false},
      {"plugin:fs|write_text_file", "main", true, {3}},
      {"plugin:fs|mkdir", "onboarding", true, {none, 4}},
      {"plugin:fs|exists", "main", true, {none, 5}},
      {"plugin:fs|read_dir", "main", true, {none, 6}},
      {"plugin:fs|read_file", "main", true, {none, 8}},
      {"plugin:http|fetch", "main", true, {none, 9}},
      {"plugin:http|fetch_cancel", "settings", true, {10}},
      {"plugin:http|fetch_send", "settings", true, {11}},
      {"plugin:http|fetch_read_body", "settings", true, {12}},
      {"plugin:http|fetch_cancel_body", "settings", true, {13}},
      {"plugin:fs|remove", "main", false},
      {"plugin:fs|remove", "settings", false},
      {"plugin:fs|write_file", "onboarding", false},
      {"plugin:app|version", "snap-guides", true, {none}},
      {"plugin:app|framework_version", "hud", true, {none}},
      {"plugin:app|set_theme", "main", false},
      {"plugin:window|set_size", "main", false},
      {"plugin:window|hide", "settings", false},
      {"plugin:window|close", "hud", false},
      {"plugin:os|platform", "main", false},
      {"plugin:window|show", "hud", false},
      {"plugin:window|show", "main", true, {none}},
      {"plugin:window|is_visible", "hud", true, {none}},
      {"plugin:window|internal_toggle_maximize", "snap-guides", true, {none}},
      {"plugin:store|get", "snap-guides", false},
      {"plugin:store|get", "settings", true, {none, none}},
      {"plugin:opener|open_url", "hud", false},
      {"plugin:opener|open_url", "main", true, {none, none}},
      {"plugin:opener|open_path", "main", true, {2}},
      {"plugin:shell|execute", "onboarding", true, {1}},
      {"plugin:shell|execute", "hud", false},
      {"plugin:updater|check", "snap-guides", false},
      {"plugin:tray|set_title", "main", true, {none}},
      {"plugin:tray|set_title", "onboarding", true, {none}},
      {"plugin:tray|set_title", "settings", true, {none}},
      {"plugin:tray|set_title", "hud", true, {none}},
      {"plugin:tray|set_title", "snap-guides", true, {none}},
      {"plugin:tray|set_title", "sticky-42", false},
      {"plugin:event|listen", "sticky-42", false},
      {"plugin:event|listen", "Main", false},
      {"plugin:event|listen", "main ", false},
      {"plugin:event|listen", "", false},
      {"plugin:Event|listen", "main", false},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window);
    auto permit = authority().authorize(c.command, c.window, kPage);
    if (!c.allowed) {
      ASSERT_FALSE(permit);
      EXPECT_EQ(permit.error(), refusal(c.command));
      // A refused call has no permit to look into, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(permit) << permit.error();
    EXPECT_EQ(permit->route, CallRoute::Plugin);
    EXPECT_EQ(scope_numbers(permit->grants), c.scopes);
  }
}

TEST(PermissionTableTest, HoldsTheWholeTable) {
  const auto& table = authority().table();
  EXPECT_EQ(table.size(), 186u);
  // Counts the rows that give the label at least one grant. The comparison adds 1 or 0 for each
  // row.
  auto callable_from = [&](std::string_view label) {
    std::size_t n = 0;
    for (const auto& [command, grants] : table.rows())
      n += !table.grants_for(command, label, true).empty();
    return n;
  };
  // "main" can call all 186 rows, so a plug-in command refused to it on a front-end page, such as
  // plugin:fs|remove, has no row in the table.
  EXPECT_EQ(callable_from("main"), 186u);
  EXPECT_EQ(callable_from("onboarding"), 186u);
  EXPECT_EQ(callable_from("settings"), 186u);
  EXPECT_EQ(callable_from("hud"), 92u);
  EXPECT_EQ(callable_from("snap-guides"), 92u);
  EXPECT_EQ(callable_from("sticky-1"), 0u);
  for (const auto& [command, grants] : table.rows()) {
    EXPECT_NE(plugin_of(command), "os") << command;
    EXPECT_FALSE(grants.empty()) << command;
    // With the last argument false, even "main" gets no grants for any row.
    EXPECT_TRUE(table.grants_for(command, "main", false).empty()) << command;
  }
  EXPECT_EQ(authority().scopes().command_scopes.size(), 13u);
  EXPECT_EQ(authority().scopes().global_scopes.size(), 2u);
}

TEST(PermissionTableTest, ApplicationCommandsPassFromTheFrontEndOnly) {
  struct Row {
    std::string window, url;
    bool allowed;
  };
  // For application commands the page decides and the label does not, so a sticky window passes
  // although no grant names it. Scheme and host are matched without regard to case.
  const Row rows[] = {
      {"main", "kelvo-app://localhost/index.html", true},
      {"sticky-7", "kelvo-app://localhost/sticky?id=7", true},
      {"settings", "KELVO-APP://LOCALHOST/settings", true},
      {"main", "https://evil.example/index.html", false},
      {"main", "kelvo-app://elsewhere/index.html", false},
      // The development server is not local in a release build.
      {"main", "http://localhost:1420/", false},
      // Extension, icon and thumbnail pages get no IPC at all, in either spelling.
      {"main", "kelvo-extension://com.example.ext/index.html", false},
      {"main", "http://kelvo-extension.localhost/com.example.ext/index.html", false},
      {"main", "kelvo-icon://app/safari", false},
      {"main", "kelvo-thumb://localhost/file.png", false},
      {"main", "not a url", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // One command of each kind: application, plug-in and channel data. The types are spelled out
    // because a braced list in a range loop needs elements of a single type.
    for (std::string_view command :
         {std::string_view("note_get_all"), std::string_view("plugin:event|listen"),
          kChannelDataCommand}) {
      auto permit = authority().authorize(command, row.window, row.url);
      // The exception to the page rule: a sticky window's label has no plug-in grants, so this
      // call is refused on a page where the other two pass.
      const bool plugin_for_sticky =
          row.window.starts_with("sticky-") && command == "plugin:event|listen";
      if (!row.allowed || plugin_for_sticky) {
        ASSERT_FALSE(permit) << command;
        EXPECT_EQ(permit.error(), refusal(command));
      } else {
        ASSERT_TRUE(permit) << command << ": " << permit.error();
      }
    }
  }
  auto routed = authority().authorize("note_get_all", "sticky-7", kPage);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->route, CallRoute::ApplicationRouter);
  // Application commands carry no grants, so the permit names a route and nothing more.
  EXPECT_TRUE(routed->grants.empty());
  auto channel = authority().authorize(kChannelDataCommand, "sticky-7", kPage);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->route, CallRoute::ChannelData);
}

TEST(PermissionTableTest, DeclaredWindowsLoadLocalPages) {
  for (BuildMode mode : {BuildMode::Release, BuildMode::Development}) {
    auto context = build_context(ContextOptions{mode, {}, {}});
    ASSERT_TRUE(context) << context.error();
    for (const WindowDefinition& window : context->config().windows) {
      // Window records write their pages both as "index.html" and as "/hud". Both forms must
      // become addresses that count as front-end pages, or the window could not listen for events.
      const std::string url = context->frontend_url(window.url);
      SCOPED_TRACE(url);
      EXPECT_TRUE(context->authority().authorize("plugin:event|listen", window.label, url));
    }
  }
}

TEST(PermissionTableTest, DevelopmentServerIsLocalInADevelopmentBuild) {
  ContextOptions options;
  options.mode = BuildMode::Development;
  auto context = build_context(options);
  ASSERT_TRUE(context) << context.error();
  // The development address ends in a slash and the page begins with one, and the result has a
  // single slash between them.
  EXPECT_EQ(context->frontend_url("/settings"), "http://localhost:1420/settings");
  const PageClassifier& pages = context->authority().pages();
  EXPECT_EQ(pages.classify("http://localhost:1420/settings"), PageKind::Frontend);
  EXPECT_EQ(pages.classify("http://localhost:1421/"), PageKind::Remote);
  EXPECT_EQ(pages.classify("http://127.0.0.1:1420/"), PageKind::Remote);
  EXPECT_EQ(pages.classify("kelvo-app://localhost/"), PageKind::Frontend);
  // Other custom schemes are a kind of their own, apart from remote pages.
  EXPECT_EQ(pages.classify("kelvo-extension://x/"), PageKind::CustomScheme);
}

}  // namespace
}  // namespace kelvo::app_config
