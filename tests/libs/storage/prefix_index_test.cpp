// The prefix index against FTS5 itself: the same rows in an FTS5 table
// declared as the clipboard's must give the same tokens, hits, order, bm25
// scores (as doubles) and snippets, through edits, removals and a fill.

#include "kelvo/storage/prefix_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::storage {
namespace {

// Chosen to strain the tokenizer: accents, ligatures, combining marks, scripts without spaces,
// emoji, punctuation inside words, and FTS5's own AND, OR and NEAR, which must count as plain
// text. Families such as re, release and reload share prefixes, so short queries match several
// words.
const std::vector<std::string> kWords = {
    "Café",       "cafeteria",  "CAFE",     "naïve",    "Über",        "straße",  "résumé",
    "Ærø",        "ﬁnance",     "İstanbul", "ǅemal",    "e\u0301cole", "λόγος",   "Αθήνα",
    "αλφα",       "Москва",     "привет",   "Ёлка",     "東京",        "東京都",  "会議",
    "会",         "مَرْحَبًا",      "مرحبا",    "שָׁלוֹם",     "👍🏽",    "🎉party",  "e-mail",
    "email",      "v1.2",       "v1.2.3",   "1,000.50", "42",          "4200",    "x86_64",
    "don't",      "AND",        "OR",       "NEAR",     "\"quoted\"",  "col:umn", "a*b",
    "hello.",     "World:",     "release",  "reload",   "re",          "r",       "deploy",
    "deployment", "kubernetes", "𐐀dese",    "ﬀ",        "Ⅻ",           "١٢٣",     "x"};

// Joins random words. Four gaps in ten are punctuation or a line break and the rest a space; zero
// words give an empty string.
std::string random_text(std::mt19937& rng, std::size_t words) {
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  std::uniform_int_distribution<int> gap(0, 9);
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) {
      const int g = gap(rng);
      text += g == 0 ? ". " : g == 1 ? ": " : g == 2 ? " - " : g == 3 ? "\n" : " ";
    }
    text += kWords[pick(rng)];
  }
  return text;
}

