// Uninstalling the user's own desktop entries into the freedesktop Trash,
// with the data they left in the XDG folders; everything else is refused
// and stays where it is.

#include "kelvo/applications/uninstall.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include "command_fixture.h"
#include "desktop_tree.h"
#include "kelvo/applications/commands.h"
#include "kelvo/platform/process.h"
#include "kelvo/platform/trash.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;
using testing::entry;
using testing::write_file;

// Each test works on a throwaway DesktopTree, with a home folder inside it, so neither the real
// home nor the real Trash is touched.
class UninstallTest : public ::testing::Test {
 protected:
  UninstallTest() : uninstaller(environment(), platform::make_freedesktop_trash(tree.user)) {
    // These folders have to exist before a test runs: create_symlink does not make parent folders,
    // and the later checks that .cache and own survive mean something only if they were there.
    for (const auto& dir : {home / ".cache", home / ".config", home / ".local/state", own})
      fs::create_directories(dir);
  }

  // Every XDG folder is set by hand instead of being taken from the process environment.
  // own_executable is only a path here; the refusal test creates the file behind it, and bin comes
  // first in program_path ahead of the system folders.
  UninstallEnvironment environment() const {
    UninstallEnvironment env;
    env.home = home;
    env.data_home = tree.user;
    env.cache_home = home / ".cache";
    env.config_home = home / ".config";
    env.state_home = home / ".local/state";
    env.own_folders = {own};
    env.own_executable = tree.dir / "bin" / "kelvo";
    env.program_path = {tree.dir / "bin", "/usr/bin", "/bin"};
    return env;
  }

  // Returns the full path of the new entry. The relative part may hold subfolders, as in
  // "tools/org.example.Editor.desktop", which is how tests get an id that differs from the file
  // name.
  fs::path user_entry(const std::string& relative, const std::string& text = entry("Editor")) {
    tree.add(tree.user, relative, text);
    return tree.user / "applications" / relative;
  }

  // What trash-list shows: one "<date> <time> <original path>" line per item.
  std::string trash_list() const {
    // An outside program reads the Trash, so the result is checked against the freedesktop layout
    // and not against the code that wrote it. Both variables are overridden, or it would list the
    // real user's Trash.
    auto spec = platform::ProcessSpec::of("trash-list");
    spec.extra_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", tree.user.string()}};
    auto listed = platform::run(spec);
    // A missing or failing trash-list is recorded here and an empty string comes back, so the
    // caller carries on and its own searches fail as well.
    EXPECT_TRUE(listed && listed->exit_code == 0);
    return listed ? listed->stdout_text : std::string();
  }

  // Declaration order matters: home and own are built from tree, and the uninstaller's initialiser
  // calls environment(), which reads all three. Moving uninstaller above them would read members
  // not yet constructed.
  testing::DesktopTree tree;
  fs::path home = tree.dir / "home";
  fs::path own = tree.user / "org.kelvo";
  Uninstaller uninstaller;
};

TEST_F(UninstallTest, ScanListsTheEntryAndItsDataByIdAndName) {
  // The id is the path below applications with "/" turned into "-" and the suffix dropped, here
  // "tools-org.example.Editor". The name is the file name alone, "org.example.Editor".
  const auto path = user_entry("tools/org.example.Editor.desktop");
  // Each item gets a different size (100, 30, 7 and 5 bytes), so a row that is swapped or counted
  // twice shows up in the result.
  write_file(tree.user / "tools-org.example.Editor" / "db", std::string(100, 'x'));
  // The file lies two levels below the data folder, so its 30 bytes are found only if sizes are
  // summed recursively.
  write_file(home / ".cache" / "tools-org.example.Editor" / "a" / "b", std::string(30, 'x'));
  // This data item is a plain file and not a folder; it must be listed with its own 7 bytes.
  write_file(home / ".config" / "tools-org.example.Editor", std::string(7, 'x'));
  // A link inside a data folder counts nothing; a linked data folder is not listed.
  fs::create_symlink("/usr", tree.user / "tools-org.example.Editor" / "usr");
  fs::create_symlink(home / ".config", home / ".local/state/tools-org.example.Editor");
  write_file(home / ".cache" / "org.example.Editor" / "c", std::string(5, 'x'));

  auto scanned = uninstaller.scan(path.string());
  ASSERT_TRUE(scanned) << scanned.error().text();
  // Read from disk, so the expectation does not depend on the text that entry() happens to
  // produce.
  const auto entry_size = fs::file_size(path);
  // The order of dataPaths is part of the expectation: the id's rows for data, cache and config
  // first, then the row found by name. The total is the entry itself plus 100 + 30 + 7 + 5 = 142.
  const kelvo::Json expected = {
      {"appPath", path.string()},
      {"appSizeBytes", entry_size},
      {"dataPaths",
       {{{"path", (tree.user / "tools-org.example.Editor").string()},
         {"sizeBytes", 100},
         {"category", "Application data"}},
        {{"path", (home / ".cache" / "tools-org.example.Editor").string()},
         {"sizeBytes", 30},
         {"category", "Cache"}},
        {{"path", (home / ".config" / "tools-org.example.Editor").string()},
         {"sizeBytes", 7},
         {"category", "Preferences"}},
        {{"path", (home / ".cache" / "org.example.Editor").string()},
         {"sizeBytes", 5},
         {"category", "Cache (name-keyed)"}}}},
      {"totalBytes", entry_size + 142}};
  EXPECT_EQ(kelvo::Json(*scanned).dump(), expected.dump());

  // Id and name the same: listed once, under the id's row.
  const auto flat = user_entry("flat.desktop");
  // An entry directly under applications has no folder prefix, so id and name are both "flat" and
  // lead to the same folder. Listing it twice would give a total of 2 bytes above the entry size,
  // not 1.
  write_file(tree.user / "flat" / "x", "1");
  auto once = uninstaller.scan(flat.string()).value();
  ASSERT_EQ(once.data_paths.size(), 1u);
  EXPECT_EQ(once.data_paths[0].category, "Application data");
  EXPECT_EQ(once.total_bytes, once.app_size_bytes + 1);
}

