// "merged_search": aliases, scope hint, typed paths, file rows, running
// marks and disabled extensions, directly and through the application's pages.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "inline_executor.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/search_engine/file_search_inline.h"
#include "kelvo/search_engine/merged_search.h"
#include "search_fixture.h"
#include "test_app.h"

namespace kelvo::search_engine {
namespace {

using namespace testing_support;
using json = kelvo::Json;

// A file index that serves every query with the given hits.
class ServingIndex final : public FileIndexSource {
 public:
  // Returned whole whatever limit is asked for, so keeping to the free places is left to the
  // merged search.
  std::vector<file_index::FileHit> hits;
  // The default configuration. File rows do appear with it below, so root search has to be on by
  // default.
  file_index::FileIndexConfig config() const override { return {}; }
  file_index::IndexStatus status() const override { return {file_index::IndexStateKind::Ready}; }
  file_index::FileSearchResponse search(std::string_view, const file_index::SearchOptions&,
                                        std::uint64_t) override {
    return {hits};
  }
  std::optional<std::string> primary_root() const override { return std::nullopt; }
};

// A test fills the index with state(), builds the search with launcher(), and then queries through
// call() or ok(). launcher() has to run first, because call() dereferences launcher_ without a
// check.
class MergedSearchTest : public SearchFixture {
 protected:
  MergedSearchTest() : aliases_(*aliases::AliasState::new_with_db(store_)) {}

  // A lookup that answers ends the keystroke's wait at once, so the generous
  // default costs nothing and keeps a loaded machine from dropping the exact row.
  LauncherSearch& launcher(TypedPathLookups::Lookup lookup = {}, std::size_t threads = 2,
                           std::chrono::milliseconds lookup_wait = std::chrono::seconds(20)) {
    LauncherSearch::Options options;
    options.clock = clock_;
    options.blocking = &executor_;
    options.home = "/home/me";
    options.lookup = std::move(lookup);
    options.lookup_threads = threads;
    options.lookup_wait = lookup_wait;
    // emplace destroys an earlier LauncherSearch, so a reference kept from a previous launcher()
    // call is no longer valid.
    launcher_.emplace(std::move(options));
    return *launcher_;
  }
  Expected<search::MergedSearchResponse, SearchError> call(
      std::string query, std::optional<bool> include_files = std::nullopt,
      std::optional<std::uint32_t> min_results = 0) {
    // The services are gathered anew for each call, so changes a test makes to
    // disabled_extensions_, files_ or presence_ count from the next query on. An empty files_ is
    // passed as a null pointer, meaning no file index.
    MergedSearchServices services{*state_, disabled_extensions_,        aliases_.get(),
                                  nullptr, files_ ? &*files_ : nullptr, presence_};
    return launcher_->merged_search({std::move(query), {}, min_results, include_files}, services);
  }
  // A failed call marks the test as failed but still returns an empty response, so the checks
  // after it can run.
  search::MergedSearchResponse ok(std::string query, std::optional<bool> include_files = {},
                                  std::optional<std::uint32_t> min_results = 0) {
    auto reply = call(query, include_files, min_results);
    EXPECT_TRUE(reply) << query;
    return reply ? *reply : search::MergedSearchResponse{};
  }
  void alias(const std::string& id, const std::string& text, const std::string& type) {
    // In a helper ASSERT_TRUE returns from the helper only; the test goes on after a failure here.
    ASSERT_TRUE(aliases_->set_alias(id, text, id, type, 1));
  }

  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(ManualClock::Wall(std::chrono::seconds(kNow)));
  kelvo::testing::InlineExecutor executor_;
  std::shared_ptr<aliases::AliasState> aliases_;
  std::vector<std::string> disabled_extensions_;
  std::optional<ServingIndex> files_;
  std::shared_ptr<platform::AppPresenceQuery> presence_;
  // Members are destroyed in reverse order, so this one goes first, while executor_, whose address
  // it was given, still exists.
  std::optional<LauncherSearch> launcher_;
};

TEST_F(MergedSearchTest, AnAliasAutoExecutesOnlyACommandWithOneTrailingSpace) {
  state({command("cmd_gh", "GitHub", "web"), application("app_x", "Xcode", "/opt/Xcode.app")});
  launcher();
  alias("cmd_gh", "gh", "command");
  alias("app_x", "xc", "application");
  // Exactly one space right after the alias, in either letter case, asks to run it. Without the
  // space, with two, with a leading one or with a tab the alias still matches but is only listed.
  // "xc " has the right form, but its alias belongs to an application.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gh ", true},  {"GH ", true},   {"gh", false},  {"gh  ", false},
      {" gh", false}, {"gh\t", false}, {"xc ", false},
  };
  for (const auto& [query, auto_execute] : cases) {
    const auto reply = ok(query);
    ASSERT_TRUE(reply.alias_match) << query;
    EXPECT_EQ(reply.alias_match->auto_execute, auto_execute) << query;
    ASSERT_EQ(reply.results.size(), 1u) << query;
    // Listed and run at once: left as ranked; else lifted to the alias tier.
    EXPECT_EQ(reply.results.front().tier == 0, !auto_execute) << query;
  }
  EXPECT_EQ(ok("git").results.front().alias, "gh") << "every listed row carries its alias";
}

TEST_F(MergedSearchTest, AListedAliasRowMovesFirstUnlessItAutoExecutes) {
  state({command("cmd_a", "Alpha", "e", 5), command("cmd_b", "Beta", "e", 1)});
  launcher();
  alias("cmd_b", "zz", "command");
  // "zz" matches no name: cmd_b is a filler row, score -1, until the alias lifts it.
  auto reply = ok("zz", std::nullopt, 10);
  ASSERT_TRUE(reply.alias_match);
  EXPECT_EQ(ids(reply.results), (std::vector<std::string>{"cmd_b", "cmd_a"}));
  EXPECT_EQ(reply.results[0].score, 1.0f);
  EXPECT_EQ(reply.results[1].score, -1.0f);
  // With the space the alias runs at once, so its row is not lifted: cmd_a with count 5 stays
  // ahead of cmd_b with count 1, as in the plain filler order.
  reply = ok("zz ", std::nullopt, 10);
  EXPECT_EQ(ids(reply.results), (std::vector<std::string>{"cmd_a", "cmd_b"}));
  EXPECT_TRUE(reply.alias_match->auto_execute);
}

TEST_F(MergedSearchTest, AliasMatchesWithoutAListedRowAreDropped) {
  state({command("cmd_off", "Off", "disabled"), command("cmd_a", "Alpha", "e")});
  launcher();
  // This id is in no item, while cmd_off is indexed but belongs to a disabled extension. Both
  // aliases exist in the database, yet a match is reported only when its row is among the results.
  alias("cmd_gone", "gone", "command");
  alias("cmd_off", "off", "command");
  disabled_extensions_ = {"disabled"};
  for (const char* query : {"gone", "off"}) {
    const auto reply = ok(query);
    EXPECT_FALSE(reply.alias_match) << query;
    EXPECT_TRUE(reply.results.empty()) << query;
  }
}

TEST_F(MergedSearchTest, TheScopeHintNeedsTwoRowsOfOneExtension) {
  state({command("cmd_c1", "Start", "clock"), command("cmd_c2", "Stop", "clock"),
         command("cmd_n1", "Note", "notes")},
        {}, {{"clock", "Clock"}, {"notes", "Notes"}});
  launcher();
  // Neither "Start" nor "Stop" contains the word; both rows are there because "clock" names their
  // extension.
  const auto hint = ok("clock").scope_hint;
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->extension_id, "clock");
  EXPECT_EQ(hint->extension_name, "Clock");
  EXPECT_FALSE(ok("notes").scope_hint) << "one row only";
  EXPECT_FALSE(ok("@clock").scope_hint);
}

