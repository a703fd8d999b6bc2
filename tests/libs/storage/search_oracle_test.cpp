// "note_search" answered from the in-memory prefix index gives the ids, in
// the order, of the plain FTS5 statement over the same notes (quoted prefix
// terms, bm25, equal scores by rowid), for queries of every kind and after
// writes and removals.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fts_query.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/notes_fts.h"

namespace kelvo::storage::notes {
namespace {

// The plain FTS5 table the index must agree with.
class Fts5Oracle {
 public:
  Fts5Oracle() : connection_(*Connection::open(":memory:", Connection::Mode::ReadWriteCreate)) {
    EXPECT_TRUE(connection_.execute_batch(
        "CREATE VIRTUAL TABLE fts_notes USING fts5(note_id UNINDEXED, title, body, prefix='2 3', "
        "tokenize='unicode61 remove_diacritics 2');" +
        std::string(fts_query::kTokenizerSchema)));
  }
  void upsert(const std::string& id, const std::string& title, const std::string& body) {
    auto s = connection_.prepare(
        "INSERT OR REPLACE INTO fts_notes(rowid, note_id, title, body) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind(1, clipboard::rowid_for(id)));
    ASSERT_TRUE(s->bind(2, std::string_view(id)));
    ASSERT_TRUE(s->bind(3, std::string_view(title)));
    ASSERT_TRUE(s->bind(4, std::string_view(body)));
    ASSERT_TRUE(s->step());
  }
  void remove(const std::string& id) {
    auto s = connection_.prepare("DELETE FROM fts_notes WHERE rowid = ?1");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->bind(1, clipboard::rowid_for(id)));
    ASSERT_TRUE(s->step());
  }
  std::vector<std::string> search(const std::string& query, std::int64_t limit) {
    std::vector<std::string> ids;
    auto expression = fts_query::prefix_match_expression(connection_, query, "oracle: ");
    EXPECT_TRUE(expression);
    if (!expression || expression->empty()) return ids;
    auto s = connection_.prepare(
        "SELECT note_id FROM fts_notes WHERE fts_notes MATCH ?1 ORDER BY bm25(fts_notes), rowid "
        "LIMIT ?2");
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->bind(1, std::string_view(*expression)));
    EXPECT_TRUE(s->bind(2, limit));
    while (true) {
      auto row = s->step();
      EXPECT_TRUE(row) << query;
      if (!row || !*row) break;
      ids.push_back(s->column_text(0));
    }
    return ids;
  }

 private:
  Connection connection_;
};

const std::vector<std::string> kWords = {
    "meeting",  "Meet",   "memo",     "garden", "plans",    "café",     "CAFE",    "naïve",
    "résumé",   "e-mail", "v1.2",     "AND",    "and",      "Straße",   "strasse", "Ελλάδα",
    "ελληνικά", "Москва", "москве",   "東京",   "会议记录", "مرحبا",    "Ünïcödé", "x",
    "ab",       "abc",    "abcd",     "O'Neil", "(paren)",  "#tag",     "a*b",     "colon:",
    "don't",    "\"q\"",  "tab\tsep", "ﬁne",    "Ǆemal",    "İstanbul", "ß",       "ǅ"};

std::string words(std::mt19937& random, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += random() % 7 == 0 ? ",\n" : " ";
    out += kWords[random() % kWords.size()];
  }
  return out;
}

// Every prefix of one to four characters of every word, the words whole, a
// few phrases of several words and the punctuation the sanitiser must cope
// with.
std::set<std::string> queries() {
  std::set<std::string> out = {
      "",          "   ",           "\"'()*:#",  "meet garden", "CAFÉ plans",      "e-mail v1.2",
      "AND and",   "москва ελλάδα", "東京 会议", "bean NOT",    "(Garden): plan#", "a b c",
      "NEAR(x y)", "title:memo",    "^meet",     "-memo",       "memo OR plans"};
  for (const auto& word : kWords) {
    out.insert(word);
    std::size_t at = 0;
    for (int letters = 1; letters <= 4 && at < word.size(); ++letters) {
      at += 1;
      while (at < word.size() && (static_cast<unsigned char>(word[at]) & 0xC0) == 0x80) ++at;
      out.insert(word.substr(0, at));
    }
  }
  return out;
}

TEST(NotesSearchOracleTest, AgreesWithThePlainFts5Statement) {
  auto fts = *NotesFts::new_in_memory();
  Fts5Oracle oracle;
  std::mt19937 random(7);
  auto write = [&](const std::string& id, const std::string& title, const std::string& body) {
    ASSERT_TRUE(fts->upsert(id, title, body));
    oracle.upsert(id, title, body);
  };
  // Many equal scores: notes that are textually the same.
  for (int i = 0; i < 8; ++i) write("same-" + std::to_string(i), "memo", "meeting garden");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 150; ++i)
    write("n" + std::to_string(i), words(random, 1 + random() % 4), words(random, random() % 40));
#pragma GCC diagnostic pop
  auto compare = [&](const std::string& stage) {
    std::size_t answered = 0;
    for (const auto& query : queries())
      for (std::int64_t limit : {std::int64_t(50), std::int64_t(3), std::int64_t(0)}) {
        auto found = fts->search(query, limit);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, oracle.search(query, limit))
            << stage << ": [" << query << "] limit " << limit;
        answered += !found->empty();
      }
    EXPECT_GT(answered, 150u) << stage;  // the agreement is not one of empty lists
  };
  compare("filled by writes");

  for (int i = 0; i < 150; i += 3) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const auto id = "n" + std::to_string(i);
#pragma GCC diagnostic pop
    ASSERT_TRUE(fts->remove(id));
    oracle.remove(id);
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 1; i < 150; i += 5)
    write("n" + std::to_string(i), words(random, 2), words(random, random() % 20));
#pragma GCC diagnostic pop
  ASSERT_TRUE(fts->remove("never-indexed"));
  compare("after replacements and removals");
}

// The fill goes in at once from batches tokenised apart, later batches
// winning, and keeps what a write or removal reached after it began.
TEST(NotesSearchOracleTest, FillAgreesAndKeepsNewerWrites) {
  auto fts = *NotesFts::new_in_memory();
  Fts5Oracle oracle;
  std::mt19937 random(11);
  std::vector<NotesFts::FillBatch> batches(7);
  for (int i = 0; i < 2000; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const auto id = "f" + std::to_string(i % 1900);  // the last hundred come again, later
#pragma GCC diagnostic pop
    auto title = words(random, 3), body = words(random, random() % 30);
    oracle.upsert(id, title, body);
    NotesFts::add_to_batch(batches[std::size_t(i) * batches.size() / 2000], id, title, body);
  }
  fts->begin_fill();
  ASSERT_TRUE(fts->upsert("f1", "written meanwhile", ""));
  oracle.upsert("f1", "written meanwhile", "");
  ASSERT_TRUE(fts->remove("f2"));
  oracle.remove("f2");
  fts->end_fill(std::move(batches));
  for (const std::string query : {"m", "me", "meet", "writ", "ga", "東", "ελ", "caf plans"}) {
    auto found = fts->search(query, 100);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, oracle.search(query, 100)) << query;
  }
}

}  // namespace
}  // namespace kelvo::storage::notes
