// The notes store on a real database file and the in-memory notes index.

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/crypto/cipher.h"
#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"
#include "sqlite_shell.h"
#include "store_fixture.h"

namespace kelvo::storage::notes {
namespace {

// Tests the storage functions for notes on a real database file, together with a search index held
// in memory. put writes through the store to both, while store_raw inserts column values as they
// are, which lets a test plant plain, foreign or damaged text. ids and search_ids reduce results
// to their ids so that order can be compared. The index starts out not ready and search returns no
// items until mark_ready, so a test has to call that before it expects hits.
class NotesStoreTest : public testing::StoreFixture {
 protected:
  NotesStoreTest() {
    auto made = NotesFts::new_in_memory();
    EXPECT_TRUE(made);
    fts = *made;
  }

  // Every note gets the creation time 1, so only the pin, the update time and the order of writing
  // can decide its place in a list.
  void put(const std::string& id, const std::string& title, const std::string& body,
           double updated = 1, bool pinned = false) {
    auto written = upsert_with_fts(conn(), {id, title, body, 1, updated, pinned}, key, *fts);
    ASSERT_TRUE(written) << written.error().message();
  }

  std::vector<std::string> ids(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const auto& note : notes) out.push_back(note.id);
    return out;
  }

  std::vector<std::string> search_ids(const std::string& query, std::uint32_t limit = 50) {
    auto found = search(conn(), *fts, query, limit, key);
    EXPECT_TRUE(found) << query;
    // An index that is not ready also gives an empty list here, so a test that expects no hits
    // must mark it ready first.
    return found ? ids(found->items) : std::vector<std::string>{};
  }

  // Bypasses encryption and the index: the row is stored as given and a search does not find it.
  // An existing id is replaced.
  void store_raw(const std::string& id, const std::string& title, const std::string& body) {
    auto statement = conn().prepare(
        "INSERT OR REPLACE INTO notes (id, title, body, created_at, updated_at, pinned) VALUES "
        "(?1, ?2, ?3, 1, 1, 0)");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind(1, std::string_view(id)));
    ASSERT_TRUE(statement->bind(2, std::string_view(title)));
    ASSERT_TRUE(statement->bind(3, std::string_view(body)));
    ASSERT_TRUE(statement->step());
  }

  std::shared_ptr<NotesFts> fts;
};

TEST_F(NotesStoreTest, TitleAndBodyAreEncryptedAtRestAndPlainInTheIndex) {
  put("n1", "quixotic plans", "zebracorn marmalade");
  const auto dump = testing::sqlite3_cli(data->path(), "SELECT title || '|' || body FROM notes;");
  EXPECT_EQ(dump.find("quixotic"), std::string::npos);
  EXPECT_EQ(dump.find("zebracorn"), std::string::npos);
  EXPECT_EQ(dump.rfind("enc:v1:", 0), 0u);
  // A recent write may still be only in the write-ahead log, so that file is searched for the
  // plain text too.
  for (const auto& file : {data->path(), std::filesystem::path(data->path().string() + "-wal")}) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("zebracorn"), std::string::npos) << file;
  }
  fts->mark_ready();
  // The index holds the decrypted words, so a prefix finds what the database file does not show.
  EXPECT_EQ(search_ids("zebra"), std::vector<std::string>{"n1"});
  auto note = get_by_id(conn(), "n1", key);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->title, "quixotic plans");
  EXPECT_EQ((*note)->body, "zebracorn marmalade");
}

