// Deep search: output parsing, hits, the find provider against real trees and
// against stub programs that misbehave.
#include "deep.h"

#include <sys/stat.h>

#include <set>

#include "kelvo/file_index/file_id.h"
#include "temp_directory.h"
#include "tree_fixture.h"

namespace kelvo::file_index {
namespace {

using testing::command_lines;
using testing::has_program;
using testing::TempTree;

TEST(DeepSearch, ParsePathLines) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  // Blanks, tabs and "\r" are trimmed at both ends of a line while inner spaces stay. Empty lines
  // do not use up the limit: in the third case "/b" is on the fourth line yet is the second of two
  // results.
  const std::vector<Case> cases{
      {"/a\n/b\n", 50, {"/a", "/b"}},
      {"  /a b  \r\n\n\t\n/c", 50, {"/a b", "/c"}},
      {"/a\n\n\n/b\n/c\n", 2, {"/a", "/b"}},
      {"/a\n", 0, {}},
      {"", 5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_path_lines(c.text, c.limit), c.expected) << c.text;
}

TEST(DeepSearch, EscapesGlobCharactersOfTheQuery) {
  // The characters *, ?, [, ] and the backslash each get a backslash in front; the space stays as
  // it is.
  EXPECT_EQ(escape_name_pattern("a*b?[c]\\d e"), "a\\*b\\?\\[c\\]\\\\d e");
}

TEST(DeepSearch, HitsFromFoundPaths) {
  TempTree tree("deep-hits");
  tree.add_file("Report.PDF");
  tree.add_file("Makefile");
  tree.add_folder("photos.png");
  struct Case {
    const char* name;
    bool found;
    FileType type;
    bool is_dir;
  };
  // "photos.png" is a folder, and that outweighs its image suffix. A path that has vanished since
  // it was found gives no hit instead of an empty one.
  for (const Case& c : std::vector<Case>{{"Report.PDF", true, FileType::Document, false},
                                         {"Makefile", true, FileType::Other, false},
                                         {"photos.png", true, FileType::Folder, true},
                                         {"gone.txt", false, FileType::Other, false}}) {
    const auto hit = deep_hit(tree.path(c.name));
    ASSERT_EQ(hit.has_value(), c.found) << c.name;
    if (!hit) continue;
    EXPECT_EQ(hit->name, c.name);
    EXPECT_EQ(hit->file_type, c.type) << c.name;
    EXPECT_EQ(hit->is_dir, c.is_dir) << c.name;
    EXPECT_EQ(hit->source, HitSource::Deep);
    EXPECT_FALSE(hit->pinned);
    EXPECT_EQ(hit->score, 0.0f);
    // The id depends on the path alone and is derived with the same file_id functions, so the
    // expected value can be worked out here without an index.
    EXPECT_EQ(hit->file_id, file_id::format(file_id::derive_u64(tree.path(c.name))));
  }
}

// Every entry below the root whose name holds `needle`, ignoring ASCII case.
std::set<std::string> names_containing(const std::string& root, std::string needle) {
  auto lower = [](std::string text) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  needle = lower(needle);
  std::set<std::string> found;
  // The directory iterator does not return its starting folder, while find reports it when the
  // name matches, so the root is checked separately.
  if (lower(std::filesystem::path(root).filename().string()).find(needle) != std::string::npos)
    found.insert(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (lower(entry.path().filename().string()).find(needle) != std::string::npos)
      found.insert(entry.path().string());
  }
  return found;
}

TEST(DeepSearch, FindProviderAnswersWhatANameWalkFinds) {
  TempTree tree("deep-find");
  // The names cover mixed case, a matching folder whose content does not match, glob characters
  // and a leading dash.
  for (const char* name : {"Budget 2024.xlsx", "budget-old.txt", "a/BUDGET/notes.md", "a/b/c.txt",
                           "weird[1]*name.txt", "x/-budget"})
    tree.add_file(name);
  FindProvider provider(tree.root());
  EXPECT_TRUE(provider.probe());
  for (const char* query : {"budget", "[1]*", "c.txt", "-budget", "nothing-like-this"}) {
    const auto paths = provider.search(query, 500);
    // Compared as sets, since neither walk promises an order.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              names_containing(tree.root(), query))
        << query;
  }
  EXPECT_TRUE(provider.search("budget", 0).empty());
  // Four names hold "budget" in some case: two files, the folder BUDGET and "-budget". The limit
  // therefore really cuts the result.
  EXPECT_EQ(provider.search("budget", 2).size(), 2u);
}

// The provider against two independent name searches over the same tree: fd with a fixed
// string, and plocate matching base names in an updatedb database of just this tree.
TEST(DeepSearch, FindProviderAgreesWithFdAndPlocate) {
  // Besides the earlier names, the tree has hidden, .git and node_modules entries, which search
  // tools often leave out. The database goes into a folder of its own so that it does not become
  // part of the tree.
  TempTree tree("deep-ref"), scratch("deep-ref-db");
  for (const char* name : {"Budget 2024.xlsx", "budget-old.txt", "a/BUDGET/notes.md", "a/b/c.txt",
                           "weird[1]*name.txt", "x/-budget", ".hidden/budget.conf",
                           ".git/budget-hook", "node_modules/budget.js", "x/y/z/deep-c.TXT"})
    tree.add_file(name);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  // The single quotes keep the path one word in the shell commands below; this holds as long as
  // the path has no single quote in it.
  const std::string root = "'" + tree.root() + "'";
#pragma GCC diagnostic pop
  const std::string database = scratch.path("tree.db");
  const bool have_fd = has_program("fdfind");
  const bool have_plocate = has_program("plocate") && has_program("updatedb");
  // Nothing pruned: the system's own settings leave out the temporary folder the tree is in.
  if (have_plocate) {
    // "-l 0" turns off the visibility requirement, so the database can be built and read without
    // special rights.
    ASSERT_EQ(std::system(("updatedb -l 0 -U " + root + " -o '" + database +
                           "' --prunepaths '' --prunenames '' --prunefs '' "
                           "--prune-bind-mounts no")
                              .c_str()),
              0);
  }
  // fd ends folder paths with "/", which the comparison drops; a plocate pattern with glob
  // characters is a glob, so they are escaped to stay literal.
  auto glob_literal = [](const std::string& text) {
    // "[1]*" becomes "\[1\]\*", for example.
    std::string escaped;
    for (char c : text) {
      if (std::string_view("*?[]\\").find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
    return escaped;
  };
  FindProvider provider(tree.root());
  for (const std::string query : {"budget", "[1]*", "c.txt", "-budget", "nothing-like-this"}) {
    SCOPED_TRACE(query);
    const auto paths = provider.search(query, 500);
    const std::set<std::string> found(paths.begin(), paths.end());
    if (have_fd) {
      EXPECT_EQ(found,
                command_lines("fdfind -u -i -F -- '" + query + "' " + root + " | sed 's:/$::'"));
    }
    if (have_plocate) {
      // "-b" matches base names only; without it, a/BUDGET/notes.md would count as a match because
      // of its folder.
      EXPECT_EQ(found, command_lines("plocate -d '" + database + "' -i -b -- '" +
                                     glob_literal(query) + "'"));
    }
  }
  // The skip comes after the loop, so a tool that is present has already been compared even when
  // the other is not installed.
  if (!have_fd || !have_plocate) GTEST_SKIP() << "fdfind or plocate/updatedb is not installed";
}

// A stub "find" written as a shell script.
std::string stub(const TempTree& tree, const std::string& name, const std::string& body) {
  const std::string path = tree.path(name);
  tree.add_file(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(DeepSearch, StubProgramsSeeTheArgumentsAndAreHeldToTheLimits) {
  TempTree tree("deep-stub");
  const std::string args_file = tree.path("args");
  // Writes one argument per line to a file and prints nothing, which is why the search it answers
  // is empty.
  const std::string recorder =
      stub(tree, "record", "for a in \"$@\"; do echo \"$a\"; done > '" + args_file + "'");
  FindProvider recording("/home/someone", recorder);
  EXPECT_TRUE(recording.search("it's \"a\" -x*", 50).empty());
  // The quotes arrive unchanged and the whole pattern is one argument, so no shell splits it. The
  // query's own * is escaped, and only the outer pair acts as a wildcard.
  EXPECT_EQ(parse_path_lines(kelvo::testing::read_file(args_file), 10),
            (std::vector<std::string>{"/home/someone", "-iname", "*it's \"a\" -x\\**"}));

  // With exec the sleep takes the shell's place, so the process that the provider stops is the
  // sleeping one.
  FindProvider slow_probe(tree.root(), stub(tree, "slow-probe", "exec sleep 30"));
  EXPECT_FALSE(slow_probe.probe());
  // Exit code 0 is enough for a probe; output is not required.
  FindProvider silent(tree.root(), stub(tree, "silent", "exit 0"));
  EXPECT_TRUE(silent.probe());
  // A path is printed before the program hangs. Running out of time discards it, so a cut-off
  // search gives nothing instead of part of the answer.
  FindProvider never_ends(tree.root(), stub(tree, "never-ends", "echo /etc; exec sleep 30"));
  EXPECT_TRUE(never_ends.search("x", 50).empty());
  // The shell ends at once, but the background sleep inherits its output and keeps the pipe open,
  // so waiting for the end of the output would take 30 seconds.
  FindProvider holds_pipe(tree.root(), stub(tree, "holds-pipe", "sleep 30 & echo /etc"));
  EXPECT_TRUE(holds_pipe.search("x", 50).empty());
  FindProvider missing(tree.root(), tree.path("no-such-find"));
  EXPECT_FALSE(missing.probe());
}

// Counts its probes and finds nothing. The counter is atomic because a probe may come from one of
// several threads.
class CountingProvider final : public DeepProvider {
 public:
  explicit CountingProvider(bool works) : works_(works) {}
  std::string_view id() const override { return "counting"; }
  ProviderMode mode() const override { return ProviderMode::OnDemand; }
  // The comma operator counts the call first and then returns the fixed answer.
  bool probe() override { return ++probes, works_; }
  std::vector<std::string> search(std::string_view, std::size_t) override { return {}; }
  std::atomic<int> probes{0};

 private:
  bool works_;
};

TEST(DeepSearch, AvailabilityIsProbedOnce) {
  for (bool works : {true, false}) {
    auto provider = std::make_shared<CountingProvider>(works);
    DeepSearch deep(provider);
    std::vector<std::thread> callers;
    // Four threads ask at the same time, so a check that is not synchronised could probe more than
    // once. All are joined before the counter is read.
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { deep.provider_for_platform(); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(deep.provider_for_platform() != nullptr, works);
    // Still one after the fifth call above, for a failed probe as well: a negative answer is
    // remembered and not tried again.
    EXPECT_EQ(provider->probes.load(), 1);
  }
}

}  // namespace
}  // namespace kelvo::file_index