TEST_F(UninstallTest, ScanRefusals) {
  // Pairs a path with the exact error text that scan must give for it.
  struct Case {
    std::string path, error;
  };
  const auto missing = (tree.user / "applications" / "missing.desktop").string();
  // The suffix test is case-sensitive, so ".DESKTOP" is refused for its suffix. Only the last path
  // passes both the absolute and the suffix test and gets as far as the existence check.
  const Case cases[] = {
      {"relative.desktop", "path must be absolute: relative.desktop"},
      {"/opt/tool.DESKTOP", "path must point to a .desktop entry: /opt/tool.DESKTOP"},
      {missing, "application does not exist: " + missing},
  };
  // error() is read without checking the result first, so only paths that scan refuses belong in
  // the table.
  for (const auto& c : cases) EXPECT_EQ(uninstaller.scan(c.path).error().text(), c.error);
}

TEST_F(UninstallTest, MovesTheEntryAndAcceptedDataToTheTrashAndSkipsTheRest) {
  const auto path = user_entry("editor.desktop");
  const auto cache = home / ".cache" / "editor";
  write_file(cache / "blob", "cached");
  write_file(home / "Documents" / "keep", "mine");
  // The link points at a folder that would itself be accepted, so it can be skipped only for being
  // a link.
  fs::create_symlink(cache, home / ".config" / "editor-link");
  write_file(own / "keep", "ours");
  // Created beforehand so that the Trash is skipped for what it is and not for being missing.
  fs::create_directories(tree.user / "Trash");
  // Ten candidates, of which one move succeeds: the first mention of the cache folder.
  const std::vector<std::string> data = {
      "",
      "relative/path",
      (home / ".config" / "editor-link").string(),  // a link
      (home / "Documents").string(),                // outside the XDG folders
      (home / ".cache").string(),                   // one of them itself
      own.string(),                                 // our own data
      (tree.user / "Trash").string(),               // the Trash
      (home / ".cache" / "gone").string(),          // missing
      cache.string(),
      cache.string(),  // twice: the second move fails and is logged
  };
  // Skipped data paths do not make the call fail; the result stands for the entry itself.
  ASSERT_TRUE(uninstaller.uninstall(path.string(), data));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(cache));
  for (const auto& kept : {home / "Documents" / "keep", own / "keep", home / ".cache"})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(home / ".config" / "editor-link"));

  const auto listed = trash_list();
  // The leading space and the closing newline pin the match to a whole path, so a longer path that
  // merely contains this one does not count.
  EXPECT_NE(listed.find(" " + path.string() + "\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" " + cache.string() + "\n"), std::string::npos) << listed;
  // Two lines, the entry and the cache folder. A third would mean that one of the skipped paths
  // was trashed too.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
}

TEST_F(UninstallTest, RefusesEntriesThatAreNotTheUsersOwnAndMovesNothing) {
  const auto system_entry = tree.sys1 / "applications" / "viewer.desktop";
  tree.add(tree.sys1, "viewer.desktop", entry("Viewer"));
  const auto flatpak_entry =
      tree.user / "flatpak/exports/share/applications/org.example.Flat.desktop";
  write_file(flatpak_entry, entry("Flat"));
  // The placeholder is written only so that the applications folder exists and the path is known;
  // it is then replaced by a link into the Flatpak exports.
  const auto exported = user_entry("placeholder.desktop");
  fs::remove(exported);
  fs::create_symlink(flatpak_entry, exported);
  // The link lies in the user's own folder but leads to a system entry, so judging by the link's
  // location alone would let it through.
  const auto linked_system = tree.user / "applications" / "linked-viewer.desktop";
  fs::create_symlink(system_entry, linked_system);
  // The program has to exist and be executable for the bare "kelvo" in the entry's Exec line to be
  // matched with own_executable through program_path.
  fs::create_directories(tree.dir / "bin");
  write_file(tree.dir / "bin" / "kelvo", "#!/bin/sh\n");
  fs::permissions(tree.dir / "bin" / "kelvo", fs::perms::owner_all);
  const auto ours =
      user_entry("kelvo.desktop", "[Desktop Entry]\nType=Application\nName=Kelvo\nExec=kelvo %U\n");
  fs::create_directories(tree.user / "applications" / "folder.desktop");
  // This cache item would be acceptable as data. It goes along with every refused call, so its
  // survival shows that the entry is judged before any data is moved.
  const auto data = (home / ".cache" / "viewer").string();
  write_file(data, "x");

  struct Case {
    std::string path, error;
  };
  // The rows run from blank, relative, wrong suffix, missing and not a regular file to the
  // ownership refusals. Appending "x" to an existing entry gives ".desktopx", which fails on the
  // suffix.
  const Case cases[] = {
      {"   ", "path must be non-empty"},
      {"viewer.desktop", "path must be absolute: viewer.desktop"},
      {system_entry.string() + "x",
       "path must point to a .desktop entry: " + system_entry.string() + "x"},
      {(tree.user / "applications/none.desktop").string(),
       "application does not exist: " + (tree.user / "applications/none.desktop").string()},
      {(tree.user / "applications/folder.desktop").string(),
       ".desktop entry must be a regular file: " +
           (tree.user / "applications/folder.desktop").string()},
      {system_entry.string(),
       "cannot uninstall system-protected application: " + system_entry.string()},
      {linked_system.string(),
       "cannot uninstall system-protected application: " + linked_system.string()},
      {exported.string(), "application is managed by Flatpak: " + exported.string()},
      {flatpak_entry.string(), "application is managed by Flatpak: " + flatpak_entry.string()},
      {ours.string(), "refusing to uninstall Kelvo itself"},
  };
  for (const auto& c : cases) {
    auto result = uninstaller.uninstall(c.path, {data});
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text(), c.error);
  }
  for (const auto& kept : {system_entry, flatpak_entry, ours, fs::path(data)})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  // A trashed item is stored under Trash/files, so the absence of that folder shows that no call
  // in the loop moved anything.
  EXPECT_FALSE(fs::exists(tree.user / "Trash" / "files"));
}

