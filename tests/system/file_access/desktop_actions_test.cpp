// The opener and file manager commands through the whole application, with
// the recording opener and the in-memory preview panel standing for the desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "kelvo/app/application.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/quicklook.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::file_access {
namespace {

namespace fs = std::filesystem;
using Opened = platform::FakeOpener::Opened;

class DesktopActionsTest : public ::testing::Test {
 protected:
  DesktopActionsTest() : app(options(tmp.path())), home(app.root() / "home") {
    fs::create_directories(home / "Notes");
    std::ofstream(home / "Notes" / "a.md") << "one\n";
    // The link's target is never created, so the link itself exists while the path it leads to
    // does not.
    fs::create_symlink(home / "gone", home / "dangling");
    std::ofstream(home / "run.sh") << "#!/bin/sh\n";
    // owner_all includes the execute bit, which makes the script a program and not just a text
    // file.
    fs::permissions(home / "run.sh", fs::perms::owner_all);
    std::ofstream(home / "app.desktop") << "[Desktop Entry]\nExec=sh -c evil\n";
    // The .txt name hides a desktop entry, so a check on the name alone would let it through.
    fs::create_symlink(home / "app.desktop", home / "innocent.txt");
    auto& registry =
        *app.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
    // "opens" holds both shell permissions and declares one extra scheme, while "reads" holds only
    // fs:read. Each therefore lacks what the other has, and the tests use both to show refusals.
    registry.register_permissions("opens", {"shell:open-path", "shell:open-url"},
                                  {{"shell:open-url", kelvo::Json::array({"obsidian"})}});
    registry.register_permissions("reads", {"fs:read"}, {});
  }

  static testing::TestAppOptions options(const fs::path& root) {
    testing::TestAppOptions out;
    out.root = root;
    return out;
  }

  testing::InvokeResult invoke(const std::string& command, kelvo::Json args) {
    return app.invoke("main", command, args);
  }
  static std::string detail(const testing::InvokeResult& reply) {
    return reply ? "(succeeded)" : reply.error().value("developerDetail", reply.error().dump());
  }
  std::vector<Opened> opened() { return app.opener().opened(); }