TEST_F(NotesStoreTest, StoredFormsReadByTheirRules) {
  // Well-formed ciphertext under another key: it has the right prefix but cannot be opened with
  // the fixture's key.
  auto foreign = crypto::cipher::encrypt("lost", other_key);
  ASSERT_TRUE(foreign);
  // Text without the "enc:v1:" prefix is taken as plain and returned unchanged.
  store_raw("legacy", "plain title", "plain body");
  store_raw("damaged", *foreign, "enc:v1:not base64!");
  auto legacy = get_by_id(conn(), "legacy", key);
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ((*legacy)->title, "plain title");
  EXPECT_EQ((*legacy)->body, "plain body");
  auto damaged = get_by_id(conn(), "damaged", key);
  ASSERT_TRUE(damaged && *damaged);
  // A field that cannot be decrypted reads as empty instead of failing the whole note.
  EXPECT_EQ((*damaged)->title, "");
  EXPECT_EQ((*damaged)->body, "");
  // A row of the wrong types is left out of the list, and is an error alone.
  ASSERT_TRUE(conn().execute_batch(
      "INSERT INTO notes (id, title, body, created_at, updated_at, pinned) VALUES ('odd', 't', "
      "'b', 'yesterday', 1, 0);"));
  auto all = get_all(conn(), key);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  auto odd = get_by_id(conn(), "odd", key);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text().rfind("Failed to get note: ", 0), 0u);
}

