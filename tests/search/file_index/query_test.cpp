/*
 * Runs whole queries against small indexes and checks hits, scores and the work done. A query is
 * split into tokens, names holding them are collected by a substring scan, a fuzzy pass may add
 * more, and the result is ranked with pins and learned boosts. The candidates go into a cache so
 * that a longer query can narrow them instead of scanning again. That makes the order of runs
 * matter: what one run leaves in the cache decides how the next one works.
 */
#include "kelvo/file_index/query.h"
#include "index_fixture.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/matcher.h"

namespace kelvo::file_index {
namespace {

using testing::file;
using testing::folder;
using testing::kNow;

// Holds the four things a query works on, and they last between calls of run within a test. A test
// that needs a full scan has to reset cache_ first.
class Query : public ::testing::Test {
 protected:
  FileSearchResponse run(std::string_view text, SearchOptions options = {},
                         const CancelCheck& cancelled = {}) {
    return execute(index_, learning_, matcher_, cache_, text, options, kNow, cancelled);
  }
  static std::vector<std::string> names(const FileSearchResponse& response) {
    std::vector<std::string> out;
    for (const FileHit& hit : response.hits) out.push_back(hit.name);
    return out;
  }
  void build(std::vector<ScannedEntry> entries) {
    index_ = FileIndex::build({"/r"}, std::move(entries), kNow);
    // Candidates in the cache are rows of the old index. A new index starts at generation 0 again,
    // so the generation alone could not show that they are stale.
    cache_.reset();
  }

