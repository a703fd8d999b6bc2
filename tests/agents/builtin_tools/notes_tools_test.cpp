/*
 * Runs the five notes tools against a real data store in a temporary directory, with an encryption
 * key and an in-memory search index shared between them. Notes are created and read through the
 * tools, while the sqlite helper goes behind them to the database file, to see what is really
 * stored or to plant values the tools would not write. The index starts out not ready, and
 * searches find nothing until a test calls mark_ready.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <future>
#include <thread>

#include "kelvo/host/ipc_message.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes_fts.h"
#include "notes_tools.h"
#include "run_tool.h"
#include "temp_directory.h"

namespace kelvo::builtin_tools {
namespace {

using testing::failure_of;
using testing::inline_blocking;
using testing::run_tool;

// Runs one statement with the sqlite3 command line program and returns its output without trailing
// newlines. The statement sits inside double quotes in a shell command, so it must not contain
// double quotes, dollar signs or backticks; single quotes are fine.
std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
  std::string out;
  if (FILE* pipe = popen(("sqlite3 '" + db.string() + "' \"" + sql + "\"").c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs each task on a thread of its own: appends that really overlap.
struct ThreadPerTask final : host::TaskExecutor {
  void post(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
};

class NotesToolsTest : public ::testing::Test {
 protected:
  // The store is opened first, since the tools are built over it, and a failed assertion here
  // keeps the test body from running.
  void SetUp() override {
    auto opened = storage::DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    // A fixed key held in memory, so no system key store is involved and a second set of tools
    // built with keys_ can decrypt the same notes.
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    keys_ = std::make_shared<platform::KeystoreState>(platform::DataKey(key), false);
    fts_ = *storage::notes::NotesFts::new_in_memory();
    tools_ = make_notes_tools(*store_, keys_, fts_, inline_blocking());
    ASSERT_EQ(tools_.size(), 5u);
  }
  // Gives the reply's JSON on success and the failure as text otherwise, so one string comparison
  // covers both.
  std::string call(std::size_t tool, const kelvo::Json& arguments) {
    const auto outcome = run_tool(*tools_[tool], arguments);
    return outcome ? outcome->dump() : failure_of(outcome);
  }
  // Parses the reply as JSON, so a failed create throws here, because a failure's text is not
  // JSON.
  kelvo::Json create(const std::string& title, const std::string& body) {
    return kelvo::Json::parse(call(kCreate, {{"title", title}, {"body", body}}));
  }
  kelvo::Json create_with(const kelvo::Json& arguments) {
    return kelvo::Json::parse(call(kCreate, arguments));
  }
  std::filesystem::path db() const { return dir_ / "kelvo_data.db"; }

  // Positions in the vector that make_notes_tools returns. They must follow its order, or call
  // would drive a different tool than the test names.
  static constexpr std::size_t kSearch = 0, kList = 1, kGet = 2, kCreate = 3, kAppend = 4;
  testing::TempDir dir_;
  // Optional because opening the store can fail; it is filled in SetUp once that has succeeded.
  std::optional<storage::DataStore> store_;
  std::shared_ptr<platform::KeystoreState> keys_;
  std::shared_ptr<storage::notes::NotesFts> fts_;
  std::vector<std::shared_ptr<BuiltinTool>> tools_;
};

TEST_F(NotesToolsTest, SnippetsAndLimitsFollowTheirRules) {
  const std::string e160(160, 'e');
  struct Snippet {
    std::string body;
    std::string snippet;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
  // The limit counts characters, not bytes. Exactly 160 pass uncut, and the 161st is replaced by
  // an ellipsis. In the last case two of the 200 x's become one two-byte letter, so the snippet
  // keeps that letter and 159 x's: 160 characters in 161 bytes. Outer whitespace is trimmed.
  const std::vector<Snippet> snippets{
      {"  word \n", "word"},
      {"", ""},
      {e160, e160},
      {e160 + "f", e160 + "…"},
      {std::string(200, 'x').replace(0, 2, "é"), "é" + std::string(159, 'x') + "…"},
  };
#pragma GCC diagnostic pop
  for (const auto& [body, snippet] : snippets) EXPECT_EQ(snippet_of(body, 160), snippet) << body;

  struct Limit {
    kelvo::Json arguments;
    std::string outcome;
  };
  // A missing limit and a null one both give the default, 7. The largest int64 is accepted and one
  // more is refused. 5.0 is refused although it is whole, since it is stored as a float. Text and
  // booleans are not numbers at all and get a different message.
  const std::vector<Limit> limits{
      {kelvo::Json::object(), "7"},
      {{{"limit", nullptr}}, "7"},
      {{{"limit", 0}}, "0"},
      {{{"limit", 9223372036854775807ULL}}, "9223372036854775807"},
      {{{"limit", 9223372036854775808ULL}}, "Validation error: 'limit' must be an integer"},
      {{{"limit", 5.0}}, "Validation error: 'limit' must be an integer"},
      {{{"limit", -1}}, "Validation error: 'limit' must be non-negative"},
      {{{"limit", "5"}}, "Validation error: 'limit' must be a number"},
      {{{"limit", true}}, "Validation error: 'limit' must be a number"},
  };
  for (const auto& [arguments, outcome] : limits) {
    const auto limit = optional_limit(arguments, 7);
    EXPECT_EQ(limit ? std::to_string(*limit) : limit.error().message(), outcome)
        << arguments.dump();
  }
}

TEST_F(NotesToolsTest, ACreatedNoteIsListedGotAndFoundOnceTheIndexIsReady) {
  const auto created = create("  Trip plan ", "Pack the tent\nand maps");
  ASSERT_TRUE(created.contains("id")) << created.dump();
  const std::string id = created["id"];
  // 36 characters is the length of a UUID written with its four hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created["title"], "  Trip plan ");
  // A body that is not a string is treated as empty, and the note is still created; a missing
  // title is refused, as a case below shows.
  const std::string empty = create_with({{"title", "Empty"}, {"body", 5}})["id"];
  EXPECT_EQ(kelvo::Json::parse(call(kGet, {{"idOrTitle", empty}}))["body"], "");
  // The row is stored encrypted.
  EXPECT_EQ(
      sqlite(db(), "SELECT count(*) FROM notes WHERE title LIKE '%Trip%' OR body LIKE '%tent%'"),
      "0");

  // Until the index is ready, a search succeeds with a notice and no results, so the caller can
  // tell this from finding nothing. The note was created before that point and must still be found
  // afterwards.
  EXPECT_EQ(
      call(kSearch, {{"query", "tent"}}),
      R"({"notice":"The notes search index is still starting up — try again in a moment.","results":[]})");
  fts_->mark_ready();
  EXPECT_EQ(call(kSearch, {{"query", "tent"}}),
            R"({"results":[{"id":")" + id +
                R"(","snippet":"Pack the tent\nand maps","title":"  Trip plan "}]})");
  EXPECT_EQ(call(kSearch, {{"query", "tent"}, {"limit", 0}}), R"({"results":[]})");

  // Titles match without regard to case or outer spaces, on both sides: the stored title has
  // spaces of its own. The reply of a get or a list still gives the title as it was typed.
  const auto got = kelvo::Json::parse(call(kGet, {{"idOrTitle", "TRIP PLAN  "}}));
  EXPECT_EQ(got["id"], id);
  EXPECT_EQ(got["body"], "Pack the tent\nand maps");
  EXPECT_EQ(got["pinned"], false);
  EXPECT_TRUE(got["updatedAt"].is_number());
  // An id has to match exactly; one leading space is enough to miss it.
  EXPECT_EQ(call(kGet, {{"idOrTitle", " " + id}}),
            "not_found: Not found: no note matching ' " + id + "'");

  const std::string invalid = "validation_failure: Validation error: missing or invalid '";
  struct Refused {
    std::size_t tool;
    kelvo::Json arguments;
    std::string message;
  };
  // Where two arguments are bad, these cases fix which one is reported: a blank query before a
  // negative limit, and an empty idOrTitle before an empty text.
  const std::vector<Refused> refused{
      {kSearch, {{"query", "   "}, {"limit", -1}}, invalid + "query' argument"},
      {kSearch, {{"query", 3}}, invalid + "query' argument"},
      {kSearch,
       {{"query", "x"}, {"limit", 5.0}},
       "validation_failure: Validation error: 'limit' must be an integer"},
      {kGet, kelvo::Json::array(), invalid + "idOrTitle' argument"},
      {kCreate, {{"body", "b"}}, invalid + "title' argument"},
      {kAppend, {{"idOrTitle", ""}, {"text", ""}}, invalid + "idOrTitle' argument"},
      {kAppend, {{"idOrTitle", id}, {"text", ""}}, invalid + "text' argument"},
      {kAppend,
       {{"idOrTitle", "nothing like it"}, {"text", "x"}},
       "not_found: Not found: no note matching 'nothing like it'"},
  };
  for (const auto& [tool, arguments, message] : refused)
    EXPECT_EQ(call(tool, arguments), message) << arguments.dump();
}

TEST_F(NotesToolsTest, TheListPutsPinnedFirstThenTheNewest) {
  std::vector<std::string> ids;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 5; ++i) ids.push_back(create("n" + std::to_string(i), "body")["id"]);
#pragma GCC diagnostic pop
  // Notes created in quick succession could share a timestamp, so the times are set by insertion
  // order: n0 is the oldest and n4 the newest. Then n1 is pinned, an old note that only its pin
  // can bring to the front.
  sqlite(db(),
         "UPDATE notes SET updated_at = 1000 * rowid; UPDATE notes SET pinned = 1 WHERE id = '" +
             ids[1] + "'");
  // The limit applies after sorting, and the pinned note counts towards it: three results are n1,
  // n4 and n3.
  const auto listed = kelvo::Json::parse(call(kList, {{"limit", 3}}));
  ASSERT_EQ(listed["results"].size(), 3u);
  EXPECT_EQ(listed["results"][0].dump(),
            R"({"id":")" + ids[1] + R"(","pinned":true,"snippet":"body","title":"n1"})");
  EXPECT_EQ(listed["results"][1]["id"], ids[4]);
  EXPECT_EQ(listed["results"][2]["id"], ids[3]);
  EXPECT_EQ(call(kList, {{"limit", 0}}), R"({"results":[]})");
}

TEST_F(NotesToolsTest, AppendsAddOneLineAndNeverLoseText) {
  struct Case {
    std::string body;
    std::string after;
  };
  // A body of nothing but whitespace is replaced by the text. Otherwise one newline is put between
  // them, even if the body already ends in one, so "x\n" becomes "x\n\nmore".
  const std::vector<Case> cases{
      {"", "more"}, {" \n\t", "more"}, {"x", "x\nmore"}, {"x\n", "x\n\nmore"}};
  for (const auto& [body, after] : cases) {
    // All four notes have the title Log, so they are addressed by id.
    const auto created = create("Log", body);
    const std::string id = created["id"];
    EXPECT_EQ(call(kAppend, {{"idOrTitle", id}, {"text", "more"}}),
              R"({"id":")" + id + R"(","title":"Log"})");
    EXPECT_EQ(kelvo::Json::parse(call(kGet, {{"idOrTitle", id}}))["body"], after) << body;
  }

  // Fifty appends now hit one note at once. An append reads the body, adds to it and writes it
  // back; if two of them overlapped between reading and writing, one line would be lost.
  const std::string id = create("Daily", "start")["id"];
  ThreadPerTask threads;
  // A second set of tools over the same store, keys and index, differing only in the executor, so
  // that the appends do not run one after another.
  const auto append = make_notes_tools(*store_, keys_, fts_, threads)[kAppend];
  std::vector<std::future<agent_tools::ToolOutcome>> calls;
  // std::launch::async is needed: a deferred call would only run inside get, one at a time, and
  // nothing would overlap.
  for (int i = 0; i < 50; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] {
      return run_tool(*append, {{"idOrTitle", id}, {"text", "line " + std::to_string(i)}});
    }));
  // Waits for each append and checks that it succeeded, so the body is read only after the last
  // one is done.
  for (auto& pending : calls) EXPECT_TRUE(pending.get());
  const std::string body =
      kelvo::Json::parse(call(kGet, {{"idOrTitle", id}}))["body"].get<std::string>() + "\n";
  for (int i = 0; i < 50; ++i)
    EXPECT_NE(body.find("\nline " + std::to_string(i) + "\n"), std::string::npos) << i;
}

TEST_F(NotesToolsTest, AnAppendToABodyThatDoesNotDecryptFailsAndKeepsIt) {
  const std::string id = create("Secret", "kept")["id"];
  // Puts a value that does not decrypt in place of the stored body, behind the tools' back.
  sqlite(db(), "UPDATE notes SET body = 'enc:v1:bm90IGEgdmFsaWQgY2lwaGVydGV4dA==' WHERE id = '" +
                   id + "'");
  const auto planted = sqlite(db(), "SELECT body FROM notes WHERE id = '" + id + "'");
  const auto outcome = run_tool(*tools_[kAppend], {{"idOrTitle", id}, {"text", "more"}});
  ASSERT_FALSE(outcome);
  // The failure has to be reported as one of encryption, and not as a missing note.
  EXPECT_EQ(outcome.error().kind(), "encryption_failure") << outcome.error().message();
  // Treating the unreadable body as empty would overwrite it with the new text, so the stored
  // value must be the same as before the call.
  EXPECT_EQ(sqlite(db(), "SELECT body FROM notes WHERE id = '" + id + "'"), planted);
}

}  // namespace
}  // namespace kelvo::builtin_tools