// Replacing a field that does not decrypt would destroy the only copy.
TEST_F(NotesStoreTest, UndecryptableFieldsAreNeverOverwritten) {
  auto foreign = crypto::cipher::encrypt("keep me", other_key);
  ASSERT_TRUE(foreign);
  auto sealed_body = crypto::cipher::encrypt("fine body", key);
  ASSERT_TRUE(sealed_body);
  // Only the title is unreadable, which separates writes that touch it from writes that do not.
  store_raw("n", *foreign, *sealed_body);

  struct Case {
    const char* what;
    std::function<Result<void>()> write;
    bool refused;
  };
  // The cases run in order on one row. The upsert passes the empty title that a read would have
  // shown, and is refused all the same. The body and pin updates leave the title alone and go
  // through.
  const std::vector<Case> cases = {
      {"upsert",
       [&] {
         return upsert(conn(), {"n", "", "fine body", 1, 2, false}, key);
       },
       true},
      {"title update",
       [&] {
         return update(conn(), "n", {"new", {}, {}, 3}, key);
       },
       true},
      {"agent append to body",
       [&] {
         return update(conn(), "n", {{}, "more", {}, 4}, key);
       },
       false},
      {"pin only",
       [&] {
         return update(conn(), "n", {{}, {}, true, 5}, key);
       },
       false},
  };
  for (const auto& c : cases) {
    auto written = c.write();
    EXPECT_EQ(!written, c.refused) << c.what;
    if (!written) {
      EXPECT_EQ(written.error().variant(), StorageError::Variant::Encryption) << c.what;
      EXPECT_NE(written.error().text().find("note n"), std::string::npos) << c.what;
    }
    const auto stored = testing::sqlite3_cli(data->path(), "SELECT title FROM notes;");
    // The ciphertext must be identical after accepted writes as well, so an update of other fields
    // may not rewrite the title. The added line break is the shell's.
    EXPECT_EQ(stored, *foreign + "\n") << c.what;
  }
  // Removal needs no decryption, so even an unreadable note can be deleted.
  ASSERT_TRUE(remove(conn(), "n"));
  auto gone = get_by_id(conn(), "n", key);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(NotesStoreTest, InvalidUtf8IsRefusedBeforeEncryption) {
  // The byte C3 opens a two-byte UTF-8 sequence, and the string ends before the second byte.
  const std::string bad = "caf\xC3";
  EXPECT_EQ(upsert(conn(), {"a", bad, "", 1, 1, false}, key).error().variant(),
            StorageError::Variant::Validation);
  EXPECT_EQ(upsert(conn(), {"a", "", bad, 1, 1, false}, key).error().variant(),
            StorageError::Variant::Validation);
  put("b", "ok", "ok");
  EXPECT_EQ(update(conn(), "b", {{}, bad, {}, 2}, key).error().variant(),
            StorageError::Variant::Validation);
  auto all = get_all(conn(), key);
  ASSERT_TRUE(all);
  // The refused upserts left no row "a", and the refused update left "b" in place.
  EXPECT_EQ(ids(*all), std::vector<std::string>{"b"});
}

TEST_F(NotesStoreTest, ListOrderAndLookupByTitle) {
  put("old-pinned", "Shopping list", "", 10, true);
  put("new", "shopping list", "", 300);
  put("newer", "SHOPPING LIST", "", 200);
  put("greek", "ΟΔΟΣ", "", 50);
  auto all = get_all(conn(), key);
  ASSERT_TRUE(all);
  // The pinned note comes first despite its time of 10; the others follow by update time, 300,
  // 200, 50.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"old-pinned", "new", "newer", "greek"}));

  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  // Three titles are equal apart from case, so the lookup takes the first in list order. The text
  // " new" is no id as it stands, and trimmed it equals no title, so nothing is found.
  const std::vector<Case> cases = {
      {"  Shopping LIST \t", "old-pinned"},  // pinned wins over newer
      {"new", "new"},                        // the id first
      {" new", std::nullopt},                // an id is never trimmed
      {"οδος", "greek"},                     // full Unicode lower-casing, final sigma included
      {"nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = get_by_id_or_title(conn(), c.text, key);
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(*found ? std::optional((*found)->id) : std::nullopt, c.found) << c.text;
  }
}

// The recent notes are get_all's first ones, however the rows are: pinned,
// tied (a whole-number time among them, and a note rewritten since), pins
// other than 1, and rows of the wrong types.
TEST_F(NotesStoreTest, RecentNotesAreTheListsFirst) {
  put("tie-a", "a", "", 5);
  put("pinned-old", "p", "", 1, true);
  put("tie-b", "b", "", 5);
  put("newest", "n", "", 900);
  put("tie-c", "c", "", 5);
  // Of these eight rows, four are left out of the list: a text as time, a text as pin, a pin of
  // 4294967296, which needs more than 32 bits, and a blob as creation time. With the five notes
  // above, nine remain.
  ASSERT_TRUE(conn().execute_batch(
      "INSERT INTO notes (id, title, body, created_at, updated_at, pinned) VALUES "
      "('whole', 't', 'b', 1, 7, 0), ('pinned-twice', 't', 'b', 1, 2, 2), "
      "('pinned-negative', 't', 'b', 1, 1.5, -1), ('tie-whole', 't', 'b', 1, 5, 0), "
      "('odd-time', 't', 'b', 1, 'soon', 0), ('odd-pin', 't', 'b', 1, 3, 'yes'), "
      "('huge-pin', 't', 'b', 1, 3, 4294967296), ('odd-created', 't', 'b', x'00', 3, 0);"));
  put("tie-b", "b again", "", 5);  // replaced whole: now the last of its tie
  auto all = get_all(conn(), key);
  ASSERT_TRUE(all);
  // Any pin other than 0 counts the same, so the pinned notes follow their times 2, 1.5 and 1. The
  // four notes at time 5 keep row order, whole number or not, with the rewritten tie-b last.
  EXPECT_EQ(ids(*all),
            (std::vector<std::string>{"pinned-twice", "pinned-negative", "pinned-old", "newest",
                                      "whole", "tie-a", "tie-c", "tie-whole", "tie-b"}));
  // The limits cover none, part of the pinned group, exactly that group, cuts inside the four-way
  // tie at 7 and 8, the full nine, and more than there are.
  for (std::size_t limit : {0u, 1u, 3u, 5u, 7u, 8u, 9u, 100u}) {
    auto recent = get_recent(conn(), key, limit);
    ASSERT_TRUE(recent) << limit;
    const auto expected = std::vector<Note>(
        all->begin(), all->begin() + static_cast<std::ptrdiff_t>(std::min(limit, all->size())));
    EXPECT_EQ(ids(*recent), ids(expected)) << limit;
    if (!recent->empty()) {
      EXPECT_EQ(recent->front().title, all->front().title);  // decrypted
    }
  }
}

TEST_F(NotesStoreTest, UpdateTogglePinAndRemove) {
  put("n", "title", "body", 5);
  // The fields are title, body, pin and time; an empty one keeps the stored value, so only the
  // time changes here.
  ASSERT_TRUE(update_with_fts(conn(), "n", {{}, {}, {}, 99}, key, *fts));
  auto note = get_by_id(conn(), "n", key);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->updated_at, 99);
  EXPECT_EQ((*note)->title, "title");

  ASSERT_TRUE(update_with_fts(conn(), "n", {{}, "fresh words", {}, 100}, key, *fts));
  // Updating an unknown id is not an error.
  ASSERT_TRUE(update_with_fts(conn(), "missing", {"x", {}, {}, 1}, key, *fts));
  fts->mark_ready();
  EXPECT_EQ(search_ids("fresh"), std::vector<std::string>{"n"});
  // The old body's word is gone, so an update replaces the index entry instead of adding to it.
  EXPECT_TRUE(search_ids("body").empty());

  auto pinned = toggle_pin(conn(), "n");
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(*pinned);
  // A toggle returns the new state, so the second call gives false.
  EXPECT_FALSE(*toggle_pin(conn(), "n"));
  auto missing = toggle_pin(conn(), "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text().rfind("Failed to read pinned: ", 0), 0u);

  ASSERT_TRUE(remove_with_fts(conn(), "n", *fts));
  // The second removal finds no row and still succeeds.
  ASSERT_TRUE(remove_with_fts(conn(), "n", *fts));
  EXPECT_TRUE(search_ids("fresh").empty());
}

TEST_F(NotesStoreTest, SearchAnswersIndexingUntilReady) {
  put("n", "garden plans", "");
  auto before = search(conn(), *fts, "garden", 10, key);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->ready);
  EXPECT_TRUE(before->items.empty());
  fts->mark_ready();
  auto after = search(conn(), *fts, "garden", 0, key);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->ready);
  // With the limit at 0, readiness is reported even though no items are returned.
  EXPECT_TRUE(after->items.empty());  // limit 0
}