// An FTS5 table with four searched columns, as the clipboard declares them.
class Reference {
 public:
  Reference() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // ref mirrors the searched table; doc_id is UNINDEXED, so it is returned but not matched.
    // scratch and its vocabulary table serve to read back how FTS5 cuts a text: the 'instance'
    // form has one row per occurrence of a term.
    exec(
        "CREATE VIRTUAL TABLE ref USING fts5(doc_id UNINDEXED, a, b, c, d, prefix='2 3', "
        "tokenize='unicode61 remove_diacritics 2');"
        "CREATE VIRTUAL TABLE scratch USING fts5(text, tokenize='unicode61 remove_diacritics "
        "2');"
        "CREATE VIRTUAL TABLE scratch_vocab USING fts5vocab(scratch, 'instance');");
  }
  // sqlite3_close refuses while statements are open, so every method finalizes what it prepared.
  ~Reference() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // SQLite allocates the message, so it must be freed by SQLite; freeing null does nothing.
    sqlite3_free(error);
  }
  void upsert(std::int64_t rowid, const std::string& id, const std::vector<std::string>& columns) {
    auto* s = prepare(
        "INSERT OR REPLACE INTO ref(rowid, doc_id, a, b, c, d) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    sqlite3_bind_int64(s, 1, rowid);
    sqlite3_bind_text(s, 2, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
    for (int c = 0; c < 4; ++c) {
      // Columns the caller left out are stored as empty text.
      const std::string text = std::size_t(c) < columns.size() ? columns[std::size_t(c)] : "";
      // SQLITE_TRANSIENT makes SQLite copy the bytes. That is needed because text dies at the end
      // of each pass, before the statement runs.
      sqlite3_bind_text(s, 3 + c, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // Deleting a rowid that is not there also ends in SQLITE_DONE, so random edits may remove absent
  // rows.
  void remove(std::int64_t rowid) {
    auto* s = prepare("DELETE FROM ref WHERE rowid = ?1");
    sqlite3_bind_int64(s, 1, rowid);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // Gives FTS5's tokens for one text, in order and with repeats. The table is emptied first, so
  // that the vocabulary covers this text alone and offset is enough to sort by.
  std::vector<std::string> vocabulary(const std::string& text) {
    exec("DELETE FROM scratch");
    auto* insert = prepare("INSERT INTO scratch(rowid, text) VALUES (1, ?1)");
    sqlite3_bind_text(insert, 1, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    std::vector<std::string> terms;
    auto* read = prepare("SELECT term FROM scratch_vocab ORDER BY offset");
    while (sqlite3_step(read) == SQLITE_ROW)
      terms.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
    sqlite3_finalize(read);
    return terms;
  }
  std::vector<PrefixIndex::Hit> search(const std::vector<std::string>& tokens, std::int64_t limit,
                                       std::int64_t offset) {
    // Turns tokens into an FTS5 query of quoted prefixes: re and ca become "re"* "ca"*, where the
    // space means that both must match. Quotes inside a token are doubled, and quoting keeps a
    // token from being read as an operator.
    std::string expression;
    for (const auto& token : tokens) {
      if (!expression.empty()) expression += ' ';
      expression += '"';
      for (char c : token) expression += c == '"' ? std::string("\"\"") : std::string(1, c);
      expression += "\"*";
    }
    // The rowid settles ties, so that the order is fixed. bm25 gives better matches lower values,
    // hence the ascending sort. The markers and the 12 must equal those of the fixture's style.
    auto* s = prepare(
        "SELECT rowid, doc_id, bm25(ref), snippet(ref, -1, char(1), char(2), '…', 12) FROM ref "
        "WHERE ref MATCH ?1 ORDER BY bm25(ref), rowid LIMIT ?2 OFFSET ?3");
    sqlite3_bind_text(s, 1, expression.c_str(), int(expression.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, limit);
    sqlite3_bind_int64(s, 3, offset);
    std::vector<PrefixIndex::Hit> hits;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
      hits.push_back(
          {sqlite3_column_int64(s, 0), reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
           sqlite3_column_double(s, 2), reinterpret_cast<const char*>(sqlite3_column_text(s, 3))});
    // The loop also ends on an error; without this check a failed search would look like a short
    // result.
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return hits;
  }

 private:
  // The caller owns the statement and must finalize it.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    return statement;
  }
  sqlite3* db_ = nullptr;
};

class PrefixIndexTest : public ::testing::Test {
 protected:
  // Four columns, to match a to d of the reference table.
  PrefixIndex index{4};
  Reference reference;
  const PrefixIndex::SnippetStyle style{"\x01", "\x02", "…", 12};

  // Both sides get the same id, derived from the rowid, so a hit's id can be checked from its
  // rowid alone.
  void upsert_both(std::int64_t rowid, const std::vector<std::string>& columns) {
    const auto id = "doc-" + std::to_string(rowid);
    index.upsert(rowid, id, columns);
    reference.upsert(rowid, id, columns);
  }
  void remove_both(std::int64_t rowid) {
    index.remove(rowid);
    reference.remove(rowid);
  }

  // Runs one query on both sides and compares hit by hit. The reference receives tokens cut by the
  // index itself, so a fault in cutting the query would reach both sides; the token tests cover
  // that part.
  void expect_same(const std::string& query, std::size_t limit = 50, std::size_t offset = 0) {
    const auto tokens = PrefixIndex::tokenize(query);
    PrefixIndex::SearchOptions options;
    options.snippet = &style;
    const auto ours = index.search(query, limit, offset, options);
    // A query such as "..." yields no token and therefore no FTS5 expression to run; the index
    // must simply find nothing.
    if (tokens.empty()) {
      EXPECT_TRUE(ours.empty()) << query;
      return;
    }
    const auto theirs = reference.search(tokens, std::int64_t(limit), std::int64_t(offset));
    // Stops here on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(ours.size(), theirs.size()) << "query " << query << " offset " << offset;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE("query " + query + " hit " + std::to_string(i));
      EXPECT_EQ(ours[i].rowid, theirs[i].rowid);
      EXPECT_EQ(ours[i].id, theirs[i].id);
      // Exact equality without tolerance: even adding the same terms in another order can change
      // the last bit and fail here.
      EXPECT_EQ(ours[i].score, theirs[i].score);
      EXPECT_EQ(ours[i].snippet, theirs[i].snippet);
    }
  }

  std::vector<std::string> queries() const {
    // Mostly prefixes of the corpus words in varying case and accents, with several-word queries,
    // a repeated word ("r r") and two that hold no token at all.
    std::vector<std::string> all = {
        "c",     "ca",   "caf", "cafe",   "CAFÉ",        "é",       "e",        "em",  "e-mail",
        "v1",    "v1.2", "1",   "42",     "λ",           "λο",      "ΛΌΓ",      "αθ",  "м",
        "мо",    "ёл",   "東",  "東京",   "会",          "م",       "مر",       "ש",   "👍",
        "party", "re",   "rel", "rele",   "de dep",      "cafe re", "r r",      "and", "\"quoted",
        "col:u", "a*",   "x 4", "ist",    "ǆ",           "ﬁ",       "fi",       "ﬀ",   "ff",
        "xii",   "ⅻ",    "١",   "ecole",  "hello world", "𐐨",       "re de ca", "ü",   "strasse",
        "stra",  "  ",   "...", "a b c d"};
    return all;
  }
};

TEST_F(PrefixIndexTest, TokensAreFts5sOwn) {
  // Late entries are broken UTF-8 and very long tokens. The literal after ab\x80 is split because
  // c and d are hex digits and would otherwise be read as part of the escape. The runs of 40000
  // and 33000 letters exceed the 32768 bytes that FTS5 keeps of a token.
  const std::vector<std::string> texts = {
      "Café AU lait",
      "straße ÆRØ ﬁnance ﬀ",
      "İstanbul ǅemal e\u0301cole",
      "λόγος Αθήνα ΣΊΣΥΦΟΣ",
      "Ёлка Москва",
      "東京都の会議です",
      "مَرْحَبًا שָׁלוֹם",
      "👍🏽 🎉party",
      "e-mail v1.2.3 1,000.50 x86_64 don't",
      "𐐀𐐁 Ⅻ ١٢٣ ½ ²",
      "\"quoted\" col:umn a*b (NEAR)",
      "CAFÉ café Café cafÉ ÉCOLE École",
      "e\u0301 \u0301e \u0301\u0301 a\u0308b\u0327C",
      "中文字符串测试 日本語テキスト 한국어텍스트",
      "👨‍👩‍👧 ❤️ 🇩🇪 1️⃣ x👍y",
      "Ünïcödé123 ÀB9c ΣΑΣ9 ß2ẞ 𝔘𝔫𝔦",
      "\xC3 \xC3\xA9x \xE2\x80 \xF0\x9F\x98 \xFF\xFE ab\x80"
      "cd é\xC3",
      "\u00A0nbsp\u2003em\u3000ideo\u200Bzw",
      std::string(70, 'X') + "é " + "é" + std::string(70, 'y'),
      std::string(40000, 'Q') + " " + std::string(33000, 'z') + "é"};
  // Twice: the second time repeated pieces come from the thread's cache.
  for (int round = 0; round < 2; ++round)
    for (const auto& text : texts)
      EXPECT_EQ(PrefixIndex::tokenize(text), reference.vocabulary(text)) << text.substr(0, 80);
  EXPECT_TRUE(PrefixIndex::tokenize(" .,;:!?-  ").empty());
}

// More distinct non-ASCII words than the thread keeps tokens for, so that
// its cache is emptied and filled again in the middle of a text.
TEST_F(PrefixIndexTest, ManyDistinctWordsAreCutAsFts5Does) {
  static const std::vector<std::string> kLetters = {"é", "Ö", "λ", "Ж", "東", "ß", "İ", "e\u0301"};
  std::string text;
  for (std::size_t n = 0; n < 6000; ++n) {
    std::string word;
    // Writes n in base 8 with letters as digits, lowest digit first, so each n gives a different
    // word: 10 becomes λ then Ö. The test for an empty word makes n = 0 yield one letter instead
    // of none.
    for (std::size_t rest = n; word.empty() || rest; rest /= kLetters.size())
      word += kLetters[rest % kLetters.size()];
    // Odd n get an ASCII start, which joins both kinds of character in one token; multiples of 3
    // are followed by a full stop and a separate x.
    text += (n % 2 ? "Ab" : "") + word + (n % 3 ? " " : ".x ");
  }
  // The second round starts with the cache as the first one left it.
  for (int round = 0; round < 2; ++round)
    ASSERT_EQ(PrefixIndex::tokenize(text), reference.vocabulary(text));
}

// Every ASCII character but NUL, with letters and digits common enough to
// make tokens of all lengths and mixed case; `mixed` also puts in words of
// other scripts and stray bytes of broken UTF-8 right next to them.
std::string random_ascii(std::mt19937& rng, std::size_t length, bool mixed = false) {
  static const std::string kAlnum =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static const std::vector<std::string> kStray = {"\xC3", "\xA9", "\xF0\x9F", "\xE2\x80"};
  // Plain text draws kinds 0 to 3: one in four is any character, the rest are letters or digits.
  // Mixed text draws 0 to 5, which adds corpus words and stray bytes at one in six each.
  std::uniform_int_distribution<int> any(1, 127), kind(0, mixed ? 5 : 3);
  std::uniform_int_distribution<std::size_t> alnum(0, kAlnum.size() - 1),
      word(0, kWords.size() - 1), stray(0, kStray.size() - 1);
  std::string text;
  // length counts pieces and not bytes, since a word or a stray sequence may add several.
  for (std::size_t i = 0; i < length; ++i) switch (kind(rng)) {
      case 0:
        text += char(any(rng));
        break;
      case 4:
        text += kWords[word(rng)];
        break;
      case 5:
        text += kStray[stray(rng)];
        break;
      default:
        text += kAlnum[alnum(rng)];
    }
  return text;
}

TEST_F(PrefixIndexTest, AsciiAndMixedTextIsCutAndFoundAsFts5Does) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::size_t> length(0, 120);
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "mixed" : "ascii");
    for (int i = 0; i < 500; ++i) {
      const auto text = random_ascii(rng, length(rng), mixed);
      ASSERT_EQ(PrefixIndex::tokenize(text), reference.vocabulary(text)) << text;
    }
    // The mixed pass starts at 1000, so it adds to rows 1 to 200 instead of replacing them, and
    // its searches run over both kinds of text.
    const std::int64_t first = mixed ? 1000 : 1;
    for (std::int64_t rowid = first; rowid < first + 200; ++rowid)
      upsert_both(rowid, {random_ascii(rng, length(rng), mixed),
                          random_ascii(rng, 3 * length(rng), mixed), "", random_ascii(rng, 8)});
    for (const auto& query : {"a", "Z", "q7", "ab", "x y", "0", "9z", "AbC", "m n o", "caf", "東"})
      expect_same(query);
  }
}

TEST_F(PrefixIndexTest, SearchMatchesFts5OnAMixedCorpus) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> length(0, 30);
  std::uniform_int_distribution<int> shape(0, 9);
  for (std::int64_t i = 0; i < 400; ++i) {
    std::vector<std::string> columns(4);
    columns[0] = random_text(rng, length(rng) % 8);
    // About one row in ten gets 200 words, which spreads the row lengths that bm25 takes into
    // account.
    columns[1] = random_text(rng, shape(rng) == 0 ? 200 : length(rng));
    // The last two columns are mostly empty, as filled in about three and two rows of ten.
    if (shape(rng) < 3) columns[2] = random_text(rng, 3);
    if (shape(rng) < 2) columns[3] = random_text(rng, 2);
    // Spread rowids over the signed range, as hashed ids are.
    upsert_both(i * 0x9E3779B97F4A7C15LL, columns);
  }
  for (const auto& query : queries()) expect_same(query);
  // Offsets on both sides of the page size of 50, near the 400 rows and beyond them; past the last
  // hit both sides must return nothing.
  for (std::size_t offset : {0u, 1u, 7u, 49u, 50u, 399u, 1000u})
    for (std::size_t limit : {1u, 3u, 50u}) expect_same("c", limit, offset);
  // The largest size_t turns into -1 for the reference, which SQLite takes as no limit, so all
  // hits are compared.
  expect_same("e", std::size_t(-1), 0);
}

TEST_F(PrefixIndexTest, EqualScoresComeInRowidOrder) {
  // Equal texts give equal scores, and the rowids are added unsorted and partly negative, so only
  // the tie-break can produce the expected order.
  for (std::int64_t rowid : {5, -3, 9, 0, -100})
    upsert_both(rowid, {"same words here", "", "", ""});
  upsert_both(7, {"other", "", "", ""});
  expect_same("same");
  // In rowid order the hits are -100, -3, 0, 5, 9; skipping one and taking two must give -3 and 0.
  expect_same("wo", 2, 1);
  const auto hits = index.search("same", 10, 0);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits.front().rowid, -100);
  EXPECT_EQ(hits.back().rowid, 9);
}