  FileIndex index_;
  LearningCache learning_;
  Matcher matcher_;
  std::optional<QueryCache> cache_;
};

TEST_F(Query, EmptyQueriesAnswerNothingAndKeepTheCache) {
  build({file("/r/a.txt")});
  run("a");
  ASSERT_TRUE(cache_);
  // White space and slashes leave no token to search for. Such a query counts as complete with no
  // bytes read and leaves the last real query in the cache, so typing can go on from there.
  for (const char* text : {"", "   ", "/", " // ", "\t\n"}) {
    const auto response = run(text);
    EXPECT_TRUE(response.hits.empty()) << text;
    EXPECT_TRUE(response.scanned_all);
    EXPECT_FALSE(response.work.narrowed);
    EXPECT_EQ(response.work.bytes_scanned, 0u);
  }
  EXPECT_EQ(cache_->query, "a");
}

TEST_F(Query, MatchKindsOrderTheHits) {
  build({file("/r/report.pdf"), file("/r/report-2024.pdf"), file("/r/my report final.doc"),
         file("/r/sales_q3.xlsx"), file("/r/export.txt")});
  const auto response = run("Report.PDF");
  ASSERT_EQ(response.hits[0].name, "report.pdf");
  // The factors are recency 2.0, depth 1.2 and document 1.5. Their product of 3.6 is the base of
  // the other scores here.
  EXPECT_NEAR(response.hits[0].score, 2.0f * 1.2f * 1.5f, 1e-5) << "Exact";

  // Two names start with the token and score 0.9 * 3.6 = 3.24 each. The tie goes to
  // "report-2024.pdf" because "-" is one byte below ".". The word start scores 0.8 * 3.6 = 2.88
  // and comes last.
  const auto report = run("report");
  EXPECT_EQ(names(report),
            (std::vector<std::string>{"report-2024.pdf", "report.pdf", "my report final.doc"}));
  EXPECT_NEAR(report.hits[0].score, 0.9f * 3.6f, 1e-5) << "Prefix";
  EXPECT_NEAR(report.hits[2].score, 0.8f * 3.6f, 1e-5) << "WordStart after a space";
  EXPECT_NEAR(run("q3").hits[0].score, 0.8f * 3.6f, 1e-5) << "WordStart after _";
  const auto port = run("port");
  EXPECT_EQ(port.hits.front().name, "export.txt") << "equal Substring scores in name order";
  EXPECT_NEAR(port.hits.front().score, 0.7f * 3.6f, 1e-5) << "Substring";
}

TEST_F(Query, LimitsAndTypeFilter) {
  std::vector<ScannedEntry> entries;
  for (int i = 0; i < 80; ++i) entries.push_back(file("/r/note" + std::to_string(i) + ".txt"));
  entries.push_back(file("/r/note.png"));
  build(entries);
  // 81 names match. A limit of 0 means the default of 50, and 500 is cut down to the same 50.
  EXPECT_EQ(run("note", {.limit = 0}).hits.size(), 50u);
  EXPECT_EQ(run("note", {.limit = 500}).hits.size(), 50u);
  EXPECT_EQ(run("note", {.limit = 3}).hits.size(), 3u);
  const auto images = run("note", {.type_filter = static_cast<std::uint8_t>(FileType::Image)});
  EXPECT_EQ(names(images), (std::vector<std::string>{"note.png"}));
}

TEST_F(Query, TokensAndFolders) {
  build({folder("/r/proj"), folder("/r/proj/src"), file("/r/proj/src/readme.md"),
         file("/r/other/readme.md"), folder("/r/docs"), file("/r/docs/x.txt"), file("/r/main.rs"),
         file("/r/proj/src/main.rs")});
  // Parts before a slash must match folders on the way to the file and the last part must match
  // its name, so the readme under /r/other is left out.
  EXPECT_EQ(names(run("proj/readme")), (std::vector<std::string>{"readme.md"}));
  EXPECT_EQ(run("proj/readme").hits[0].path, "/r/proj/src/readme.md");
  EXPECT_EQ(names(run("docs/")), (std::vector<std::string>{"docs"})) << "a name, not the contents";
  EXPECT_EQ(run("Proj/src/main.RS").hits.size(), 1u);
  // The space ends the first token, which makes "src" a name token beside "main.rs". Both must
  // occur in one file name, and no name here has both.
  EXPECT_TRUE(run("Proj/src main.RS").hits.empty()) << "src must be in the name as well";
  index_ = FileIndex::build({"/Top"}, {file("/Top/readme.md")}, kNow);
  // The index was replaced without build(), so the cache has to be dropped by hand.
  cache_.reset();
  EXPECT_EQ(run("top/readme").hits.size(), 1u) << "a root matches on its whole path";
  // "proj/src" gives the folder "proj" and the name "src", and a word made of slashes alone gives
  // nothing.
  const QueryTokens tokens = tokenize("proj/src main.rs //");
  EXPECT_EQ(tokens.names, (std::vector<std::string>{"src", "main.rs"}));
  EXPECT_EQ(tokens.folders, (std::vector<std::string>{"proj"}));
}

TEST_F(Query, NarrowingWhileTyping) {
  build({file("/r/report.txt"), file("/r/repo.md"), file("/r/rep.c")});
  EXPECT_FALSE(run("rep").work.narrowed);
  const auto repo = run("repo");
  EXPECT_TRUE(repo.work.narrowed);
  // Fewer than 48 candidates let the fuzzy pass run, and it reads the arena once.
  EXPECT_EQ(repo.work.bytes_scanned, index_.lc_arena().size())
      << "only the fuzzy pass counts: no substring scan ran";
  EXPECT_TRUE(run("repor").work.narrowed);
  EXPECT_FALSE(run("repo").work.narrowed) << "deleting does not narrow";
  EXPECT_FALSE(run("repo").work.narrowed) << "the same query does not narrow";
  EXPECT_FALSE(run("repo/").work.narrowed) << "a slash does not narrow";
  run("rep");
  // The cached "rep" candidates predate this row. Narrowing them would miss repx.txt, so the
  // changed generation forces a new scan.
  index_.apply_batch({Upsert{file("/r/repx.txt")}});
  const auto after_batch = run("repx");
  EXPECT_FALSE(after_batch.work.narrowed) << "a batch moves the generation";
  // "repx" is also a subsequence of report.txt, but a fuzzy hit scores at most 0.6 * 3.6 = 2.16
  // against 3.24 for the prefix.
  EXPECT_EQ(after_batch.hits[0].name, "repx.txt");
  index_.apply_batch({Remove{"/r/repx.txt"}});
  // Fills the cache after the removal, so the next query can narrow. The empty batch in between
  // must not spoil that.
  run("rep");
  index_.apply_batch({});  // no change keeps the generation
  const auto after_remove = run("repx");
  EXPECT_TRUE(after_remove.work.narrowed);
  const auto found = names(after_remove);
  EXPECT_EQ(std::count(found.begin(), found.end(), "repx.txt"), 0) << "removed rows never appear";
}

TEST_F(Query, CandidateCapAndResume) {
  std::vector<ScannedEntry> entries;
  for (int i = 0; i < 3000; ++i) entries.push_back(file("/r/item" + std::to_string(i) + ".txt"));
  build(entries);
  const auto first = run("item");
  // 3,000 names match, but collecting stops at 2,048. The cache records that the scan is
  // unfinished, or a longer query would search only the part already seen.
  EXPECT_EQ(first.work.candidates_collected, 2048u);
  EXPECT_TRUE(first.truncated);
  EXPECT_FALSE(first.scanned_all);
  ASSERT_TRUE(cache_ && cache_->more_pending);
  const auto second = run("item1");
  EXPECT_TRUE(second.work.narrowed);
  EXPECT_GT(second.work.bytes_scanned, 0u) << "the stopped scan resumes";
  std::size_t expected = 0;
  // Counts the numbers below 3,000 that start with 1: 1 + 10 + 100 + 1,000 = 1,111. This is under
  // the cap, so the resumed scan reaches the end.
  for (int i = 0; i < 3000; ++i) expected += std::to_string(i).starts_with("1") ? 1 : 0;
  EXPECT_EQ(second.work.candidates_collected, expected);
  EXPECT_TRUE(second.scanned_all);
}

// The scan looks for each token's rarest byte and compares around it: it
// must still find every name holding the token, where that byte repeats,
// where occurrences overlap, and at either end of the arena.
TEST_F(Query, SubstringScanFindsEveryNameHoldingTheToken) {
  const std::vector<std::string> stems = {"v",       "vv",      "vvv",     "avva",   "aav",
                                          "vaa",     "inv_inv", "invinvo", "review", "nv",
                                          "invoice", "xinvx",   "in",      "iinnvv"};
  std::vector<ScannedEntry> entries;
  for (const std::string& stem : stems) entries.push_back(file("/r/" + stem));
  build(entries);
  for (const std::string token :
       {"v", "vv", "vvv", "inv", "nvi", "av", "va", "invo", "nv", "inn"}) {
    // std::string::find serves as an independent answer. The stems are lower case, so no folding
    // is needed to compare.
    const auto expected = static_cast<std::uint32_t>(std::count_if(
        stems.begin(), stems.end(),
        [&](const std::string& stem) { return stem.find(token) != std::string::npos; }));
    // Without the reset "vv" would narrow the result of "v", and the scan under test would not run
    // in full.
    cache_.reset();
    const auto response = run(token);
    // Rows are counted, not occurrences: "inv" stands twice in "inv_inv" and adds one candidate.
    EXPECT_EQ(response.work.candidates_collected, expected) << token;
    const auto found = names(response);
    for (const std::string& stem : stems) {
      if (stem.find(token) == std::string::npos) continue;
      // Checks that each stem is present, not that the lists are equal, because the fuzzy pass may
      // add names. "iinnvv", for one, holds "inv" only as a subsequence.
      EXPECT_NE(std::find(found.begin(), found.end(), stem), found.end()) << token << " / " << stem;
    }
  }
}

TEST_F(Query, FuzzyFallback) {
  build({file("/r/report.txt"), file("/r/rp.txt")});
  const auto response = run("rprt");
  // rp.txt has no second "r", so "rprt" is not a subsequence of it.
  ASSERT_EQ(names(response), (std::vector<std::string>{"report.txt"}));
  EXPECT_GT(response.hits[0].score, 0.4f * 3.6f - 1e-5);
  EXPECT_LT(response.hits[0].score, 0.6f * 3.6f + 1e-5);
  // Collected counts substring candidates, of which there are none. The one scored candidate came
  // from the fuzzy pass.
  EXPECT_EQ(response.work.candidates_collected, 0u);
  EXPECT_EQ(response.work.candidates_scored, 1u);
  EXPECT_GE(response.work.fuzzy_checks, 1u);
  EXPECT_TRUE(run("rp").hits.size() == 1) << "under 3 characters: no fuzzy hits";

  std::vector<ScannedEntry> many;
  // 48 hits leave room under the limit of 50, so report.txt would show up if the fuzzy pass had
  // run.
  for (int i = 0; i < 48; ++i) many.push_back(file("/r/rprt" + std::to_string(i)));
  many.push_back(file("/r/report.txt"));
  build(many);
  EXPECT_EQ(run("rprt").hits.size(), 48u) << "48 substring candidates: no fuzzy pass";
}

TEST_F(Query, PinsBoostsAndTies) {
  build({file("/r/beta.txt"), file("/r/alpha.txt"), file("/r/gamma.txt")});
  const auto plain = run("a.txt");
  EXPECT_EQ(names(plain), (std::vector<std::string>{"alpha.txt", "beta.txt", "gamma.txt"}))
      << "equal scores in name byte order";
  // file_ids is indexed by row, so the path is turned into a row first.
  const std::uint64_t gamma = index_.file_ids()[*index_.lookup_path("/r/gamma.txt")];
  learning_.set_pinned(gamma, true);
  const auto pinned = run("a.txt");
  EXPECT_EQ(pinned.hits[0].name, "gamma.txt");
  EXPECT_TRUE(pinned.hits[0].pinned);
  // A pin adds 10 to the score: 0.7 * 3.6 = 2.52 becomes 12.52, far above the 3.6 of an exact
  // match.
  EXPECT_NEAR(pinned.hits[0].score, plain.hits[2].score + 10.0f, 1e-4);

  const std::uint64_t beta = index_.file_ids()[*index_.lookup_path("/r/beta.txt")];
  // Ten selections reach the full boost of 0.5, which lifts beta to 3.02. That passes alpha at
  // 2.52 but stays below the pinned file.
  for (int i = 0; i < 10; ++i)
    learning_.record_selection("a.txt", beta, static_cast<std::int64_t>(kNow));
  // Case and the trailing space must not hide what was learned for "a.txt". The key itself would
  // keep the space, so the query is trimmed before the boost is looked up.
  const auto boosted = run("A.TXT ");
  EXPECT_EQ(boosted.hits[1].name, "beta.txt");
  EXPECT_NEAR(boosted.hits[1].score, plain.hits[1].score + 0.5f, 1e-4);
  EXPECT_EQ(boosted.hits[1].file_id, file_id::format(beta));
}

TEST_F(Query, CancelledQueryReturnsWhatItHasAndDropsTheCache) {
  std::vector<ScannedEntry> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(file("/r/x" + std::to_string(i)));
  build(entries);
  run("x");
  ASSERT_TRUE(cache_);
  // Cancelled from the first check on. That is reported as an incomplete scan and not as
  // truncation, which stands for the candidate cap, and the next query starts without a cache.
  const auto response = run("1", {}, [] { return true; });
  EXPECT_FALSE(response.scanned_all);
  EXPECT_FALSE(response.truncated);
  EXPECT_FALSE(cache_);
}

TEST_F(Query, BadInputNeverBreaks) {
  build({file("/r/caf\xC3\xA9.txt"), file("/r/bad\xFF\xFEname.txt"), file("/r/plain.txt")});
  // Includes the zero byte, white space, a slash and bytes that are not valid UTF-8, all in one
  // query.
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  const std::string huge(1 << 20, 'a');
  for (const std::string& text :
       {every_byte, huge, std::string("\xFF"), std::string("\xFF\xFF\xFF"),
        std::string("/////a/////"), std::string(10'000, '/')}) {
    const auto response = run(text);
    EXPECT_TRUE(response.hits.empty() || response.hits.size() <= 50);
  }
  // The query is lower-cased beyond ASCII, so the capital accented letter finds the small one in
  // the name.
  EXPECT_EQ(names(run("CAFÉ")), (std::vector<std::string>{"caf\xC3\xA9.txt"}));
  const auto bad = run("name.txt");
  ASSERT_EQ(bad.hits.size(), 1u);
  // Each of the two stray bytes becomes one replacement character of three bytes, so names in a
  // response are valid UTF-8 even where the file's own name is not.
  EXPECT_EQ(bad.hits[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname.txt") << "stored as UTF-8";
}

}  // namespace
}  // namespace kelvo::file_index
