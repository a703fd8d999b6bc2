// The agents store's rows on a real database file, with the sqlite3 shell
// planting old-form rows and reading back what the store wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"
#include "store_fixture.h"

namespace kelvo::agents::testing {
namespace {

using rows::MessageRole;

// Six threads of two agents, told apart by their update times: t1 (10) is the oldest unpinned one
// and t5 (50) the newest, while p1 (5) is older than all of them but pinned.
class ThreadPruneTest : public AgentsStoreFixture {
 protected:
  void SetUp() override {
    AgentsStoreFixture::SetUp();
    seed();
  }

  // The same threads, messages and runs each time.
  void seed() {
    // SQLite sets foreign_keys per connection, so the shell has to turn it on itself. With it on,
    // deleting the agents also clears their threads and messages, which lets the same ids be
    // inserted again; the runs have to be deleted by their own statement.
    cli("PRAGMA foreign_keys = ON; DELETE FROM runs_history; DELETE FROM agents;");
    add_agent("a");
    add_agent("b");
    add_thread("t1", "a", 10);
    add_thread("t2", "b", 20);
    add_thread("t3", "a", 30);
    add_thread("t4", "b", 40);
    add_thread("t5", "a", 50);
    add_thread("p1", "a", 5, /*pinned=*/true);
    add_message("m1", "t1", MessageRole::User, {{"text", "x"}}, 1, "r1");
    // This run id is two spaces, and a run with that same id is planted below, so a prune that
    // took blank ids at face value would delete that run.
    add_message("m2", "t1", MessageRole::Assistant, {{"text", "y"}}, 2, "  ");
    add_message("m3", "t2", MessageRole::User, {{"text", "x"}}, 1, "r2");
    add_message("m4", "t5", MessageRole::User, {{"text", "x"}}, 1, "r5");
    // The run "other" is named by no message, so it shows whether pruning touches runs that have
    // nothing to do with the pruned threads.
    cli("INSERT INTO runs_history (id, kind, label, status, started_at, cancellable) VALUES "
        "('r1','agent','l','done',1,0), ('r2','agent','l','done',1,0), "
        "('r5','agent','l','done',1,0), ('  ','agent','l','done',1,0), "
        "('other','agent','l','done',1,0);");
  }