TEST_F(NotesStoreTest, QueriesAreTokenisedIntoQuotedPrefixTerms) {
  put("garden", "garden plans", "tomatoes and beans");
  put("mail", "e-mail drafts", "release v1.2 notes");
  put("cafe", "café menu", "");
  put("and", "sand AND stone", "");
  fts->mark_ready();
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // Punctuation separates words, accents and case are ignored, and every term has to match as a
  // prefix. AND and NOT are ordinary words: "bean" matches only the garden note and "not" only
  // "notes" in the mail note, so "bean NOT" finds nothing. A query without words gives an empty
  // result, not an error.
  const std::vector<Case> cases = {
      {"(Garden): plan#", {"garden"}},
      {"cafe", {"cafe"}},
      {"CAFÉ", {"cafe"}},
      {"e-mail", {"mail"}},
      {"v1.2", {"mail"}},
      {"AND stone", {"and"}},
      {"\"'()*:#  ", {}},
      {"", {}},
      {"bean NOT", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_ids(c.query), c.found) << c.query;
}

TEST_F(NotesStoreTest, EqualScoresComeByRowid) {
  // Identical text gives identical scores, which leaves the row id to decide.
  for (const char* id : {"a", "b", "c", "d", "e"}) put(id, "same words", "same words");
  fts->mark_ready();
  const auto found = search_ids("same");
  ASSERT_EQ(found.size(), 5u);
  auto sorted = found;
  // The row id is derived from the note's id, so the expected order comes from rowid_for and not
  // from the order of insertion.
  std::sort(sorted.begin(), sorted.end(), [](const std::string& l, const std::string& r) {
    return clipboard::rowid_for(l) < clipboard::rowid_for(r);
  });
  EXPECT_EQ(found, sorted);
}

TEST_F(NotesStoreTest, WikilinksAndBacklinks) {
  // Names are trimmed, repeats are kept and an alias stays part of the name. A line break or a
  // single bracket inside spoils a link, a third opening bracket is skipped, and blank or unclosed
  // links are dropped.
  EXPECT_EQ(extract_wikilinks("[[ Alpha ]] [[Beta|b]] [[Alpha]] [[bro\nken]] [[x]y]] [[[Name]] "
                              "[[]] [[  ]] [[open"),
            (std::vector<std::string>{"Alpha", "Beta|b", "Alpha", "Name"}));

  // The title ends in a space and the note links to itself; links must still match the trimmed
  // title, and the note may not list itself.
  put("alpha", "Alpha ", "links to [[alpha]] itself");
  put("one", "one", "see [[ALPHA]]");
  put("two", "two", "see [[Alpha|alias]] and [[Alpha#part]]");
  put("three", "three", "by id [[alpha]]", 5);
  put("blank", "  ", "");
  put("four", "[[Alpha]] in the title only", "");
  auto linking = backlinks(conn(), "alpha", key);
  ASSERT_TRUE(linking);
  // "three" was updated at 5 and "one" at 1, so it comes first. "two" is missing because the text
  // with its alias or part is compared whole, and "four" because links in a title do not count.
  EXPECT_EQ(ids(*linking), (std::vector<std::string>{"three", "one"}));
  auto none = backlinks(conn(), "blank", key);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto missing = backlinks(conn(), "nobody", key);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST_F(NotesStoreTest, FillIndexesEveryNoteAndKeepsNewerWrites) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 600; ++i) put("n" + std::to_string(i), "fill " + std::to_string(i), "");
#pragma GCC diagnostic pop
  // This index is empty, unlike the fixture's, which put has been filling. The 600 hits can only
  // come from the rebuild.
  auto fresh = NotesFts::new_in_memory();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(rebuild_from_disk(conn(), **fresh, key));
  (*fresh)->mark_ready();
  // The limit is above 600, so it cannot hide a missing or extra note.
  auto found = search(conn(), **fresh, "fill", 1000, key);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->items.size(), 600u);
}