TEST_F(MergedSearchTest, FileRowsAndTheExactRowRespectTheFlagsAndTheCut) {
  // Nineteen rows leave one place below the cut of 20. Four file rows would make 23, so three of
  // them have to go again.
  ItemList items;
  for (int i = 0; i < 19; ++i) items.push_back(command("cmd_" + std::to_string(i), "Repo", "e"));
  state(std::move(items));
  // Answers for whatever path is typed without touching the disk, so "/repo" need not exist.
  launcher([](const std::string& path) -> std::optional<Row> {
    Row row;
    row.object_id = "file_exact";
    row.path = path;
    row.result_type = "file";
    return row;
  });
  files_.emplace();
  for (int i = 0; i < 6; ++i) {
    files_->hits.push_back({"000000000000000" + std::to_string(i), "r", "/r/" + std::to_string(i)});
  }
  // Flag absent: nothing of the file index.
  EXPECT_EQ(ok("repo").results.size(), 19u);
  // 19 rows take up to four file rows and are cut back to 20.
  auto reply = ok("repo", true);
  ASSERT_EQ(reply.results.size(), 20u);
  EXPECT_EQ(reply.results[19].result_type, "file");
  // The exact row first makes 20 rows: no file rows after it.
  reply = ok("/repo", true, 20);  // 19 filler rows
  ASSERT_EQ(reply.results.size(), 20u);
  EXPECT_EQ(reply.results[0].object_id, "file_exact");
  EXPECT_EQ(reply.results[19].object_id.rfind("cmd_", 0), 0u);
  // File Search disabled: neither.
  disabled_extensions_ = {"file-search"};
  EXPECT_EQ(ok("/repo", true, 20).results.size(), 19u);
}