  // Reads through the shell's own connection, so it sees what was committed to the file and not
  // what the store's connection merely believes.
  std::set<std::string> threads_left() {
    std::set<std::string> ids;
    std::istringstream lines(cli("SELECT id FROM threads;"));
    for (std::string line; std::getline(lines, line);) ids.insert(line);
    return ids;
  }
};

TEST_F(ThreadPruneTest, TheCapCountsEveryAgentsUnpinnedThreadsAndSparesTheActiveOne) {
  struct Case {
    // The number of threads to keep over all agents together, not for each one; 0 turns pruning
    // off, as the first case shows.
    std::uint64_t cap;
    std::optional<std::string> active;
    std::uint64_t deleted;
    std::set<std::string> left;
  };
  // With cap 3 and t1 active, t1 takes one place though it is the oldest, t5 and t4 take the other
  // two, and t2 and t3 go: 2 deleted. An active id takes its place even when it names no thread:
  // with cap 1 and "gone" no place is left, so all five unpinned threads go. Pinned threads are
  // not deleted in any case.
  const Case cases[] = {
      {0, std::nullopt, 0, {"t1", "t2", "t3", "t4", "t5", "p1"}},
      {std::numeric_limits<std::uint64_t>::max(),
       std::nullopt,
       0,
       {"t1", "t2", "t3", "t4", "t5", "p1"}},
      {5, std::string("p1"), 1, {"t2", "t3", "t4", "t5", "p1"}},  // a pinned active takes a place
      {3, std::string("t1"), 2, {"t1", "t4", "t5", "p1"}},
      {3, std::nullopt, 2, {"t3", "t4", "t5", "p1"}},
      {1, std::nullopt, 4, {"t5", "p1"}},
      {1, std::string("gone"), 5, {"p1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cap " << c.cap << " active " << c.active.value_or("-"));
    // Each case deletes threads, so the rows are put back before the next one.
    seed();
    auto deleted = rows::prune_sessions_with_active(db(), c.cap, c.active);
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_EQ(*deleted, c.deleted);
    EXPECT_EQ(threads_left(), c.left);
  }
}

TEST_F(ThreadPruneTest, APrunedThreadTakesItsMessagesAndTheRunsItNamesOnly) {
  // Cap 3 keeps t5, t4 and t3, so t1 and t2 go, and with them m1, m2 and m3 and the runs r1 and
  // r2. An error would read as 0 here and fail the comparison too.
  ASSERT_EQ(rows::prune_sessions_with_active(db(), 3, std::nullopt).value_or(0), 2u);
  EXPECT_EQ(cli("SELECT thread_id FROM messages ORDER BY id;"), "t5\n");
  // The blank run id names nothing; the survivors' runs stay.
  EXPECT_EQ(cli("SELECT quote(id) FROM runs_history ORDER BY id;"), "'  '\n'other'\n'r5'\n");
  // Deleting a thread keeps its runs: only pruning removes them.
  ASSERT_TRUE(rows::delete_thread(db(), "t5"));
  // The run r5 was named by a message of t5, yet it is still there after the plain delete of that
  // thread.
  EXPECT_EQ(cli("SELECT count(*) FROM runs_history WHERE id = 'r5';"), "1\n");
}

TEST_F(ThreadPruneTest, EqualTimesLeaveTheLaterCreatedThenTheGreaterId) {
  // The seeded threads would win on their update times, so they are cleared and only the three
  // tied ones compete.
  cli("DELETE FROM threads;");
  add_thread("x-a", "a", 7, false, 2);
  add_thread("x-b", "a", 7, false, 2);
  add_thread("x-c", "a", 7, false, 1);
  // All three share update time 7. x-c goes because it was created at 1 and the others at 2;
  // between x-a and x-b the greater id stays.
  ASSERT_EQ(rows::prune_sessions_with_active(db(), 1, std::nullopt).value_or(0), 2u);
  EXPECT_EQ(threads_left(), (std::set<std::string>{"x-b"}));
}

TEST_F(ThreadPruneTest, AFailingDeleteLeavesEveryThreadInPlace) {
  // A trigger stands in for a failing disk: the thread delete aborts.
  cli("CREATE TRIGGER refuse BEFORE DELETE ON threads WHEN old.id = 't2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // Cap 1 asks for t1 to t4 to be deleted, and the trigger refuses t2. The prune must work as one
  // transaction: whatever was removed before the refusal, messages and runs included, has to come
  // back, so the counts below are those of the seed.
  auto deleted = rows::prune_sessions_with_active(db(), 1, std::nullopt);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(threads_left().size(), 6u);
  EXPECT_EQ(cli("SELECT count(*) FROM messages;"), "4\n");
  EXPECT_EQ(cli("SELECT count(*) FROM runs_history;"), "5\n");
}

class TitleBackfillTest : public AgentsStoreFixture {};

// The untitled threads and their snippets as SQLite itself picks them,
// on a copy, by the straightforward statement: earliest user message,
// its "text" cut to 80 characters.
std::map<std::string, std::string> oracle_titles(const std::filesystem::path& copy) {
  // SQLite's trim() strips only spaces here, so a title of one tab counts as a title. GROUP BY
  // leaves one row per thread when two user messages share the earliest time.
  const auto text = storage::testing::sqlite3_cli(
      copy,
      ".mode json\n"
      "SELECT t.id AS id, substr(json_extract(m.content, '$.text'), 1, 80) AS snippet "
      "FROM threads t JOIN messages m ON m.thread_id = t.id "
      "WHERE (t.title IS NULL OR trim(t.title) = '') AND m.role = 'user' AND m.created_at = "
      "(SELECT min(created_at) FROM messages WHERE thread_id = t.id AND role = 'user') "
      "GROUP BY t.id;");
  std::map<std::string, std::string> titles;
  // With no rows the shell prints nothing at all, and parsing an empty text as JSON would fail.
  if (text.empty()) return titles;
  for (const auto& row : kelvo::Json::parse(text)) {
    std::string title = "New thread";
    const auto& snippet = row["snippet"];
    if (!snippet.is_null()) {
      // json_extract gives a number for 42 but the JSON text {"a":1} for an object, so both end up
      // as their compact JSON form. A null or missing "text" comes out as null and keeps the title
      // "New thread".
      const auto raw = snippet.is_string() ? snippet.get<std::string>() : snippet.dump();
      // The cut to 80 characters comes before the trim, so leading white space uses up part of the
      // 80. Tabs and newlines are trimmed too, which turns "\t\n\t" into "New thread".
      const auto trimmed = utf8::trim_white_space(raw);
      if (!trimmed.empty()) title = std::string(trimmed);
    }
    titles[row["id"].get<std::string>()] = title;
  }
  return titles;
}

TEST_F(TitleBackfillTest, TitlesWhatTheStraightforwardStatementTitlesAndNothingElse) {
  add_agent("a");
  const std::string long_ascii(200, 'w');
  std::string accented;
  // Each of these characters takes two bytes, so a cut at 80 bytes would leave 40 of them instead
  // of the 80 checked below.
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  const std::pair<std::string, kelvo::Json> firsts[] = {
      {"string", {{"text", "  hello there  "}}},
      {"long", {{"text", long_ascii}}},
      {"multibyte", {{"text", accented}}},
      {"number", {{"text", 42}}},
      {"object", {{"text", {{"a", 1}}}}},
      {"null", {{"text", nullptr}}},
      {"missing", {{"other", 1}}},
      {"blank", {{"text", "   "}}},
      {"tabs", {{"text", "\t\n\t"}}},
      {"bare", "just a string"},
  };
  std::int64_t at = 100;
  for (const auto& [id, content] : firsts) {
    add_thread(id, "a", 1);
    add_message(id + "-1", id, MessageRole::User, content, at);
    // A second user message one tick later: its text must not become the title, not even where the
    // first one has no usable text.
    add_message(id + "-2", id, MessageRole::User, {{"text", "later"}}, at + 1);
    ++at;
  }
  // Two earliest messages at the same time. Their texts are equal because which of them is picked
  // is not fixed; the thread still has to be titled and counted once.
  add_thread("tie", "a", 1);
  add_message("tie-1", "tie", MessageRole::User, {{"text", "same"}}, 5);
  add_message("tie-2", "tie", MessageRole::User, {{"text", "same"}}, 5);
  add_thread("spaces-title", "a", 1, false, 0, "   ");
  add_message("st-1", "spaces-title", MessageRole::User, {{"text", "from spaces"}}, 5);
  // The title here is a tab, which the store has to treat as a real title, unlike the three spaces
  // above.
  add_thread("tab-title", "a", 1, false, 0, "\t");
  add_message("tt-1", "tab-title", MessageRole::User, {{"text", "not used"}}, 5);
  add_thread("assistant-only", "a", 1);
  add_message("ao-1", "assistant-only", MessageRole::Assistant, {{"text", "hi"}}, 5);
  add_thread("not-json", "a", 1);
  // Planted through the shell because the content is not JSON. The backfill has to skip this
  // thread and still title the others.
  cli("INSERT INTO messages (id, thread_id, role, content, created_at) "
      "VALUES ('nj-1', 'not-json', 'user', 'not json at all', 1);");

  // VACUUM INTO writes a separate database file, so the delete that follows leaves the store's own
  // rows alone.
  const auto copy = dir_.path() / "copy.db";
  cli("VACUUM INTO '" + copy.string() + "';");
  // json_extract raises an error on malformed JSON, which would end the whole statement, so this
  // thread is removed from the copy first. Its message may stay behind: the query joins from
  // threads and no longer reaches it.
  storage::testing::sqlite3_cli(copy, "DELETE FROM threads WHERE id = 'not-json';");
  const auto expected = oracle_titles(copy);
  // Ten threads from the list, plus "tie" and "spaces-title". The fixed number guards against an
  // oracle that finds nothing, which would let the loop below pass without checking a title.
  ASSERT_EQ(expected.size(), 12u);

  auto titled = rows::backfill_thread_titles(db(), 777);
  ASSERT_TRUE(titled) << titled.error().message();
  EXPECT_EQ(*titled, expected.size());
  for (const auto& [id, title] : expected) {
    auto thread = rows::get_thread(db(), id);
    ASSERT_TRUE(thread && *thread) << id;
    EXPECT_EQ((*thread)->title, title) << id;
    EXPECT_EQ((*thread)->updated_at, 777) << id;
  }
  EXPECT_EQ(expected.at("long"), std::string(80, 'w'));
  EXPECT_EQ(utf8::code_point_count(expected.at("multibyte")), 80u);
  // The three threads that must stay as they were: their titles are unchanged and updated_at is
  // still 1, not 777.
  EXPECT_EQ(cli("SELECT quote(title) || '|' || updated_at FROM threads WHERE id IN "
                "('tab-title', 'assistant-only', 'not-json') ORDER BY id;"),
            "NULL|1\nNULL|1\n'\t'|1\n");
  // Nothing is left for a second call.
  EXPECT_EQ(rows::backfill_thread_titles(db(), 778).value_or(99), 0u);
}

TEST_F(TitleBackfillTest, ManyThreadsAreTitledAcrossBatches) {
  add_agent("a");
  // Builds t1 to t1000 and gives each one user message that contains the thread's own id, so a
  // title that landed on the wrong thread would show.
  cli("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO threads (id, agent_id, created_at, updated_at) SELECT 't' || i, 'a', i, i "
      "FROM n; INSERT INTO messages (id, thread_id, role, content, created_at) "
      "SELECT 'm' || id, id, 'user', json_object('text', 'hello ' || id), 1 FROM threads;");
  EXPECT_EQ(rows::backfill_thread_titles(db(), 5).value_or(0), 1000u);
  // Compares each title with the id of its own row, so this catches snippets mixed up between
  // batches and not just a wrong total.
  EXPECT_EQ(cli("SELECT count(*) FROM threads WHERE title = 'hello ' || id AND updated_at = 5;"),
            "1000\n");
}

TEST_F(TitleBackfillTest, ATitleWrittenAfterTheReadStaysAndIsNotCounted) {
  add_agent("a");
  for (const char* id : {"first", "second"}) {
    add_thread(id, "a", 1);
    add_message(std::string(id) + "-m", id, MessageRole::User, {{"text", id}}, 1);
  }
  // A rename that lands between the backfill's read and its write of "second".
  cli("CREATE TRIGGER rename_meanwhile AFTER UPDATE OF title ON threads WHEN new.id = 'first' "
      "BEGIN UPDATE threads SET title = 'Renamed', updated_at = 9 WHERE id = 'second'; END;");
  // Writing the title of "first" fires the trigger, which renames "second" before its turn. The
  // write of "second" must therefore check again that the title is still blank, and count only
  // rows it changed: 1, not 2. The test relies on "first" being written before "second".
  EXPECT_EQ(rows::backfill_thread_titles(db(), 5).value_or(99), 1u);
  EXPECT_EQ(cli("SELECT id || '=' || title || '@' || updated_at FROM threads ORDER BY id;"),
            "first=first@5\nsecond=Renamed@9\n");
}

class AgentRowsTest : public AgentsStoreFixture {};

TEST_F(AgentRowsTest, OldFormRowsReadLenientlyAndAreWrittenBackInTheirOwnForm) {
  // The row "old" holds flags other than 0 and 1 and names in a case or form the reader does not
  // know; "bad" holds an object where a list of tools belongs.
  cli("INSERT INTO agents (id, name, system_prompt, provider_id, model_id, tool_selection, "
      "silent, input_source, output_action, cache_responses, shortcode_trigger, created_at, "
      "updated_at) VALUES "
      "('old', 'Old', 's', 'p', 'm', '[\"x\"]', 2, 'Selection', 'HUD', 7, ';;', 3000, 3000), "
      "('new', 'New', 's', 'p', 'm', '[]', 0, 'shortcodeMiss', 'hud', 0, ':', 1000, 1000), "
      "('bad', 'Bad', 's', 'p', 'm', '{\"not\":\"a list\"}', 0, 'none', 'copy', 0, ':', 2000, "
      "2000);");
  auto listed = rows::list_agents(db());
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);  // the unreadable row is left out, the rest stay listed
  // The listing goes by created_at, so "new" (1000) comes before "old" (3000) although it was
  // inserted after it.
  EXPECT_EQ((*listed)[0].id, "new");
  EXPECT_EQ((*listed)[0].input_source, rows::SilentInputSource::ShortcodeMiss);
  EXPECT_EQ((*listed)[0].output_action, rows::SilentOutputAction::Hud);
  const auto& old = (*listed)[1];
  // Any of the nonzero flags planted here, 2 and 7, reads as true. The unknown names fall back to
  // the defaults: "HUD" is not "hud", so the output action becomes ReplaceSelection.
  EXPECT_TRUE(old.silent);
  EXPECT_TRUE(old.cache_responses);
  EXPECT_EQ(old.input_source, rows::SilentInputSource::Argument);
  EXPECT_EQ(old.output_action, rows::SilentOutputAction::ReplaceSelection);
  EXPECT_EQ(old.tool_selection, std::vector<std::string>{"x"});

  // Asked for by id, the row that the listing left out gives an error that names the column.
  auto bad = rows::get_agent(db(), "bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().find("deserialize tool_selection: ") != std::string::npos)
      << bad.error().message();

  // The changed created_at must not reach the file: an update keeps the stored 3000. The flags and
  // names go back in their current form, so 2 and 7 both become 1.
  auto changed = old;
  changed.created_at = 1;
  changed.updated_at = 4000;
  ASSERT_TRUE(rows::update_agent(db(), changed));
  EXPECT_EQ(cli("SELECT silent, input_source, output_action, cache_responses, created_at, "
                "updated_at FROM agents WHERE id = 'old';"),
            "1|argument|replaceSelection|1|3000|4000\n");
}

TEST_F(AgentRowsTest, RowsWriteEveryFieldInOrderAndAnAgentTakesItsThreadsWithIt) {
  add_agent("a");
  add_thread("t", "a", 1);
  add_message("m", "t", MessageRole::User, "hi", 1, std::nullopt);
  auto agent = rows::get_agent(db(), "a");
  ASSERT_TRUE(agent && *agent);
  // Compares the whole text, so the order of the fields and the nulls for absent values are part
  // of what is checked.
  EXPECT_EQ(kelvo::Json(**agent).dump(),
            R"({"id":"a","name":"Agent a","description":null,"systemPrompt":"prompt",)"
            R"("providerId":"p","modelId":"m","toolSelection":[],"silent":false,)"
            R"("inputSource":"argument","outputAction":"replaceSelection","cacheResponses":false,)"
            R"("shortcodeTrigger":":","createdAt":1,"updatedAt":1})");
  auto thread = rows::get_thread(db(), "t");
  ASSERT_TRUE(thread && *thread);
  EXPECT_EQ(kelvo::Json(**thread).dump(),
            R"({"id":"t","agentId":"a","title":null,"isPinned":false,"providerId":null,)"
            R"("modelId":null,"createdAt":0,"updatedAt":1})");
  auto messages = rows::list_messages_for_thread(db(), "t");
  ASSERT_TRUE(messages && messages->size() == 1);
  kelvo::Json message = messages->front();
  EXPECT_EQ(message.dump(),
            R"({"id":"m","threadId":"t","role":"user","content":"hi","createdAt":1,"runId":null})");
  // The id is already taken, so the insert must fail instead of replacing the row.
  EXPECT_TRUE(rows::insert_agent(db(), **agent).error().message().find("UNIQUE") !=
              std::string::npos);
  ASSERT_TRUE(rows::delete_agent(db(), "a"));
  EXPECT_EQ(cli("SELECT (SELECT count(*) FROM threads) || (SELECT count(*) FROM messages);"),
            "00\n");
  // Deleting an agent that is already gone succeeds as well; it is not reported as not found.
  EXPECT_TRUE(rows::delete_agent(db(), "a"));
}

class ThreadRowsTest : public AgentsStoreFixture {};

TEST_F(ThreadRowsTest, ListsPinnedFirstAndRefusesUnknownIdsAndPlantedText) {
  add_agent("a");
  add_thread("old", "a", 1);
  add_thread("new", "a", 9);
  add_thread("pinned", "a", 0, true);
  auto listed = rows::list_threads_for_agent(db(), "a");
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const auto& thread : *listed) order.push_back(thread.id);
  // The pinned thread leads although its update time, 0, is the lowest; the others follow from
  // newest to oldest.
  EXPECT_EQ(order, (std::vector<std::string>{"pinned", "new", "old"}));
  EXPECT_TRUE(rows::list_threads_for_agent(db(), "nobody").value().empty());

  // An absent model is stored as NULL, and changing the provider leaves updated_at at 1, so the
  // thread keeps its place in the list.
  ASSERT_TRUE(rows::set_thread_provider(db(), "old", std::string("p"), std::nullopt));
  EXPECT_EQ(cli("SELECT provider_id || '|' || quote(model_id) || '|' || updated_at FROM threads "
                "WHERE id = 'old';"),
            "p|NULL|1\n");
  const auto not_found = "Not found: thread 'gone' not found";
  EXPECT_EQ(rows::update_thread_title(db(), "gone", "x", 1).error().to_app_error().message(),
            not_found);
  EXPECT_EQ(rows::set_thread_pinned(db(), "gone", true).error().to_app_error().message(),
            not_found);
  EXPECT_EQ(rows::set_thread_provider(db(), "gone", std::nullopt, std::nullopt)
                .error()
                .to_app_error()
                .message(),
            not_found);
  // A row that already holds the value counts as changed.
  EXPECT_TRUE(rows::set_thread_pinned(db(), "pinned", true));

  // Planted pins of other values keep the order the sqlite3 shell gives them.
  cli("INSERT INTO threads (id, agent_id, is_pinned, created_at, updated_at) VALUES "
      "('two', 'a', 2, 0, 4), ('minus', 'a', -1, 0, 8), ('pinned-late', 'a', 1, 0, 5), "
      "('tie', 'a', 0, 0, 9);");
  const auto relisted = rows::list_threads_for_agent(db(), "a");
  ASSERT_TRUE(relisted);
  std::string listed_order;
  for (const auto& thread : *relisted) listed_order += thread.id + "\n";
  // The pin sorts by its stored number, not as a yes or no: "two" (2) leads, "pinned-late" comes
  // before "pinned", and "minus" (-1) falls behind even the unpinned threads. "new" and "tie" are
  // equal in both sort columns, so their order is simply the one SQLite gives.
  EXPECT_EQ(listed_order, cli("SELECT id FROM threads WHERE agent_id = 'a' "
                              "ORDER BY is_pinned DESC, updated_at DESC;"));

  // A text in the pin column cannot be read as a flag. It fails the thread itself and the whole
  // listing of its agent, while another thread is still readable by its id.
  cli("UPDATE threads SET is_pinned = 'yes' WHERE id = 'old';");
  EXPECT_FALSE(rows::get_thread(db(), "old"));
  EXPECT_FALSE(rows::list_threads_for_agent(db(), "a"));
  EXPECT_TRUE(rows::get_thread(db(), "new"));
}

// The listing's reply is written straight to text; it must read exactly as
// the rows' tree does, planted odd texts and absent fields included.
TEST_F(ThreadRowsTest, TheListingsTextIsItsRecordsTreeWrittenOut) {
  add_agent("a");
  add_thread("plain", "a", 3, false, 1, "A title");
  add_thread("pinned", "a", 2, true);
  // Covers what a hand-written JSON writer gets wrong: quotes, backslashes, control characters and
  // a zero byte, bytes that are not valid UTF-8, an empty text beside NULL, and the smallest and
  // largest 64-bit integers.
  cli("INSERT INTO threads (id, agent_id, title, is_pinned, provider_id, model_id, created_at, "
      "updated_at) VALUES ('q\"u\\o' || char(1, 10, 127), 'a', 'bad ' || CAST(x'FFC3' AS TEXT), "
      "0, 'p\"', '', 0, -1), ('emoji', 'a', char(128512) || char(0) || 'x', 1, NULL, "
      "'m', -9223372036854775807 - 1, 9223372036854775807);");
  auto listed = rows::list_threads_for_agent(db(), "a");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ(rows::threads_json_text(*listed), kelvo::to_json_text(kelvo::Json(*listed)));
  // With no rows the text is still a valid empty array.
  EXPECT_EQ(rows::threads_json_text({}), "[]");
}

class MessageRowsTest : public AgentsStoreFixture {
 protected:
  void SetUp() override {
    AgentsStoreFixture::SetUp();
    seed();
  }

  // The same threads, messages and runs each time.
  void seed() {
    // Deleting the agent clears the thread and its messages through the foreign keys, so each test
    // starts with thread "t" and no messages.
    cli("PRAGMA foreign_keys = ON; DELETE FROM runs_history; DELETE FROM agents;");
    add_agent("a");
    add_thread("t", "a", 1);
  }
};

TEST_F(MessageRowsTest, ContentIsStoredCompactWithSortedKeysAndComesBackEqual) {
  kelvo::Json content = kelvo::Json::object();
  // The names are given out of order on purpose: the stored text must have "text" before
  // "toolUse", and "id", "input", "name" inside the tool call.
  content["toolUse"] = kelvo::Json::array({{{"name", "n"}, {"id", "c"}, {"input", {{"z", 1}}}}});
  content["text"] = "\xE2\x82\xAC";
  add_message("late", "t", MessageRole::Assistant, content, 5, "run");
  add_message("early", "t", MessageRole::Tool, nullptr, 3);
  EXPECT_EQ(cli("SELECT content FROM messages WHERE id = 'late';"),
            "{\"text\":\"\xE2\x82\xAC\",\"toolUse\":[{\"id\":\"c\",\"input\":{\"z\":1},"
            "\"name\":\"n\"}]}\n");
  auto listed = rows::list_messages_for_thread(db(), "t");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // "early" was inserted second but has the lower created_at (3 against 5), so the order comes
  // from the time and not from the insertion.
  EXPECT_EQ((*listed)[0].id, "early");
  EXPECT_TRUE((*listed)[0].content.is_null());
  EXPECT_EQ((*listed)[1].content, content);
  EXPECT_TRUE(rows::list_messages_for_thread(db(), "nowhere").value().empty());
  // Storing a message does not move its thread.
  EXPECT_EQ(cli("SELECT updated_at FROM threads;"), "1\n");
}

// The listing's text splices what an insert stored and reads anything else
// (planted by another writer, or holding a fraction) through the tree: either
// way its bytes are the tree's.
TEST_F(MessageRowsTest, TheListingsTextIsItsRecordsTreeWrittenOutWhateverTheStoredForm) {
  // Values that must survive the store's own insert: escapes and characters of several bytes,
  // nested and empty containers, fractions and whole-valued doubles such as 2.0, and integers at
  // both ends of the 64-bit range.
  const kelvo::Json inserted[] = {
      nullptr,
      {{"text", "plain"}},
      {{"text", "q\"u\\o\n\t\x01\x1F\x7F \xE2\x82\xAC \xF0\x9F\x98\x80"}},
      {{"toolUse", {{{"name", "n"}, {"id", "c"}, {"input", {{"z", 1}, {"a", {-1, 0}}}}}}},
       {"text", ""}},
      {{"toolResult", {{"output", 1.5}, {"toolUseId", "c"}}}, {"n", 1e300}, {"w", 2.0}},
      {{"big", std::numeric_limits<std::uint64_t>::max()},
       {"small", std::numeric_limits<std::int64_t>::min()}},
      kelvo::Json::array({true, false, nullptr, kelvo::Json::object(), kelvo::Json::array()}),
  };
  std::int64_t at = 0;
  for (const auto& content : inserted) {
    ++at;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    add_message("i" + std::to_string(at), "t", MessageRole::Assistant, content, at, "run");
#pragma GCC diagnostic pop
  }
  // Other writers' forms: white space, unsorted or repeated names, escapes
  // and numbers this program would write otherwise.
  const std::string planted[] = {
      R"({ "text" : "spaced" })",  R"({"b":1,"a":2})",        R"({"a":1,"a":2})",
      R"("\u00e9\/\u0008\u001F")", R"([1e2,-0,0.10,1E+2])",   R"({"a\n":1,"a":[]})",
      R"(18446744073709551616)",   R"(-9223372036854775809)", R"("\ud83d\ude00")",
  };
  for (const auto& text : planted) {
    ++at;
    // The time keeps counting on from the inserted rows, so no two messages tie and both listings
    // have one possible order. The texts go into the SQL as they are, which works because none of
    // them holds a single quote.
    cli("INSERT INTO messages (id, thread_id, role, content, created_at, run_id) VALUES ('p" +
        std::to_string(at) + "', 't', 'user', '" + text + "', " + std::to_string(at) + ", NULL);");
  }
  auto rows_listed = rows::list_messages_for_thread(db(), "t");
  ASSERT_TRUE(rows_listed) << rows_listed.error().message();
  ASSERT_EQ(rows_listed->size(), std::size(inserted) + std::size(planted));
  // The expected text comes from the other path: rows read into records, turned into a tree and
  // written out. The direct listing must match it byte for byte.
  kelvo::Json tree = kelvo::Json::array();
  for (auto& message : *rows_listed) tree.push_back(rows::into_json(std::move(message)));
  auto text = rows::list_messages_json_for_thread(db(), "t");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, kelvo::to_json_text(tree));
  EXPECT_EQ(rows::list_messages_json_for_thread(db(), "nowhere").value(), "[]");
}

TEST_F(MessageRowsTest, AContentTheListingCouldNotReadBackIsRefusedAtInsert) {
  kelvo::Json deep = 1;
  // Each round wraps the value in one more array, so 300 arrays end up around the number 1.
  for (int i = 0; i < 300; ++i) deep = kelvo::Json::array({std::move(deep)});
  // Nesting that is too deep, a byte that is not UTF-8 in a value, and a character cut short in a
  // name. Refusing them at insert matters because one unreadable row would make the thread's whole
  // listing fail.
  const kelvo::Json refused[] = {
      deep, {{"text", std::string("bad \xFF byte")}}, {{std::string("k\xC3"), 1}}};
  for (const auto& content : refused) {
    auto done = rows::insert_message(db(), {"x", "t", MessageRole::User, content, 1, {}});
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().find("serialize content: ") != std::string::npos)
        << done.error().message();
  }
  EXPECT_EQ(cli("SELECT count(*) FROM messages;"), "0\n");
}

TEST_F(MessageRowsTest, AnUnreadableStoredRowFailsTheWholeListing) {
  struct Case {
    std::string role;
    std::string content;
    std::string message;
  };
  // The role must match exactly, case included, so "User" is refused although "user" is a known
  // role. The last two cases have a good role, which makes the content the cause.
  const Case cases[] = {
      {"User", "{}", "deserialize role 'User': unknown variant `User`, expected one of"},
      {"system", "{}", "deserialize role 'system': "},
      {"user", "not json", "deserialize content: "},
      {"user", "{\"text\":\"bad \xFF\"}", "deserialize content: "},
  };
  // A readable message stays beside the planted one, so a listing that merely skipped bad rows
  // would succeed here and fail the test.
  add_message("fine", "t", MessageRole::User, {{"text", "ok"}}, 1);
  for (const auto& c : cases) {
    // The row of the previous case is removed first, both to free the id and to leave one cause
    // for each failure.
    cli("DELETE FROM messages WHERE id = 'planted'; INSERT INTO messages (id, thread_id, role, "
        "content, created_at) VALUES ('planted', 't', '" +
        c.role + "', '" + c.content + "', 2);");
    auto listed = rows::list_messages_for_thread(db(), "t");
    ASSERT_FALSE(listed) << c.role;
    EXPECT_EQ(listed.error().to_app_error().kind(), "database_failure");
    EXPECT_TRUE(listed.error().message().find(c.message) != std::string::npos)
        << listed.error().message();
    auto written = rows::list_messages_json_for_thread(db(), "t");
    ASSERT_FALSE(written) << c.role;
    // Both ways of listing must report the same error, so a caller can move from one to the other
    // without seeing a difference.
    EXPECT_EQ(written.error().message(), listed.error().message());
  }
}

TEST_F(MessageRowsTest, ARunOriginNeedsAThreadAndAgentThatAreNotBlank) {
  add_message("m", "t", MessageRole::User, {{"text", "x"}}, 1, "run-1");
  // The agent's id is two spaces. The message, its thread and the agent all exist, so the lookup
  // finds a row and has to turn it down for the blank id.
  cli("INSERT INTO agents (id, name, system_prompt, provider_id, model_id, created_at, "
      "updated_at) VALUES ('  ', 'Blank', 's', 'p', 'm', 1, 1); "
      "INSERT INTO threads (id, agent_id, created_at, updated_at) VALUES ('bt', '  ', 1, 1); "
      "INSERT INTO messages (id, thread_id, role, content, created_at, run_id) "
      "VALUES ('bm', 'bt', 'user', '{}', 1, 'run-blank');");
  auto origin = rows::find_run_origin(db(), "run-1");
  ASSERT_TRUE(origin && *origin);
  EXPECT_EQ(kelvo::Json(**origin).dump(), R"({"agentId":"a","threadId":"t"})");
  // value() would not accept an error, so this checks for a successful lookup that found nothing.
  // The next line shows that run ids are matched with their case.
  EXPECT_FALSE(rows::find_run_origin(db(), "run-blank").value());
  EXPECT_FALSE(rows::find_run_origin(db(), "RUN-1").value());
  ASSERT_TRUE(rows::delete_thread(db(), "t"));
  // The origin is found through the message, which goes away with its thread, so the run no longer
  // leads anywhere.
  EXPECT_FALSE(rows::find_run_origin(db(), "run-1").value());
}

}  // namespace
}  // namespace kelvo::agents::testing