// Reaches the uninstaller through the command router. The Uninstaller is handed to the state,
// where the commands find it, and only home and data_home are set since no data folders are
// involved.
class UninstallCommandsTest : public kelvo::testing::CommandFixture {
 protected:
  UninstallCommandsTest() {
    router.add(applications::kApplicationCommands);
    UninstallEnvironment env;
    env.home = tree.dir / "home";
    env.data_home = tree.user;
    state.manage(std::make_shared<Uninstaller>(env, platform::make_freedesktop_trash(tree.user)));
  }
  testing::DesktopTree tree;
};

TEST_F(UninstallCommandsTest, ExtensionCallersAreRefusedAndHostCallsReply) {
  tree.add(tree.user, "tool.desktop", entry("Tool"));
  const auto path = (tree.user / "applications" / "tool.desktop").string();
  // An extensionId in the arguments marks the caller as an extension. The path is valid in both
  // calls, so the refusal can only come from the caller.
  for (const auto* command : {"scan_uninstall_targets", "uninstall_application"}) {
    auto refused = invoke(command, {{"extensionId", "ext"}, {"path", path}});
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(
        refused.body->dump().find(std::string(command) + " is only available to core callers"),
        std::string::npos)
        << *refused.body;
  }
  // Without an extensionId the call counts as the host's. It also shows that the refused uninstall
  // above left the entry in place.
  auto scanned = invoke("scan_uninstall_targets", {{"path", path}});
  ASSERT_TRUE(scanned.ok) << *scanned.body;
  EXPECT_EQ((*scanned.body)["appPath"], path);
  // A null dataPaths is accepted and means that only the entry is moved.
  auto removed = invoke("uninstall_application", {{"path", path}, {"dataPaths", nullptr}});
  ASSERT_TRUE(removed.ok) << *removed.body;
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace kelvo::applications