TEST_F(PrefixIndexTest, EditsAndRemovalsKeepItInStep) {
  std::mt19937 rng(5);
  // 600 steps over 81 rowids bring many overwrites, removals of absent rows and rows that return
  // after removal.
  std::uniform_int_distribution<std::int64_t> rowid(-40, 40);
  std::uniform_int_distribution<int> action(0, 9);
  std::uniform_int_distribution<std::size_t> length(0, 25);
  for (int step = 0; step < 600; ++step) {
    const auto target = rowid(rng);
    if (action(rng) < 3)
      remove_both(target);
    else
      upsert_both(target, {random_text(rng, length(rng)), random_text(rng, length(rng)), "",
                           action(rng) == 0 ? "custom title" : ""});
    // Comparing every 100 steps shows whether leftovers of earlier edits still affect totals and
    // scores.
    if (step % 100 == 99)
      for (const auto& query : queries()) expect_same(query);
  }
  index.remove(12345);  // not indexed: no error
  index.remove_many({});
}

TEST_F(PrefixIndexTest, LongTextsAndLongTokens) {
  std::mt19937 rng(3);
  std::string huge = random_text(rng, 20000);
  // A token of 40000 bytes is stored cut, and the word after it must still be found.
  upsert_both(1, {std::string(40000, 'x') + " xylophone", "", "", ""});
  upsert_both(2, {huge, "short cafe", "", ""});
  upsert_both(3, {"x", "xx", "xxx", "cafe. cafe: cafe"});
  for (const auto& query : {"x", "xy", "xx", "xxxx", "cafe", "re ca", "c"}) expect_same(query);
  // The query is itself longer than a token may be, so it matches row 1 only if query and text are
  // cut alike.
  expect_same(std::string(40000, 'x'));
}

