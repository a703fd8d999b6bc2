// Typed paths and file rows on real directory trees, with the file index
// engine behind the seam.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "file_search_path.h"
#include "kelvo/base/clock.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/service.h"
#include "kelvo/search_engine/file_search_inline.h"
#include "search_fixture.h"

namespace kelvo::search_engine {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Pins down how typed text becomes a path, how a path becomes a file row, and where file rows land
// among rows already ranked. Parsing is tested on strings alone; other tests write small trees
// under a temporary home and look a path up or scan the tree into an index, so the files must
// exist before the scan. Placement is tested on hand-made lists with fixed hits, so the expected
// order depends on neither disk nor scan.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(TypedPath, ParsesAbsoluteAndHomeFormsOnly) {
  const fs::path home = "/home/me";
  // The text must name something below the root or home: "~//" comes down to the bare home and is
  // refused, while "  /tmp//  " loses its outer blanks and end slashes and gives "/tmp". Control
  // characters and "://" refuse the whole path, but 0xff, which is not valid UTF-8, passes through
  // unchanged.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"~", std::nullopt},
      {"~//", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"/tmp/", "/tmp"},
      {"  /tmp//  ", "/tmp"},
      {"~/Documents/", "/home/me/Documents"},
      {"~\\/Doc", "/home/me/Doc"},
      {"~user/x", std::nullopt},
      {"relative/name", std::nullopt},
      {"/tmp/a\tb", std::nullopt},
      {"/tmp/\xc2\x85x", std::nullopt},  // U+0085, a C1 control (and white space at the ends)
      {"/tmp/\x7f", std::nullopt},
      {"file:///tmp", std::nullopt},
      {"/x://y", std::nullopt},
      {"/tmp/\xff", "/tmp/\xff"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(parse_typed_path(query, home), expected) << query;
  }
  EXPECT_EQ(parse_typed_path("~/Documents", std::nullopt), std::nullopt);
}

TEST(TypedPath, DescriptionsCompletionsAndNormalForms) {
  const std::optional<std::string> base = "/home/me";
  // Home is matched by whole path parts: "/home/meat" begins with the characters of "/home/me" but
  // keeps its full form. The root has no parent and a relative name has no known one, so both give
  // nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> descriptions = {
      {"/home/me/a.txt", "~"},
      {"/home/me/Documents/Reports/a.txt", "~/Documents/Reports"},
      {"/home/meat/a.txt", "/home/meat"},
      {"/a.txt", "/"},
      {"/", std::nullopt},
      {"a.txt", std::nullopt},
  };
  for (const auto& [path, expected] : descriptions) {
    EXPECT_EQ(parent_description(path, base), expected) << path;
  }
  EXPECT_EQ(parent_description("/home/me/a", std::nullopt), "/home/me");

  // A completion lies in the folder of the typed path and its name starts with the typed last
  // part, in either case. Against "/Users/me/Doc", "docker" fits, "Desktop/Doc.txt" is a level too
  // deep, and "/Users/me" is the folder itself.
  const std::vector<std::pair<std::string, bool>> completions = {
      {"/Users/me/Documents", true},        {"/Users/me/docker", true}, {"/USERS/ME/doc", true},
      {"/Users/me/Desktop/Doc.txt", false}, {"/Users/me", false},
  };
  for (const auto& [hit, expected] : completions) {
    EXPECT_EQ(completes_typed_path(hit, "/Users/me/Doc"), expected) << hit;
  }
  EXPECT_FALSE(completes_typed_path("/", "/Users"));

  EXPECT_EQ(normalize_path_for_dedup("C:\\Users\\me\\\\/"), "C:/Users/me");
  EXPECT_EQ(normalize_path_for_dedup("/a/B/"), "/a/B");
}

class FileRowsTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "home"; }
  kelvo::testing::TempDir dir_;
};

TEST_F(FileRowsTest, ExactRowNamesTheFileWithTheIndexId) {
  touch(root() / "Docs" / "report.txt");
  fs::create_symlink(root() / "Docs" / "report.txt", root() / "link.txt");
  fs::create_symlink(root() / "loop", root() / "loop");
  // 0xff is not valid UTF-8, but a row's name has to be, so the name check below expects the three
  // bytes of U+FFFD in its place.
  const std::string odd = (root() / "bad\xff.txt").string();
  touch(odd);

  const auto row = exact_path_row((root() / "Docs" / "report.txt").string(), root());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "report.txt");
  EXPECT_EQ(row->result_type, "file");
  EXPECT_EQ(row->extension_id, "file-search");
  EXPECT_EQ(row->description, "~/Docs");
  EXPECT_EQ(row->tier, 1);
  EXPECT_EQ(row->score, 1.0f);

  // The index gives the same file the same id.
  file_index::FileIndexState index({}, std::make_shared<ManualClock>());
  index.run_full_scan({root().string()}, {}, file_index::kScanEntryCap, kNow);
  const auto hits = index.search("report.txt", {}, kNow).hits;
  ASSERT_FALSE(hits.empty());
  // The row puts "file_" before the bare id of the index. Both must derive that id alike, or one
  // file would be listed under two ids.
  EXPECT_EQ(row->object_id, "file_" + hits.front().file_id);

  // A link is its target; a loop or a missing file has no row.
  const auto link = exact_path_row((root() / "link.txt").string(), root());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->object_id, row->object_id);
  EXPECT_FALSE(exact_path_row((root() / "loop").string(), root()));
  EXPECT_FALSE(exact_path_row((root() / "missing").string(), root()));

  const auto bad = exact_path_row(odd, root());
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->name, "bad\xef\xbf\xbd.txt");
  EXPECT_EQ(bad->description, "~");
}