TEST_F(NotesStoreTest, SearchResultJson) {
  // A default result means not ready; the exact text also fixes the key names and their order.
  EXPECT_EQ(kelvo::Json(NoteSearchResult{}).dump(), R"({"items":[],"indexState":"indexing"})");
}

// The store has no size limit of its own: SQLite's (a billion bytes of
// Base64 ciphertext) and the IPC line limit (16 MiB per request) apply.
TEST_F(NotesStoreTest, NotesOfTensOfMegabytes) {
  std::string body;
  body.reserve(40u << 20);
  while (body.size() < (40u << 20)) body += "lorem ipsum dolor sit amet ";
  // The searched word stands at the very end, after more than 41943040 bytes, so it is found only
  // if the whole body was indexed.
  body += "needlework";
  put("big", "huge", body);
  fts->mark_ready();
  EXPECT_EQ(search_ids("needle"), std::vector<std::string>{"big"});
  auto note = get_by_id(conn(), "big", key);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->body.size(), body.size());
}

TEST_F(NotesStoreTest, UnusualIds) {
  const std::string long_id(10 * 1024, 'x');
  // Marked ready before the writes, so this also shows that notes written later become searchable.
  fts->mark_ready();
  // An id of 10240 characters and ids with characters that are special in paths and URLs must come
  // back unchanged.
  for (const std::string& id : {long_id, std::string("a/b&c#d"), std::string("?id=x&y")}) {
    put(id, "odd id", "text");
    auto note = get_by_id(conn(), id, key);
    ASSERT_TRUE(note && *note);
    EXPECT_EQ((*note)->id, id);
  }
  EXPECT_EQ(search_ids("odd").size(), 3u);
}

}  // namespace
}  // namespace kelvo::storage::notes