TEST_F(PrefixIndexTest, FillKeepsWritesMadeWhileItRan) {
  std::mt19937 rng(9);
  upsert_both(100, {"written before the fill began", "", "", ""});
  // From here to end_fill, direct writes outrank the copies in the batches, and rows indexed
  // earlier, such as 100, must stay.
  index.begin_fill();
  // What the fill read of the table, in two batches built apart.
  std::vector<PrefixIndex::Batch> batches(2);
  // Keeps the fill's rows so that the reference can be given the same ones afterwards.
  std::map<std::int64_t, std::vector<std::string>> read;
  for (std::int64_t i = 0; i < 60; ++i) {
    std::vector<std::string> columns = {random_text(rng, 12), random_text(rng, 4), "", ""};
    read[i] = columns;
    batches[std::size_t(i % 2)].add(i, "doc-" + std::to_string(i), columns);
  }
  // Written while the fill runs: newer than the fill's copies.
  upsert_both(3, {"captured during the fill", "", "", ""});
  // Row 4 is also in a batch: the fill must not bring it back.
  remove_both(4);
  upsert_both(200, {"new during the fill", "", "", ""});
  index.end_fill(std::move(batches));
  // Row 3 has newer text and row 4 is gone, so the reference must not receive the fill's copies of
  // them.
  for (const auto& [rowid, columns] : read)
    if (rowid != 3 && rowid != 4) reference.upsert(rowid, "doc-" + std::to_string(rowid), columns);
  // 60 rows from the fill, less the removed row 4, plus rows 100 and 200, make 61; row 3 counts
  // once.
  EXPECT_EQ(index.size(), 61u);
  for (const auto& query : queries()) expect_same(query);
  for (const auto& query : {"captured", "fill", "before", "new"}) expect_same(query);
  // After the fill, writes reach the index as before.
  upsert_both(3, {"edited later", "", "", ""});
  // Row 3 was overwritten, so its former text must no longer match.
  expect_same("captured");
  expect_same("edited");
}