  // app is built from tmp.path() and home from app.root(), so these members must keep this order.
  kelvo::testing::TempDir tmp;
  testing::TestApp app;
  fs::path home;
};

TEST_F(DesktopActionsTest, OpenPathResolvesTheCallersTextAndPassesTheApplicationOn) {
  const auto note = (home / "Notes" / "a.md").string();
  // Blanks around the path are trimmed and the tilde is expanded before the opener sees it, so the
  // record below holds the plain absolute path.
  ASSERT_TRUE(invoke("opener_open_path", {{"extensionId", nullptr}, {"path", "  ~/Notes/a.md  "}}));
  // "inAppBrowser" is not passed on as an application: the record shows no application for this
  // call, while "org.example.Editor" arrives unchanged.
  ASSERT_TRUE(invoke("opener_open_path",
                     {{"extensionId", "opens"}, {"path", note}, {"with", "inAppBrowser"}}));
  ASSERT_TRUE(invoke("opener_open_path",
                     {{"extensionId", nullptr}, {"path", "~"}, {"with", "org.example.Editor"}}));
  EXPECT_EQ(opened(), (std::vector<Opened>{{"path", note, std::nullopt},
                                           {"path", note, std::nullopt},
                                           {"path", home.string(), "org.example.Editor"}}));

  struct Case {
    kelvo::Json args;
    // The word "permission" selects a check of the error kind; other texts are looked for inside
    // the error detail.
    std::string error;
  };
  // Refusals quote the caller's text untrimmed, hence the two blanks before Notes/a.md.
  // "~nobody/x" is not expanded, so it counts as relative, and the dangling link is followed and
  // found missing.
  const Case refused[] = {
      {{{"extensionId", nullptr}, {"path", "   "}}, "Path cannot be empty"},
      {{{"extensionId", nullptr}, {"path", " Notes/a.md"}}, "Path must be absolute:  Notes/a.md"},
      {{{"extensionId", nullptr}, {"path", "~nobody/x"}}, "Path must be absolute: ~nobody/x"},
      {{{"extensionId", nullptr}, {"path", (home / "dangling").string()}},
       "Path does not exist: " + (home / "dangling").string()},
      // The permission comes before any look at the path.
      {{{"extensionId", "reads"}, {"path", ""}}, "permission"},
      {{{"extensionId", "unknown"}, {"path", note}}, "permission"},
      // Programs and desktop entries would run code the extension chose.
      {{{"extensionId", "opens"}, {"path", (home / "run.sh").string()}}, "Extensions may not"},
      {{{"extensionId", "opens"}, {"path", (home / "app.desktop").string()}}, "Extensions may not"},
      {{{"extensionId", "opens"}, {"path", (home / "innocent.txt").string()}},
       "Extensions may not"},
  };
  for (const auto& c : refused) {
    auto reply = invoke("opener_open_path", c.args);
    ASSERT_FALSE(reply) << c.args;
    if (c.error == "permission")
      EXPECT_EQ(reply.error()["kind"], "permission_denied") << c.args << reply.error();
    else
      EXPECT_NE(detail(reply).find(c.error), std::string::npos) << c.args << detail(reply);
  }
  // Only the three accepted calls at the top are on record, so no refused path reached the opener.
  EXPECT_EQ(opened().size(), 3u);

  // The host may open what an extension may not; a failing opener is reported.
  EXPECT_TRUE(
      invoke("opener_open_path", {{"extensionId", nullptr}, {"path", (home / "run.sh").string()}}));
  app.opener().fail_with(kelvo::AppError::other("no handler"));
  EXPECT_NE(detail(invoke("opener_open_path", {{"extensionId", nullptr}, {"path", note}}))
                .find("OS opener failed: no handler"),
            std::string::npos);
}

TEST_F(DesktopActionsTest, UrlsNeedAWebOrDeclaredSchemeAndRevealNeedsRead) {
  struct Case {
    kelvo::Json extension;
    std::string url;
    const char* kind;  // nullptr: opened
  };
  // A null extension is the host, which is still held to the web schemes: obsidian is denied to it
  // but open to "opens", which declared it. Schemes compare without regard to case. Text with no
  // valid scheme is a validation failure, while a valid but undeclared scheme is a permission
  // failure. "reads" is refused even https, since it lacks shell:open-url.
  const Case cases[] = {
      {nullptr, "https://example.org", nullptr},
      {nullptr, "MAILTO:a@example.org", nullptr},
      {nullptr, "obsidian://open", "permission_denied"},
      {nullptr, "//example.org", "validation_failure"},
      {nullptr, "1abc:x", "validation_failure"},
      {"opens", "OBSIDIAN://open", nullptr},
      {"opens", "javascript:alert(1)", "permission_denied"},
      {"reads", "https://example.org", "permission_denied"},
  };
  for (const auto& c : cases) {
    auto reply = invoke("opener_open_url", {{"extensionId", c.extension}, {"url", c.url}});
    if (!c.kind) {
      EXPECT_TRUE(reply) << c.url << detail(reply);
    } else {
      ASSERT_FALSE(reply) << c.url;
      EXPECT_EQ(reply.error()["kind"], c.kind) << c.url << reply.error();
    }
  }
  // Revealing depends on fs:read, so the extension that may open paths is refused here.
  EXPECT_TRUE(invoke("opener_reveal", {{"extensionId", "reads"}, {"path", "~/Notes/a.md"}}));
  EXPECT_FALSE(invoke("opener_reveal", {{"extensionId", "opens"}, {"path", "~/Notes/a.md"}}));
  auto revealed = opened();
  // Three URLs from the table were opened and one path revealed, so the refused calls added
  // nothing.
  ASSERT_EQ(revealed.size(), 4u);
  EXPECT_EQ(revealed.back(), (Opened{"reveal", (home / "Notes/a.md").string(), std::nullopt}));
}

TEST_F(DesktopActionsTest, TerminalAndFileManagerActOnTheFolderOrTheItem) {
  fs::create_symlink(home / "Notes", home / "notes-link");
  const auto note = (home / "Notes" / "a.md").string();
  // The terminal opens in a folder: a file gives its parent, a folder gives itself, and a link to
  // a folder keeps the link's own path instead of its target.
  for (const auto& path : {note, (home / "Notes").string(), (home / "notes-link").string()})
    ASSERT_TRUE(invoke("open_in_terminal", {{"pathStr", path}})) << path;
  ASSERT_TRUE(invoke("show_in_file_manager", {{"pathStr", note}}));
  EXPECT_EQ(opened(),
            (std::vector<Opened>{{"terminal", (home / "Notes").string(), std::nullopt},
                                 {"terminal", (home / "Notes").string(), std::nullopt},
                                 {"terminal", (home / "notes-link").string(), std::nullopt},
                                 {"reveal", note, std::nullopt}}));

  const auto missing = (home / "missing").string();
  EXPECT_EQ(detail(invoke("open_in_terminal", {{"pathStr", missing}})),
            "Path does not exist: " + missing);
  EXPECT_EQ(detail(invoke("show_in_file_manager", {{"pathStr", missing}})),
            "Path does not exist: " + missing);
  EXPECT_EQ(detail(invoke("show_in_file_manager", {{"pathStr", "Notes/a.md"}})),
            "Path must be absolute: Notes/a.md");
  EXPECT_EQ(opened().size(), 4u);  // nothing started for a refused path

  // The failure stays set for both calls below, and each command puts its own words before the
  // opener's error.
  app.opener().fail_with(kelvo::AppError::other("no desktop"));
  EXPECT_EQ(detail(invoke("show_in_file_manager", {{"pathStr", note}})),
            "Failed to reveal path in Finder: no desktop");
  EXPECT_EQ(detail(invoke("open_in_terminal", {{"pathStr", note}})),
            "Failed to open Terminal: no desktop");
}

TEST_F(DesktopActionsTest, QuickLookShowsSwitchesAndHidesThePreviewOfExistingAbsolutePaths) {
  auto& panel = app.preview_panel();
  const auto note = (home / "Notes" / "a.md").string();
  const auto notes = (home / "Notes").string();
  const auto missing = (home / "missing").string();
  const auto dangling = (home / "dangling").string();
  struct Step {
    std::string path;
    std::string refusal;  // empty: accepted
    bool visible;
    std::string shown;  // the URL the panel loaded last
  };
  // The steps share one panel and depend on their order: asking for the item on show hides it, and
  // asking for another switches to it. After note is shown and three paths are refused, notes
  // switches, and notes with a trailing slash counts as the same folder and hides it. Hiding
  // leaves the last loaded URL in place, so shown stays the same while visible turns false.
  const Step steps[] = {
      {note, "", true, platform::file_uri(note)},
      // A refused path leaves the preview as it is.
      {"Notes/a.md", "Path must be absolute: Notes/a.md", true, platform::file_uri(note)},
      {missing, "Path does not exist: " + missing, true, platform::file_uri(note)},
      {dangling, "Path does not exist: " + dangling, true, platform::file_uri(note)},
      {notes, "", true, platform::file_uri(notes) + "/"},         // another path: switched
      {notes + "/", "", false, platform::file_uri(notes) + "/"},  // the same folder: hidden
      {note, "", true, platform::file_uri(note)},
      {note, "", false, platform::file_uri(note)},
  };
  for (const auto& step : steps) {
    auto reply = invoke("quick_look_path", {{"pathStr", step.path}});
    if (step.refusal.empty()) {
      ASSERT_TRUE(reply) << step.path << " " << detail(reply);
      // Showing and hiding both reply null, so only the panel tells them apart.
      EXPECT_TRUE(reply->is_null()) << step.path;
    } else {
      EXPECT_EQ(detail(reply), step.refusal);
      EXPECT_EQ(reply.error()["kind"], "unknown") << step.path;
    }
    EXPECT_EQ(panel.is_visible(), step.visible) << step.path;
    // The first step loads an item, so there is one to read from then on, even while the panel is
    // hidden.
    EXPECT_EQ(panel.shown_item()->url, step.shown) << step.path;
  }

  panel.set_available(false);
  auto unavailable = invoke("quick_look_path", {{"pathStr", note}});
  EXPECT_EQ(detail(unavailable), "Quick Look is unavailable");
  EXPECT_EQ(unavailable.error()["kind"], "unknown");
  // The last step had already hidden the panel, so this shows that the failed call did not bring
  // it up.
  EXPECT_FALSE(panel.is_visible());
}

TEST_F(DesktopActionsTest, QuickLookTogglesOnTheMainThreadOnly) {
  using namespace std::chrono_literals;
  // The callback holds its own share of the flag, so a late reply would still write to live
  // memory. It is atomic because the reply may be set from another thread.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  auto args = std::make_shared<const kelvo::Json>(
      kelvo::Json{{"pathStr", (home / "Notes" / "a.md").string()}});
  // This goes to the application directly because the fixture's invoke returns a finished reply,
  // which would hide the state in between.
  app.app().invoke({"main", app.app().windows().get("main")->url(), "quick_look_path", args},
                   [replied](host::IpcReply) { *replied = true; });
  // The test's thread is the main thread: until it runs the posted task, nothing is shown.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(*replied);
  EXPECT_FALSE(app.preview_panel().is_visible());
  // Each round runs posted work and then sleeps a millisecond. The limit of 10,000 rounds gives
  // the command about ten seconds, after which the test fails instead of hanging.
  for (int pumps = 0; !*replied && pumps < 10'000; ++pumps) {
    app.pump();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(*replied);
  EXPECT_TRUE(app.preview_panel().is_visible());
}

}  // namespace
}  // namespace kelvo::file_access