// A lookup that hangs (a dead mount) parks one thread of the lookups' own.
TEST_F(MergedSearchTest, AHungLookupIsNeitherRepeatedNorWaitedForTwice) {
  state({command("cmd_a", "Alpha", "e")});
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // Atomic because the test thread reads it without the mutex while the lookup thread may be
  // counting up.
  std::atomic<int> started{0};
  LauncherSearch& search = launcher(
      [&](const std::string&) -> std::optional<Row> {
        ++started;
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping and after each wake-up, so a release that came
        // earlier is not missed and a spurious wake-up does not end the hang.
        released.wait(lock, [&] { return release; });
        return Row{};
      },
      1, std::chrono::milliseconds(20));
  files_.emplace();

  // The wait ends after 20 ms and the reply comes without the exact row, while the lookup goes on
  // holding its thread.
  EXPECT_TRUE(ok("/mnt/dead/x", true).results.empty());
  // The keystroke's wait may end before the lookup's thread is scheduled.
  for (int i = 0; i < 5000 && started.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ok("/mnt/dead/x", true).results.empty());
  EXPECT_EQ(started.load(), 1) << "the second keystroke joins the running lookup";
  // The only thread is taken: another path starts nothing and gives no row.
  EXPECT_TRUE(ok("/mnt/other", true).results.empty());
  EXPECT_EQ(started.load(), 1);
  // The database is not starved meanwhile.
  EXPECT_TRUE(state_->save_items_to_db());

  {
    // The flag changes under the mutex; otherwise the lookup could test it, miss the change and
    // the notification, and then sleep for good.
    std::lock_guard lock(mutex);
    release = true;
  }
  // The lookup still uses mutex, released, release and started, which live in this function's
  // frame. The test may therefore return only after the loop below has seen the number of
  // outstanding lookups reach zero.
  released.notify_all();
  while (search.lookups().outstanding() != 0) std::this_thread::yield();
}

TEST_F(MergedSearchTest, ApplicationRowsAreMarkedByBundleId) {
  search::SearchableItem running = application("app_run", "Runner", "/opt/Runner.app");
  // Only this item gets the id that the presence entry carries. "Runner Idle" has a similar name,
  // but a name alone must not mark a row as running.
  std::get<search::Application>(running.value).bundle_id = "org.example.Runner.desktop";
  state({running, application("app_idle", "Runner Idle", "/opt/Idle.app")});
  launcher();
  auto fake = std::make_shared<platform::FakeAppPresence>();
  fake->set_running(
      {{.pid = 1, .name = "runner", .executable = {}, .bundle_id = "org.example.Runner.desktop"}});
  presence_ = fake;
  const auto rows = ok("runner").results;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].is_running);
  EXPECT_FALSE(rows[1].is_running);
}

// The wire replies of the front end's calls.
TEST(MergedSearchCommands, TheFrontEndsCallsReplyInWireForm) {
  kelvo::testing::TestApp app;
  auto& page = app.page("main");
  auto indexed = page.invoke("batch_index_items", {{"items",
                                                    {{{"category", "command"},
                                                      {"id", "cmd_e_brew"},
                                                      {"name", "Brew"},
                                                      {"extension", "e"},
                                                      {"trigger", "brew"},
                                                      {"type", "view"}}}}});
  ASSERT_TRUE(indexed) << indexed.error();

  // This call replies with a bare array of rows, whereas merged_search replies with an object that
  // holds them under "results".
  auto local = page.invoke("search_items", {{"query", "brew"}});
  ASSERT_TRUE(local) << local.error();
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ((*local)[0]["objectId"], "cmd_e_brew");

  // The only indexed item is already listed, so asking for ten rows adds no filler and two remain.
  // "Brew" equals the query and comes before "Brewing", which only starts with it.
  auto merged = page.invoke(
      "merged_search",
      {{"query", "brew"},
       {"externalResults",
        {{{"objectId", "x"}, {"name", "Brewing"}, {"type", "command"}, {"score", 0.5}}}},
       {"minResults", 10}});
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ((*merged)["results"].size(), 2u);
  EXPECT_EQ((*merged)["results"][0]["objectId"], "cmd_e_brew");
  EXPECT_EQ((*merged)["results"][1]["objectId"], "x");

  EXPECT_FALSE(page.invoke("merged_search", {{"query", "brew"}})) << "externalResults is required";
}

}  // namespace
}  // namespace kelvo::search_engine
