// The clipboard index against the plain FTS5 statement it replaces: after
// captures, duplicates, edits, custom titles and deletions through the store,
// an FTS5 table declared as the index's and filled from the stored items
// must give the same hits, order and snippets, page by page and through the
// store's filtered search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard_store_fixture.h"
#include "fts_query.h"
#include "kelvo/storage/connection.h"

namespace kelvo::clipboard_testing {
namespace {

// Each text aims at one tokenizer or query question: folded accents and case, Greek, Cyrillic,
// Arabic and unspaced Japanese text, emoji, punctuation inside words, and characters that are
// operators in a MATCH expression. The last one repeats words with a common prefix, so term counts
// influence the rank.
const std::vector<std::string> kTexts = {
    "Café au lait at the CAFÉ. Résumé attached: naïve approach",
    "Ελληνικά: λόγος και Αθήνα, ΣΊΣΥΦΟΣ",
    "Привет, Москва! Ёлка и ёж",
    "東京都の会議は明日です 東京",
    "مرحبا بالعالم مَرْحَبًا",
    "Party time 🎉🎉 👍🏽 thumbs",
    "Send an e-mail to ops@example.com about v1.2 and v1.2.3",
    "Invoice 1,000.50 due 2024-01-02; ref #4200 and 42",
    "deploy the deployment to kubernetes: release notes. reload it",
    "\"quoted\" words AND operators OR NEAR col:umn a*b (paren)",
    "straße Ærø ﬁnance İstanbul e\u0301cole",
    "re re re re rel rele release released releases",
};

// The index and the reference get their data by different routes. fill_history() changes store and
// index together, while reference() reads back what the store ended up with and indexes that
// afresh. An update that reached the store but not the index therefore shows up as a difference in
// expect_same_everywhere().
class FtsDifferentialTest : public StoreFixture {
 protected:
  // A text item whose preview is cut on a character boundary, as a preview
  // of stored text always is.
  static store::ClipboardItem item_of(std::string id, std::string content, double created_at) {
    // content is copied here, not moved, because the longer preview is cut from it below.
    auto item = text_item(std::move(id), content, created_at);
    // The cut starts at byte 40 or at the end of a shorter text, and moves back while it points at
    // a UTF-8 continuation byte, one of the form 10xxxxxx. In a text of three-byte characters,
    // byte 40 lies inside the character at 39 to 41, so the cut becomes 39.
    std::size_t cut = std::min<std::size_t>(content.size(), 40);
    while (cut < content.size() && (static_cast<unsigned char>(content[cut]) & 0xc0) == 0x80) --cut;
    item.preview = content.substr(0, cut);
    return item;
  }

  // What the store holds now, indexed by FTS5 as the index is declared.
  storage::Connection reference() {
    auto ref = storage::Connection::open(":memory:", storage::Connection::Mode::ReadWriteCreate);
    EXPECT_TRUE(ref);
    // The declaration has to match the index's own, since tokenizer and columns decide hits and
    // rank. The option prefix='2 3' adds prefix indexes for two and three characters; other prefix
    // lengths are answered without them.
    EXPECT_TRUE(ref->execute_batch(
        "CREATE VIRTUAL TABLE fts_clipboard USING fts5(clip_id UNINDEXED, preview, content, "
        "source_app, custom_title, prefix='2 3', tokenize='unicode61 remove_diacritics 2');" +
        std::string(storage::fts_query::kTokenizerSchema)));
    auto ids = conn().prepare("SELECT id FROM clipboard_items");
    EXPECT_TRUE(ids);
    auto insert = ref->prepare(
        "INSERT OR REPLACE INTO fts_clipboard(rowid, clip_id, preview, content, source_app, "
        "custom_title) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    EXPECT_TRUE(insert);
    while (true) {
      auto row = ids->step();
      // An error ends the loop just as the last row does.
      if (!row || !*row) break;
      const auto id = ids->column_text(0);
      auto item = store::get_item(conn(), id, key());
      EXPECT_TRUE(item && *item);
      const auto& it = **item;
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the binds.
      insert->reset();
      // Equal scores are ordered by rowid in plain_search(), so rows need the rowid derived from
      // their id. It also makes the order in which the ids are read irrelevant.
      EXPECT_TRUE(insert->bind(1, store::rowid_for(id)));
      EXPECT_TRUE(insert->bind(2, std::string_view(id)));
      // Missing fields are bound as empty strings, not as NULL.
      EXPECT_TRUE(insert->bind(3, std::string_view(it.preview.value_or(""))));
      EXPECT_TRUE(insert->bind(4, std::string_view(it.content.value_or(""))));
      // The stored source app is a JSON text or something unreadable; what gets indexed is the
      // text extracted from it.
      const auto app = store::extract_source_app_text(it.source_app);
      EXPECT_TRUE(insert->bind(5, std::string_view(app)));
      EXPECT_TRUE(insert->bind(6, std::string_view(it.custom_title.value_or(""))));
      EXPECT_TRUE(insert->step());
    }
    return std::move(*ref);
  }

  // Runs the query as one FTS5 statement and returns a page of its hits. This is the expected side
  // of each comparison.
  static std::vector<store::FtsHit> plain_search(storage::Connection& ref, const std::string& query,
                                                 std::int64_t limit, std::int64_t offset) {
    std::vector<store::FtsHit> hits;
    auto expression = storage::fts_query::prefix_match_expression(ref, query, "tokenize: ");
    EXPECT_TRUE(expression);
    // A query without a searchable term gives an empty expression and thus no hits; the statement
    // is not run for it.
    if (!expression || expression->empty()) return hits;
    // In snippet(), -1 lets FTS5 choose the column, char(1) and char(2) enclose each match, and 12
    // is the length limit in tokens. bm25() returns smaller numbers for better matches, so
    // ascending order puts the best hit first.
    auto statement = ref.prepare(
        "SELECT clip_id, snippet(fts_clipboard, -1, char(1), char(2), '…', 12) FROM "
        "fts_clipboard WHERE fts_clipboard MATCH ?1 ORDER BY bm25(fts_clipboard), rowid LIMIT "
        "?2 OFFSET ?3");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind(1, std::string_view(*expression)));
    EXPECT_TRUE(statement->bind(2, limit));
    EXPECT_TRUE(statement->bind(3, offset));
    while (true) {
      auto row = statement->step();
      if (!row || !*row) break;
      hits.push_back({statement->column_text(0), statement->column_text(1)});
    }
    return hits;
  }