TEST_F(PrefixIndexTest, SearchesShareTheIndexWithWritersAndAFill) {
  std::mt19937 rng(21);
  std::vector<std::vector<std::string>> texts;
  for (int i = 0; i < 200; ++i)
    texts.push_back({random_text(rng, 10), random_text(rng, 20), "", ""});
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // The reader's number is captured by value, as r changes while the threads start. It also makes
  // each reader begin at a different query.
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      PrefixIndex::SearchOptions options;
      options.snippet = &style;
      // Called from several threads at once, which is harmless here because the function keeps no
      // state.
      options.accept = [](std::int64_t rowid, std::string_view) { return rowid % 3 != 0; };
      const auto all = queries();
      for (std::size_t i = 0; !done.load(); ++i)
        for (const auto& hit : index.search(all[(i + std::size_t(r)) % all.size()], 20, 0, options))
          ASSERT_EQ(hit.id, "doc-" + std::to_string(hit.rowid));
    });
  // The main thread alone writes to the index and uses the reference; the readers touch just the
  // index. They run through the fill, the edits and its end.
  index.begin_fill();
  std::vector<PrefixIndex::Batch> batches(2);
  for (int i = 0; i < 200; ++i)
    batches[std::size_t(i % 2)].add(i, "doc-" + std::to_string(i), texts[std::size_t(i)]);
  // The 300 steps visit each of the rows 0 to 49 six times, so all their copies in the batches are
  // out of date when the fill ends.
  for (int i = 0; i < 300; ++i) {
    if (i % 4 == 0)
      remove_both(i % 50);
    else
      upsert_both(i % 50, {random_text(rng, 8), "", "", ""});
  }
  index.end_fill(std::move(batches));
  // Set before joining, since the readers loop until they see it.
  done = true;
  for (auto& reader : readers) reader.join();
  // Rows 50 to 199 were not written during the fill, so the index has them from the batches and
  // the reference gets them now.
  for (int i = 50; i < 200; ++i)
    reference.upsert(i, "doc-" + std::to_string(i), texts[std::size_t(i)]);
  for (const auto& query : queries()) expect_same(query);
}

TEST_F(PrefixIndexTest, AcceptFiltersHitsBeforeOffsetAndLimit) {
  for (std::int64_t rowid = 0; rowid < 20; ++rowid)
    upsert_both(rowid, {"word " + std::string(std::size_t(rowid % 5 + 1), 'w'), "", "", ""});
  PrefixIndex::SearchOptions options;
  options.accept = [](std::int64_t rowid, std::string_view id) {
    EXPECT_EQ(id, "doc-" + std::to_string(rowid));
    return rowid % 2 == 0;
  };
  // The unfiltered list gives the expected order. "wo" matches one word in every row and all rows
  // have two words, so scores tie and rowids ascend.
  const auto all = index.search("wo", 100, 0);
  std::vector<std::int64_t> even;
  for (const auto& hit : all)
    if (hit.rowid % 2 == 0) even.push_back(hit.rowid);
  // The even rows are 0, 2, 4, 6, 8 and so on; skipping two and taking three gives 4, 6, 8.
  // Filtering after offset and limit would look at rows 2, 3, 4 and return only two hits.
  const auto filtered = index.search("wo", 3, 2, options);
  ASSERT_EQ(filtered.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(filtered[i].rowid, even[i + 2]);
}

}  // namespace
}  // namespace kelvo::storage
