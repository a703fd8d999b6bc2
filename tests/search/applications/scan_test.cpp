/*
 * Runs the application scan over small trees of desktop entries and compares the ids, their order
 * and the record fields with what is expected. Where the scan should agree with GIO, a forked
 * child lists the same folders through GIO and sends its ids back over a pipe, so the rules are
 * checked against a second reader as well as a written list. Other tests cover limits that GIO
 * does not share, links, extra folders and damaged input.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <algorithm>
#include <cstdlib>
#include <random>

#include "desktop_entry.h"
#include "desktop_tree.h"
#include "kelvo/applications/scan.h"
#include "kelvo/platform/process.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;
using testing::DesktopTree;
using testing::entry;

std::vector<std::string> ids_of(const std::vector<search::Application>& apps) {
  std::vector<std::string> ids;
  for (const auto& app : apps) ids.push_back(*app.bundle_id);
  return ids;
}

// The result points into the caller's vector, so it is valid only until that vector is reassigned
// or destroyed. An id that is not found gives null.
const search::Application* find(const std::vector<search::Application>& apps,
                                const std::string& id) {
  for (const auto& app : apps)
    if (app.bundle_id == id) return &app;
  return nullptr;
}

// GIO's shown applications over the same folders, read in a child process
// because GIO reads the environment once per process.
std::vector<std::string> gio_shown_ids(const ScanEnvironment& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  // The variables are set after the fork, so they change only the child and the test process keeps
  // its own environment.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The separator goes in front of every folder but the first, giving "sys1:sys2". The order
    // matters because earlier folders take precedence.
    std::string dirs;
    for (const auto& dir : env.data_dirs) dirs += (dirs.empty() ? "" : ":") + dir.string();
    ::setenv("XDG_DATA_HOME", env.data_home.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
    std::string desktops;
    for (const auto& d : env.current_desktops) desktops += (desktops.empty() ? "" : ":") + d;
    ::setenv("XDG_CURRENT_DESKTOP", desktops.c_str(), 1);
    std::string out;
    GList* all = g_app_info_get_all();
    for (GList* it = all; it; it = it->next) {
      auto* info = G_APP_INFO(it->data);
      if (g_app_info_should_show(info)) out += std::string(g_app_info_get_id(info)) + "\n";
    }
    g_list_free_full(all, g_object_unref);
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  // Reading ends only when no write end is open, which is why the parent has closed its own. It
  // also has to come before waitpid: a child with more output than the pipe holds would block in
  // write and never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  std::vector<std::string> ids;
  // Each id ends with a newline, so "a\nb\n" gives "a" and "b" and then stops, with no empty id at
  // the end. No output gives an empty list.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    ids.push_back(text.substr(start, end - start));
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The fixtures' entries are valid desktop entries, as the validator sees them.
TEST(Fixtures, EntriesPassDesktopFileValidate) {
  kelvo::testing::TempDir dir;
  testing::write_file(dir / "org.acme.Viewer.desktop", entry("Viewer", "OnlyShowIn=GNOME;\n"));
  const auto checked = platform::run(platform::ProcessSpec::of(
      "desktop-file-validate", {(dir / "org.acme.Viewer.desktop").string()}));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->stdout_text;
}

// Mutation fuzz with a fixed seed over the desktop-entry reader: any bytes
// give an entry or none, never a crash.
TEST(DesktopEntryReader, MutatedEntriesNeverCrash) {
  kelvo::testing::TempDir dir;
  const std::string seed = entry("Viewer", "Name[de]=Betrachter\nOnlyShowIn=GNOME;KDE;\n");
  std::mt19937 random(23);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = seed;
    for (int e = 0; e < 6; ++e) {
      // Edits overwrite or insert but never shorten the text, so the size is never zero here and
      // the position is always inside it.
      const std::size_t at = random() % bytes.size();
      // Half of the edits put in a random byte. The others insert one to three copies of a
      // character that matters to the format or to string handling; index 6 picks the NUL written
      // in the literal.
      if (random() % 2)
        bytes[at] = static_cast<char>(random());
      else
        bytes.insert(at, std::string(1 + random() % 3, "[]=;\\\n\0"[random() % 7]));
    }
    testing::write_file(dir / "fuzz.desktop", bytes);
    if (auto read = read_desktop_entry(dir / "fuzz.desktop", "de_DE")) {
      if (read->exec) (void)exec_program(*read->exec);
    }
  }
}

class ScanTest : public ::testing::Test {
 protected:
  DesktopTree tree;
};

TEST_F(ScanTest, EntryRulesAndPrecedenceMatchGio) {
  // Precedence: the user's entry wins over both system folders.
  tree.add(tree.user, "over.desktop", entry("Mine"));
  tree.add(tree.sys1, "over.desktop", entry("System"));
  // A hidden user entry still claims its id, so it also masks the visible system entry of the same
  // name and neither is listed.
  tree.add(tree.user, "gone.desktop", entry("Gone", "Hidden=true\n"));
  tree.add(tree.sys1, "gone.desktop", entry("Gone"));
  tree.add(tree.sys1, "first.desktop", entry("First"));
  tree.add(tree.sys2, "first.desktop", entry("Second"));
  // Subfolders become part of the id, joined with dashes: vendor/tool.desktop is listed as
  // vendor-tool.desktop.
  tree.add(tree.sys2, "vendor/tool.desktop", entry("Tool"));
  tree.add(tree.sys1, "nodisplay.desktop", entry("X", "NoDisplay=true\n"));
  tree.add(tree.sys1, "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://x\n");
  tree.add(tree.sys1, "only-kde.desktop", entry("K", "OnlyShowIn=KDE;\n"));
  tree.add(tree.sys1, "only-gnome.desktop", entry("G", "OnlyShowIn=GNOME;KDE;\n"));
  tree.add(tree.sys1, "not-gnome.desktop", entry("N", "NotShowIn=GNOME;\n"));
  tree.add(tree.sys1, "tryexec-missing.desktop", entry("T", "TryExec=no-such-program-x\n"));
  tree.add(tree.sys1, "tryexec-found.desktop", entry("T", "TryExec=true\n"));
  tree.add(tree.sys1, "UPPER.DESKTOP", entry("U"));
  tree.add(tree.sys1, "a/b/c/deep3.desktop", entry("Deep"));
  // There is no TryExec here: a program in Exec that cannot be found is enough to drop the entry.
  tree.add(tree.sys1, "no-program.desktop",
           "[Desktop Entry]\nType=Application\nName=P\nExec=no-such-program-x\n");
  // Bad input: each is skipped and claims no id.
  tree.add(tree.sys1, "empty.desktop", "");
  // The length is given because the data contains NULs, which would otherwise end the string
  // early. Ten bytes are the nine written ones and the terminator. The literal is split because E
  // is a hex digit and would be read as part of the \x7f escape.
  tree.add(tree.sys1, "binary.desktop",
           std::string("\x7f"
                       "ELF\0\0\x01\xff\xfe",
                       10));
  tree.add(tree.sys1, "nogroup.desktop", "Type=Application\nName=No group\nExec=true\n");
  // Unlike the entries just above, this one is listed: a repeated key does not make an entry
  // invalid.
  tree.add(tree.sys1, "dup.desktop", entry("Dup", "Name=Dup again\n"));
  fs::create_directories(tree.sys1 / "applications/folder.desktop");

  auto env = tree.environment();
  env.current_desktops = {"GNOME"};
  const auto apps = list_applications(env, {});
  EXPECT_EQ(sorted(ids_of(apps)),
            sorted({"over.desktop", "first.desktop", "vendor-tool.desktop", "only-gnome.desktop",
                    "tryexec-found.desktop", "a-b-c-deep3.desktop", "dup.desktop"}));
  EXPECT_EQ(find(apps, "over.desktop")->name, "Mine");
  EXPECT_EQ(find(apps, "first.desktop")->name, "First");
  EXPECT_EQ(sorted(ids_of(apps)), gio_shown_ids(env));
}

// Where the scan is stricter than GIO on purpose: the depth bound and the
// size bound of one entry.
TEST_F(ScanTest, DepthAndSizeBounds) {
  // Four folders deep is too far, while the three levels of a/b/c/deep3.desktop in the test above
  // are accepted.
  tree.add(tree.sys1, "a/b/c/d/deep4.desktop", entry("Too deep"));
  // 2 << 20 is 2097152, so this single line alone makes the file larger than 2 MiB.
  tree.add(tree.sys1, "huge.desktop", entry("H", "X-Long=" + std::string(2 << 20, 'a') + "\n"));
  tree.add(tree.sys1, "fine.desktop", entry("Fine"));
  EXPECT_EQ(ids_of(list_applications(tree.environment(), {})),
            std::vector<std::string>{"fine.desktop"});
}

TEST_F(ScanTest, LinksToEntriesCountAndLinkedFoldersDoNot) {
  tree.add(tree.dir / "elsewhere", "target.desktop", entry("Target"));
  fs::create_directories(tree.sys1 / "applications");
  fs::create_symlink(tree.dir / "elsewhere/applications/target.desktop",
                     tree.sys1 / "applications/linked.desktop");
  // If linked folders were followed, the target would show up a second time under an id starting
  // with linked-folder. The linked file takes its id from the link's name, not from the target's.
  fs::create_directory_symlink(tree.dir / "elsewhere/applications",
                               tree.sys1 / "applications/linked-folder");
  const auto apps = list_applications(tree.environment(), {});
  EXPECT_EQ(ids_of(apps), std::vector<std::string>{"linked.desktop"});
}

TEST_F(ScanTest, RecordFields) {
  // The space forces the quotes in Exec, and the capitals show that exe_name is the last path
  // component in lower case.
  const fs::path program = tree.dir / "Acme Tools/View-Er";
  testing::write_file(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  tree.add(tree.user, "org.acme.Viewer.desktop",
           "[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\n"
           "Name[de_AT]=Schauer\nExec=\"" +
               program.string() + "\" %F\n");
  tree.add(tree.sys1, "plain.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  auto env = tree.environment();
  // No Name[de_DE] exists, so the lookup drops the encoding and the country and takes Name[de].
  // With de_AT below, the exact match wins.
  env.locale = "de_DE.UTF-8";
  auto apps = list_applications(env, {});
  const auto* viewer = find(apps, "org.acme.Viewer.desktop");
  ASSERT_NE(viewer, nullptr);
  const std::string path = (tree.user / "applications/org.acme.Viewer.desktop").string();
  EXPECT_EQ(viewer->name, "Betrachter");
  EXPECT_EQ(viewer->path, path);
  EXPECT_EQ(viewer->id, search::build_app_id("org.acme.Viewer", path));
  EXPECT_EQ(viewer->exe_name, "view-er");
  EXPECT_EQ(viewer->usage_count, 0u);
  EXPECT_FALSE(viewer->last_used_at);
  EXPECT_EQ(find(apps, "plain.desktop")->name, "plain");  // no Name: the stem
  // The next scan replaces apps, which leaves viewer dangling, so the entry is looked up again.
  env.locale = "de_AT";
  apps = list_applications(env, {});
  EXPECT_EQ(find(apps, "org.acme.Viewer.desktop")->name, "Schauer");
}

TEST_F(ScanTest, ExtraFoldersComeAfterTheDefaultsAndAreReadOnce) {
  tree.add(tree.sys1, "app.desktop", entry("A"));
  tree.add(tree.dir / "extra", "app.desktop", entry("Extra copy"));
  tree.add(tree.dir / "extra", "more.desktop", entry("More"));
  // Extra folders are read directly, without adding "applications" as for a data folder. Passing
  // one twice, or passing a default folder, must not list an entry again, and the default copy of
  // app.desktop wins.
  const auto extra = tree.dir / "extra/applications";
  const auto apps =
      list_applications(tree.environment(), {extra, extra, tree.sys1 / "applications"});
  EXPECT_EQ(ids_of(apps), (std::vector<std::string>{"app.desktop", "more.desktop"}));
  EXPECT_EQ(apps.front().name, "A");
}

// Debian's own entries, where the machine has them: the same ids GIO shows.
TEST(SystemEntries, SameIdsAsGio) {
  if (!fs::is_directory("/usr/share/applications")) GTEST_SKIP() << "no /usr/share/applications";
  kelvo::testing::TempDir dir;
  ScanEnvironment env;
  env.data_home = dir / "empty-home";
  env.data_dirs = {"/usr/share"};
  env.icon_cache = dir / "icon_cache";
  env.program_path = {"/usr/local/bin", "/usr/bin", "/bin"};
  // The GIO child inherits this process's PATH, so the scan has to look for programs in the same
  // folders or the two lists could differ.
  if (const char* path = std::getenv("PATH")) {
    env.program_path.clear();
    std::string text = path;
    // The last part has no colon after it, so its end is clamped to the text size. "/bin::/x"
    // gives "/bin", skips the empty part and gives "/x"; start is then 9, past the size of 8, and
    // the loop ends.
    for (std::size_t start = 0; start <= text.size();) {
      const auto end = std::min(text.find(':', start), text.size());
      if (end > start) env.program_path.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  EXPECT_EQ(sorted(ids_of(list_applications(env, {}))), gio_shown_ids(env));
}

}  // namespace
}  // namespace kelvo::applications