  void expect_same_everywhere(store::ClipboardFts& index) {
    // Built anew on each call, since the store may have changed since the last one.
    auto ref = reference();
    // The prefixes grow from one character to four, as in "r", "re", "rel", "rele", which covers
    // lengths with and without a prefix index. Others hold operators as plain text, words that
    // differ from the stored ones in accents or case, several terms, or no term at all.
    const std::vector<std::string> queries = {"c",     "ca",     "caf",  "cafe",    "CAFÉ au",
                                              "r",     "re",     "rel",  "rele",    "e",
                                              "e-m",   "v1",     "v1.2", "1",       "42",
                                              "λ",     "λο",     "αθη",  "м",       "мо",
                                              "ёл",    "東",     "東京", "م",       "مر",
                                              "👍",     "party",  "and",  "near",    "col:",
                                              "a*",    "\"quo",  "stra", "strasse", "ist",
                                              "ecole", "fi",     "ﬁn",   "de k",    "re de",
                                              "t",     "th",     "the",  "titl",    "fire",
                                              "x",     "ops ex", "  ",   "(*)",     "release notes",
                                              "Ideas", "firefox"};
    // The pages {3, 0} and {3, 2} share the third hit, {2, 7} starts inside the list, {50, 100}
    // lies past the end of a short list, and a limit of -1 means no limit.
    for (const auto& query : queries)
      for (auto [limit, offset] : std::vector<std::pair<std::int64_t, std::int64_t>>{
               {50, 0}, {3, 0}, {3, 2}, {2, 7}, {50, 100}, {-1, 0}}) {
        SCOPED_TRACE(query + " limit " + std::to_string(limit) + " offset " +
                     std::to_string(offset));
        const auto expected = plain_search(ref, query, limit, offset);
        const auto ours = index.search_page(query, limit, offset);
        ASSERT_TRUE(ours);
        // The sizes must agree before the loop reads both lists by the same position. A failure
        // leaves this function but not the test that called it.
        ASSERT_EQ(ours->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ((*ours)[i].clip_id, expected[i].clip_id) << i;
          EXPECT_EQ((*ours)[i].snippet, expected[i].snippet) << i;
        }
      }
  }

