/*
 * Runs walk_root over real temporary trees and checks which entries it records, with which fields,
 * and when it stops. TempTree makes the files, and most results are compared as sets of paths, so
 * the order of the walk does not count. Unreadable entries are imitated by a file system that
 * wraps the real one, and a simple recursive walk serves as the yardstick for a comparison of all
 * fields. The last test carries a walk's entries on through building, searching and a snapshot.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>

#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/matcher.h"
#include "kelvo/file_index/query.h"
#include "snapshot.h"
#include "tree_fixture.h"
#include "walker.h"

namespace kelvo::file_index {
namespace {

using testing::TempTree;

// Cuts off the root and the slash after it. The entries must lie below the root: for the root's
// own path the start would be past the end and substr would throw.
std::set<std::string> relative_paths(const WalkResult& result, const TempTree& tree) {
  std::set<std::string> paths;
  for (const ScannedEntry& entry : result.entries) {
    paths.insert(entry.path.substr(tree.root().size() + 1));
  }
  return paths;
}

// The pointer leads into the result and lasts only as long as the result does. It is null when the
// path was not recorded.
const ScannedEntry* find(const WalkResult& result, const std::string& path) {
  for (const ScannedEntry& entry : result.entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

TEST(Walker, ExclusionsPackagesHiddenAndLinks) {
  TempTree tree("walk-rules");
  // A package is recorded as one folder and its contents are not entered. Tool.APP shows that the
  // ending counts in upper case too.
  tree.add_file("Photos Library.photoslibrary/inside.jpg");
  tree.add_file("Tool.APP/Contents/x");
  // A plain file with the name of an excluded folder is dropped as well, but the whole name has to
  // match, so distance.txt stays.
  tree.add_file("dist");
  tree.add_file("distance.txt");
  tree.add_file("src/build/out.o");
  // AppData/Local is left out only directly below the root; the same two folders below x are
  // walked as usual.
  tree.add_file("AppData/Local/cache.bin");
  tree.add_file("x/AppData/Local/kept.txt");
  tree.add_file(".zshrc");
  tree.add_file(".config/google-chrome/prefs");
  tree.add_file(".config/chromium/prefs");
  tree.add_file(".config/app.toml");
  tree.add_file("disk.iso");
  tree.add_file("deep/er/disk2.iso");
  tree.add_file("node_modules/pkg/index.js");
  // The link itself is recorded, but the walk does not follow it, so nothing appears below
  // link-to-src.
  tree.add_link("link-to-src", tree.path("src"));

  // The broken second pattern is passed over and the first still works, both at the top and two
  // folders down.
  const WalkResult result = walk_root(tree.root(), {"*.iso", "[unclosed"}, 1000);
  EXPECT_FALSE(result.cap_reached);
  EXPECT_EQ(relative_paths(result, tree),
            (std::set<std::string>{
                "Photos Library.photoslibrary", "Tool.APP", "distance.txt", "src", "x", "x/AppData",
                "x/AppData/Local", "x/AppData/Local/kept.txt", ".zshrc", ".config",
                ".config/app.toml", "deep", "deep/er", "link-to-src", "AppData"}));
  EXPECT_TRUE(find(result, tree.path(".zshrc"))->hidden);
  EXPECT_FALSE(find(result, tree.path("distance.txt"))->hidden);
  EXPECT_EQ(find(result, tree.path("Tool.APP"))->kind, EntryKind::Folder);
  EXPECT_EQ(find(result, tree.path("link-to-src"))->kind, EntryKind::Symlink);
  EXPECT_GT(find(result, tree.path("distance.txt"))->mtime, 1'600'000'000u);
}

TEST(Walker, IgnoreFiles) {
  TempTree tree("walk-ignore");
  // The later "!keep.log" takes that one name back out of "*.log". The leading slash ties
  // top-only.txt to this folder, so the file of that name in sub stays. No .git folder lies beside
  // this file, yet its rules apply.
  tree.add_file(".gitignore", "*.log\n!keep.log\nsecret/\n/top-only.txt\n# comment\n");
  tree.add_file("a.log");
  tree.add_file("keep.log");
  tree.add_file("secret/s.txt");
  tree.add_file("top-only.txt");
  tree.add_file("sub/top-only.txt");
  tree.add_file("sub/.ignore", "hidden-by-ignore\n");
  tree.add_file("sub/hidden-by-ignore");
  // A deeper ignore file overrules the one above it, so sub/a.log comes back although "*.log"
  // hides it at the top.
  tree.add_file("sub/.gitignore", "!a.log\n");
  tree.add_file("sub/a.log");
  // The exclude file inside .git applies to the folder that holds .git, while .git itself is not
  // recorded.
  tree.add_file("repo/.git/info/exclude", "excluded.txt\n");
  tree.add_file("repo/excluded.txt");
  tree.add_file("repo/kept.txt");

  const WalkResult result = walk_root(tree.root(), {}, 1000);
  EXPECT_EQ(
      relative_paths(result, tree),
      (std::set<std::string>{".gitignore", "keep.log", "sub", "sub/top-only.txt", "sub/.ignore",
                             "sub/.gitignore", "sub/a.log", "repo", "repo/kept.txt"}));
}

TEST(Walker, IgnoreFilesAboveTheRootCount) {
  TempTree tree("walk-parent-ignore");
  // This file lies one level above the folder that is walked, so the walk has to look upwards for
  // rules before it starts.
  tree.add_file(".gitignore", "skipped.txt\n");
  tree.add_file("inner/skipped.txt");
  tree.add_file("inner/kept.txt");
  const WalkResult result = walk_root(tree.path("inner"), {}, 1000);
  ASSERT_EQ(result.entries.size(), 1u);
  EXPECT_EQ(result.entries[0].path, tree.path("inner/kept.txt"));
}

TEST(Walker, Budget) {
  TempTree tree("walk-budget");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 10; ++i) tree.add_file("f" + std::to_string(i));
#pragma GCC diagnostic pop
  struct Case {
    std::size_t budget;
    std::size_t recorded;
    bool cap;
  };
  // The cap counts as reached only when an entry was left out: 10 files with a budget of 10 fit,
  // with 4 they do not.
  for (const Case c :
       {Case{0, 0, true}, Case{4, 4, true}, Case{10, 10, false}, Case{11, 10, false}}) {
    const WalkResult result = walk_root(tree.root(), {}, c.budget);
    EXPECT_EQ(result.entries.size(), c.recorded) << c.budget;
    EXPECT_EQ(result.cap_reached, c.cap) << c.budget;
  }
  TempTree empty("walk-budget-empty");
  const WalkResult none = walk_root(empty.root(), {}, 0);
  EXPECT_TRUE(none.entries.empty());
  // Even a budget of 0 is not exceeded when the folder has nothing in it.
  EXPECT_FALSE(none.cap_reached);
}

TEST(Walker, BadRoots) {
  TempTree tree("walk-bad-roots");
  tree.add_file("plain.txt");
  // The two links point at each other, so neither can be resolved to a folder.
  tree.add_link("loop-a", tree.path("loop-b"));
  tree.add_link("loop-b", tree.path("loop-a"));
  tree.add_folder("d/e");
  tree.add_link("d/e/up", tree.path("d"));
  // A root that is missing, is a plain file, is an endless link or is an empty string gives an
  // empty result and no cap.
  for (const std::string& root :
       {tree.path("missing"), tree.path("plain.txt"), tree.path("loop-a"), std::string()}) {
    const WalkResult result = walk_root(root, {}, 1000);
    EXPECT_TRUE(result.entries.empty()) << root;
    EXPECT_FALSE(result.cap_reached);
  }
  // A link back up the tree is recorded, never entered.
  const WalkResult looped = walk_root(tree.path("d"), {}, 1000);
  // Only e and the link e/up are recorded. Following the link would lead back into d and round
  // again.
  EXPECT_EQ(looped.entries.size(), 2u);
}

TEST(Walker, EveryNameByteAndNonUtf8Names) {
  TempTree tree("walk-bytes");
  std::set<std::string> expected;
  // Zero and the slash are the two bytes a file name cannot hold. The leading "n" keeps the byte
  // "." from forming a special name.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '/') continue;
    std::string name = "n";
    name.push_back(static_cast<char>(byte));
    tree.add_file(name);
    expected.insert(name);
  }
  std::string all;
  // One more name holds all allowed bytes except the dot, 253 of them, which fits the usual limit
  // of 255 bytes.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '/' && byte != '.') all.push_back(static_cast<char>(byte));
  }
  tree.add_file(all);
  expected.insert(all);
  const WalkResult result = walk_root(tree.root(), {}, 1000);
  // The paths are compared byte by byte, so the walk must hand names on without converting them.
  EXPECT_EQ(relative_paths(result, tree), expected);
}

// Fails chosen paths the way an unreadable folder or a vanished entry would.
class FaultyFileSystem final : public WalkFileSystem {
 public:
  // Both fields hold full paths that are compared exactly. They can be changed between walks, as
  // the test below does.
  std::string unreadable_folder;
  std::string unstatable_entry;

  // Returning false means the folder could not be listed. For the chosen entry, clearing
  // has_status takes away the status that came with the listing, so failing lstat alone would not
  // be enough.
  bool list(const std::string& folder, Listing& out) override {
    if (folder == unreadable_folder) return false;
    if (!real_walk_file_system()->list(folder, out)) return false;
    // The listing's own status of the entry fails as its lstat does.
    for (auto& entry : out.entries())
      if (folder + "/" + std::string(out.name(entry)) == unstatable_entry) entry.has_status = false;
    return true;
  }
  // No value means that the entry could not be read, as when it vanishes between the listing and
  // this call.
  std::optional<struct stat> lstat(const std::string& path) override {
    if (path == unstatable_entry) return std::nullopt;
    return real_walk_file_system()->lstat(path);
  }
  std::optional<std::string> read_file(const std::string& path) override {
    return real_walk_file_system()->read_file(path);
  }
  // This is passed on unchanged, so an unreadable root still counts as a folder and fails only
  // when it is listed.
  bool is_directory(const std::string& path) override {
    return real_walk_file_system()->is_directory(path);
  }
};

TEST(Walker, UnreadableEntriesAreSkipped) {
  TempTree tree("walk-faults");
  tree.add_file("locked/inside.txt");
  tree.add_file("vanished.txt");
  tree.add_file("fine.txt");
  FaultyFileSystem file_system;
  file_system.unreadable_folder = tree.path("locked");
  file_system.unstatable_entry = tree.path("vanished.txt");
  const WalkResult result = walk_root(tree.root(), {}, 1000, file_system);
  // The locked folder is known from its parent's listing, so it is recorded without its contents.
  // The vanished file has no status and is dropped.
  EXPECT_EQ(relative_paths(result, tree), (std::set<std::string>{"locked", "fine.txt"}));
  file_system.unreadable_folder = tree.root();
  EXPECT_TRUE(walk_root(tree.root(), {}, 1000, file_system).entries.empty());
}

TEST(Walker, ManyFoldersOnSeveralThreads) {
  TempTree tree("walk-wide");
  for (int i = 0; i < 40; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    for (int j = 0; j < 10; ++j) tree.add_file("d" + std::to_string(i) + "/f" + std::to_string(j));
#pragma GCC diagnostic pop
  }
  const WalkResult result = walk_root(tree.root(), {}, 1'000'000);
  // 40 folders and 400 files make 440.
  EXPECT_EQ(result.entries.size(), 440u);
  const WalkResult capped = walk_root(tree.root(), {}, 100);
  // The budget is shared by the whole walk, so the result has to be exactly 100, neither more nor
  // less, however the folders are divided.
  EXPECT_EQ(capped.entries.size(), 100u);
  EXPECT_TRUE(capped.cap_reached);
}

// What the walk must record, found the plain way: every entry read with
// lstat by its whole path, packages and links not entered.
std::map<std::string, ScannedEntry> plain_walk(const std::string& folder) {
  std::map<std::string, ScannedEntry> entries;
  // The handle closes on each way out. It stays open while the subfolders are read, so the depth
  // of the tree decides how many are open at once.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    // The name is copied because a later readdir on the same folder may overwrite the entry.
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;
    ScannedEntry scanned;
    scanned.path = path;
    scanned.file_id = file_id::derive_from_metadata(path, status);
    scanned.mtime = static_cast<std::uint32_t>(status.st_mtim.tv_sec);
    scanned.hidden = name[0] == '.';
    // lstat describes a link and not its target, so a link to a folder is a Symlink here and is
    // not entered.
    scanned.kind = S_ISDIR(status.st_mode)   ? EntryKind::Folder
                   : S_ISLNK(status.st_mode) ? EntryKind::Symlink
                                             : EntryKind::File;
    // Only the two endings used by the test below are known here, in lower case. A tree with other
    // packages or with excluded names would need more rules.
    const bool package = name.ends_with(".app") || name.ends_with(".bundle");
    if (scanned.kind == EntryKind::Folder && !package) entries.merge(plain_walk(path));
    entries.emplace(path, std::move(scanned));
  }
  return entries;
}

// Every field of every entry, over folders wide and deep, links, packages
// and hidden names; a budget keeps exactly that many of them.
TEST(Walker, RecordsWhatAPlainWalkFinds) {
  TempTree tree("walk-plain");
  // Each top folder adds 18 entries: itself, four folders below it and 13 files. Every seventh one
  // has a leading dot, which brings in hidden names.
  for (int i = 0; i < 30; ++i) {
    const std::string top = (i % 7 == 0 ? ".d" : "d") + std::to_string(i);
    for (int j = 0; j < 12; ++j) tree.add_file(top + "/f" + std::to_string(j) + ".txt");
    tree.add_file(top + "/deep/er/still/" + std::string(40, 'x') + std::to_string(i));
    tree.add_folder(top + "/empty");
  }
  tree.add_file("Tool.app/Contents/inside");
  tree.add_file("Kit.bundle/inside");
  tree.add_link("to-folder", tree.path("d1"));
  tree.add_link("to-file", tree.path("d1/f0.txt"));
  // The target does not exist, but the link does, so both walks have to record it.
  tree.add_link("dangling", tree.path("missing"));
  // The total is 30 * 18 = 540, plus two packages and three links, 545 in all.
  const auto expected = plain_walk(tree.root());

  const WalkResult result = walk_root(tree.root(), {}, 1'000'000);
  EXPECT_FALSE(result.cap_reached);
  ASSERT_EQ(result.entries.size(), expected.size());
  for (const ScannedEntry& entry : result.entries) {
    const auto found = expected.find(entry.path);
    // Stops the test here if the path is unknown, because the lines below read through the
    // iterator.
    ASSERT_NE(found, expected.end()) << entry.path;
    EXPECT_EQ(entry.file_id, found->second.file_id) << entry.path;
    EXPECT_EQ(entry.mtime, found->second.mtime) << entry.path;
    EXPECT_EQ(entry.hidden, found->second.hidden) << entry.path;
    EXPECT_EQ(entry.kind, found->second.kind) << entry.path;
  }

  // The last three budgets lie around the edge: 544 leaves one entry out and reaches the cap,
  // while 545 and 546 do not.
  for (const std::size_t budget : {std::size_t(1), std::size_t(37), expected.size() - 1,
                                   expected.size(), expected.size() + 1}) {
    const WalkResult capped = walk_root(tree.root(), {}, budget);
    EXPECT_EQ(capped.entries.size(), std::min(budget, expected.size())) << budget;
    EXPECT_EQ(capped.cap_reached, budget < expected.size()) << budget;
    std::set<std::string> paths;
    // Which entries a small budget keeps is left open; they only have to be real ones and
    // different from each other.
    for (const ScannedEntry& entry : capped.entries) {
      EXPECT_TRUE(expected.contains(entry.path)) << entry.path;
      paths.insert(entry.path);
    }
    EXPECT_EQ(paths.size(), capped.entries.size()) << "an entry recorded twice";
  }
}

}  // namespace
}  // namespace kelvo::file_index

namespace kelvo::file_index {
namespace {

// The whole road on a real tree: walk, build, query, save, load, query.
TEST(WalkedTree, NonUtf8NamesAreSearchableAcrossASnapshot) {
  TempTree tree("walk-search");
  tree.add_file("docs/r\xE9sum\xE9.txt");  // Latin-1 bytes, not UTF-8
  tree.add_file("docs/caf\xC3\xA9-menu.md");
  tree.add_file("docs/.secret-menu.md");
  const WalkResult walked = walk_root(tree.root(), {}, 1000);
  FileIndex index = FileIndex::build({tree.root()}, walked.entries, 1'700'000'000);

  LearningCache learning;
  Matcher matcher;
  std::optional<QueryCache> cache;
  // Each search shares the same matcher and query cache, so a search can meet what an earlier one
  // left behind.
  auto search = [&](const FileIndex& arena, std::string_view text) {
    return execute(arena, learning, matcher, cache, text, {}, 1'700'000'000, {});
  };
  // The query is in upper case and the names are not, so this also checks that case is ignored.
  const auto menu = search(index, "MENU");
  ASSERT_EQ(menu.hits.size(), 1u) << "hidden files are left out";
  EXPECT_EQ(menu.hits[0].path, tree.path("docs/caf\xC3\xA9-menu.md"));
  const auto resume = search(index, "sum");
  ASSERT_EQ(resume.hits.size(), 1u);
  // Each byte that is not valid UTF-8 is shown as U+FFFD, so the readable part, "sum", can still
  // be searched for.
  EXPECT_EQ(resume.hits[0].name, "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt");
  EXPECT_TRUE(kelvo::Json(resume).dump().size() > 0) << "the hit serialises as valid UTF-8";

  // The snapshot is written into the tree only after the walk, so it is not among the entries, and
  // it is removed together with the tree.
  const auto file = std::filesystem::path(tree.root()) / snapshot::kFileName;
  ASSERT_TRUE(snapshot::save(index, file));
  const auto loaded = snapshot::load(file);
  ASSERT_TRUE(loaded);
  // The cache was filled from the first index. Emptying it makes the next answer come from the
  // loaded one, although the query is the same.
  cache.reset();
  EXPECT_EQ(search(*loaded, "sum").hits[0].path, resume.hits[0].path);
  // The id must survive saving and loading, since pins and learned selections are looked up by it.
  EXPECT_EQ(search(*loaded, "sum").hits[0].file_id, resume.hits[0].file_id);
}

}  // namespace
}  // namespace kelvo::file_index