// The row with "Safari.app/" goes because without its end slash it equals the exact path; the
// lower-case one stays, since case counts here. With an alias id given, the alias row keeps first
// place and the exact row comes second; without one the exact row leads.
TEST_F(FileRowsTest, ExactRowReplacesRowsOfItsPathBehindTheAliasRow) {
  Rows rows(3);
  rows[0].object_id = "alias";
  rows[1].object_id = "app";
  rows[1].path = "/Applications/Safari.app/";
  rows[2].object_id = "case";
  rows[2].path = "/applications/safari.app";
  Row exact;
  exact.object_id = "file_1";
  exact.path = "/Applications/Safari.app";

  Rows placed = rows;
  prepend_exact_row(placed, exact, "alias");
  EXPECT_EQ(ids(placed), (std::vector<std::string>{"alias", "file_1", "case"}));
  placed = rows;
  prepend_exact_row(placed, exact, std::nullopt);
  EXPECT_EQ(ids(placed), (std::vector<std::string>{"file_1", "alias", "case"}));
}

// The service over a fixed status and hits, for the parts a scan cannot set.
class FixedSource final : public FileIndexSource {
 public:
  file_index::FileIndexConfig config_value;
  file_index::IndexStatus status_value{file_index::IndexStateKind::Ready};
  std::vector<file_index::FileHit> hits;
  // Empty until search() is called, then the limit of the latest call.
  std::optional<std::uint64_t> asked_limit;

  file_index::FileIndexConfig config() const override { return config_value; }
  file_index::IndexStatus status() const override { return status_value; }
  file_index::FileSearchResponse search(std::string_view, const file_index::SearchOptions& options,
                                        std::uint64_t) override {
    asked_limit = options.limit;
    return {hits};
  }
  std::optional<std::string> primary_root() const override { return "/home/me"; }
};

// Score -1 with tier 6 is what the merged ranking gives its filler rows; file rows have to land in
// front of the first of them.
Row filler(std::string id) {
  Row row;
  row.object_id = std::move(id);
  row.score = -1.0f;
  row.tier = 6;
  return row;
}

TEST_F(FileRowsTest, FileRowsGoBeforeFillersOnlyWhenTheIndexServes) {
  FixedSource source;
  source.hits = {{"00000000000000aa", "a.txt", "/home/me/a.txt"}};
  // The row made from this hit must show 1.0, not the raw index score.
  source.hits[0].score = 3.5f;
  Rows rows = {Row{}, filler("f1"), filler("f2")};
  rows[0].object_id = "ranked";
  EXPECT_EQ(append_inline_file_results(rows, " a.t ", source, kNow, std::nullopt), 1u);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"ranked", "file_00000000000000aa", "f1", "f2"}));
  EXPECT_EQ(rows[1].score, 1.0f);
  EXPECT_EQ(rows[1].tier, 5);
  EXPECT_EQ(rows[1].description, "~");
  EXPECT_EQ(source.asked_limit, 6u);

  Rows only_fillers = {filler("f1")};
  append_inline_file_results(only_fillers, "a.t", source, kNow, std::nullopt);
  EXPECT_EQ(ids(only_fillers), (std::vector<std::string>{"file_00000000000000aa", "f1"}));

  // Two characters give no rows although the source is ready and holds a hit; the three of "a.t"
  // were enough above.
  Rows untouched;
  EXPECT_EQ(append_inline_file_results(untouched, "ab", source, kNow, std::nullopt), 0u);
  for (auto state : {file_index::IndexStateKind::Building, file_index::IndexStateKind::Disabled}) {
    source.status_value.state = state;
    EXPECT_EQ(append_inline_file_results(untouched, "a.t", source, kNow, std::nullopt), 0u);
  }
  source.status_value.state = file_index::IndexStateKind::Rescanning;
  source.config_value.root_search_enabled = false;
  EXPECT_EQ(append_inline_file_results(untouched, "a.t", source, kNow, std::nullopt), 0u);
}

TEST_F(FileRowsTest, TypedPathsListFourCompletionsOfTheirFolder) {
  // Six names in this folder begin with "rep" in either case. rep1.txt is already listed, which
  // leaves five, and only four are added. "other.txt" does not match, and rep7.txt lies one folder
  // deeper.
  for (const char* name : {"rep1.txt", "rep2.txt", "Rep3.txt", "rep4.txt", "rep5.txt", "rep6.txt",
                           "other.txt", "deeper/rep7.txt"}) {
    touch(root() / "sub" / name);
  }
  touch(root() / "top.txt");
  auto state = std::make_shared<file_index::FileIndexState>(file_index::FileIndexConfig{},
                                                            std::make_shared<ManualClock>());
  state->run_full_scan({root().string()}, {}, file_index::kScanEntryCap, kNow);
  auto source = file_index_source(state);

  const std::string typed = (root() / "sub" / "rep").string();
  Row listed;
  listed.object_id = "listed";
  // The end slash makes this differ from the index's path as text, so the repeat is found only if
  // both are normalized first.
  listed.path = (root() / "sub" / "rep1.txt").string() + "/";
  Rows rows = {listed};
  EXPECT_EQ(append_inline_file_results(rows, typed, *source, kNow, typed), 4u);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(fs::path(*rows[i].path).parent_path(), root() / "sub");
    EXPECT_NE(rows[i].name, "rep1.txt") << "already listed";
    EXPECT_EQ(rows[i].description, "~/sub");
  }

  Rows top;
  append_inline_file_results(top, "top.txt", *source, kNow, std::nullopt);
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top[0].description, "~");
}

}  // namespace
}  // namespace kelvo::search_engine