  void fill_history() {
    // Four kinds of source app take turns: a name padded with blanks, a name with a window title,
    // text that is not JSON, and none.
    const char* apps[] = {R"({"name":" Firefox ","bundleId":"firefox.desktop"})",
                          R"({"name":"Notes","windowTitle":"Ideas"})", "not json", nullptr};
    // Items twelve apart share their text, so later captures replace earlier ones.
    auto text_of = [](std::size_t i) {
      // Both text positions repeat after twelve items, so 37 has the words of 25, 13 and 1. Type
      // and app repeat as well, because 12 is a multiple of 3 and 4. Each fourth item ends in its
      // own number and so stays distinct: 0 and 12 end in " 0" and " 12".
      return kTexts[i % kTexts.size()] + " " + kTexts[(i * 5 + 3) % kTexts.size()] +
             (i % 4 == 0 ? " " + std::to_string(i) : "");
    };
    for (std::size_t i = 0; i < 48; ++i) {
      // Times rise from kNow - 100 for item 0 to kNow - 53 for item 47, so the items arrive oldest
      // first.
      auto item = item_of("item-" + std::to_string(i), text_of(i), kNow - double(100 - i));
      if (i % 3 == 1) item.type = "html";
      if (const char* app = apps[i % 4]) item.source_app = app;
      capture(item);
    }
    // Item 47 is plain text too, since 47 % 3 is 2, so this capture is a duplicate of it under
    // another id.
    capture(item_of("dup", text_of(47), kNow));
    // These ids are still present: 41 and 45 have no later twin below 48, and 32 is a multiple of
    // four with a text of its own.
    for (const char* id : {"item-41", "item-45", "item-32"})
      ASSERT_TRUE(store::set_custom_title_with_fts(conn(), id, std::string("Title fire ") + id,
                                                   key(), *fts));
    // With its title removed, item-45 must no longer be found by the words of that title.
    ASSERT_TRUE(store::set_custom_title_with_fts(conn(), "item-45", std::nullopt, key(), *fts));
    // Deleting an id that was not stored has to succeed too.
    for (const char* id : {"item-38", "item-42", "missing"})
      ASSERT_TRUE(store::delete_item_with_fts(conn(), id, key(), *fts));
    // A new capture of an existing id is an edit of that entry.
    capture(item_of("item-44", "edited: the thirteenth release", kNow + 1));
  }
};

TEST_F(FtsDifferentialTest, SameHitsOrderAndSnippetsAsThePlainStatement) {
  fill_history();
  expect_same_everywhere(*fts);
  // The favourite outlives the clear, so the second comparison runs on a nearly empty index whose
  // term statistics have changed, with one new capture on top.
  ASSERT_TRUE(store::toggle_favorite(conn(), "item-43"));
  ASSERT_TRUE(store::clear_non_favorites_with_fts(conn(), key(), *fts));
  capture(item_of("after", "release after the clear", kNow + 2));
  expect_same_everywhere(*fts);
}

TEST_F(FtsDifferentialTest, TheStartUpFillGivesTheSameIndex) {
  fill_history();
  auto filled = store::ClipboardFts::new_in_memory();
  ASSERT_TRUE(filled);
  // This index gets its content from the stored rows alone, not from the captures. Unlike the
  // fixture's index, it is not marked ready by hand before it is searched.
  ASSERT_TRUE(store::rebuild_from_disk(conn(), **filled, key()));
  EXPECT_EQ((*filled)->size(), std::size_t(query("SELECT COUNT(*) FROM clipboard_items")));
  expect_same_everywhere(**filled);
}

// Enough rows for the fill to read rowid ranges on several connections, then
// the same rows with rowids at both ends of the 64-bit range.
TEST_F(FtsDifferentialTest, TheFillOverRowidRangesGivesTheSameIndex) {
  fill_history();
  // One transaction spares a commit for each of the 5000 rows.
  ASSERT_TRUE(conn().execute_batch("BEGIN"));
  for (std::size_t i = 0; i < 5000; ++i) {
    auto item = item_of("bulk-" + std::to_string(i),
                        kTexts[i % kTexts.size()] + " bulk " + std::to_string(i % 97),
                        kNow - 1e6 - double(i));
    // These rows go into the table without the fixture's index being passed, so from here on fts
    // lags behind the store and only freshly filled indexes can be compared.
    ASSERT_TRUE(store::add_item_with_hash(
        conn(), item, store::compute_content_hash(item.type, item.content, item.id, key()), key()));
  }
  ASSERT_TRUE(conn().execute_batch("COMMIT"));
  // With rows at both ends, the distance from lowest to highest rowid is 2^64 - 1, which does not
  // fit a signed 64-bit number, so splitting the range must not overflow. The expected order is
  // unaffected, because reference() takes its rowids from the ids and not from this table.
  for (const char* moved :
       {"",
        "UPDATE clipboard_items SET rowid = -9223372036854775808 WHERE id = 'bulk-0';"
        "UPDATE clipboard_items SET rowid = 9223372036854775807 WHERE id = 'bulk-1';"}) {
    ASSERT_TRUE(conn().execute_batch(moved));
    auto filled = store::ClipboardFts::new_in_memory();
    ASSERT_TRUE(filled);
    ASSERT_TRUE(store::rebuild_from_disk(conn(), **filled, key()));
    EXPECT_EQ((*filled)->size(), std::size_t(query("SELECT COUNT(*) FROM clipboard_items")));
    expect_same_everywhere(**filled);
  }
}

TEST_F(FtsDifferentialTest, FilteredSearchKeepsRankOrderAmongPassingItems) {
  fill_history();
  auto ref = reference();
  for (const std::string query : {"r", "re", "cafe", "e"}) {
    // The complete ranking is fetched first; the expected result is its HTML items in the same
    // order.
    const auto ranked = plain_search(ref, query, -1, 0);
    std::vector<std::string> html;
    for (const auto& hit : ranked)
      if ((*store::get_item(conn(), hit.clip_id, key()))->type == "html")
        html.push_back(hit.clip_id);
    auto found =
        store::search(conn(), *fts, query, 4, key(), store::ClipboardFilter{"html", {}, {}, {}});
    ASSERT_TRUE(found);
    // The limit of 4 counts items that pass the filter. If the first four hits were taken and then
    // filtered, fewer would come back whenever a plain text item ranks among them.
    ASSERT_EQ(found->items.size(), std::min<std::size_t>(4, html.size())) << query;
    for (std::size_t i = 0; i < found->items.size(); ++i)
      EXPECT_EQ(found->items[i].id, html[i]) << query;
  }
}

}  // namespace
}  // namespace kelvo::clipboard_testing
