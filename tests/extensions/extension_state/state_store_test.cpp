// The shared-state rows on a real database file, read back and planted by the
// sqlite3 shell; and the service above them with a recording emitter.

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/extension_state/state_service.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/extension_state.h"
#include "sqlite_shell.h"
#include "temp_directory.h"

namespace kelvo::extension_state {
namespace {

using extension_runtime::ContextRole;
using storage::testing::sqlite3_cli;
namespace rows = storage::extension_state;

// Tests the shared state in two layers: the row functions on an open connection, and the service
// that adds subscriptions, events and reply relaying on top of them. The database is a real file,
// so a separate sqlite3 shell can check the stored text and plant rows or damage that the service
// would not write itself. The service owns its emitter, and the emitter writes through pointers
// into vectors that the fixture keeps. A write goes to the table first and is then announced to
// the subscribed roles; a failed write is not announced.
struct RecordingEmitter final : StateEventEmitter {
  std::vector<kelvo::Json>* changed;
  std::vector<kelvo::Json>* replies;
  void emit_state_changed(const StateChangedPayload& payload) override {
    changed->push_back(payload);
  }
  void emit_rpc_reply(const RpcReplyPayload& payload) override { replies->push_back(payload); }
};

// Each test gets a fresh directory, database and service. The order of the members matters: the
// directory must exist before the store opens a file in it, and the service is built from the
// store and the clock. On destruction the service goes before the store, and the directory goes
// last.
class StateStoreTest : public ::testing::Test {
 protected:
  StateStoreTest()
      : store(storage::DataStore::initialize(dir.path()).value()),
        clock(std::make_shared<ManualClock>()),
        service(store, clock) {
    auto emitter = std::make_unique<RecordingEmitter>();
    // Both pointers must be set before the emitter moves into the service, since the fixture
    // cannot reach it afterwards.
    emitter->changed = &changed;
    emitter->replies = &replies;
    service.set_emitter(std::move(emitter));
  }

  std::string cli(const std::string& sql) { return sqlite3_cli(store.path(), sql); }

  testing::TempDir dir;
  storage::DataStore store;
  std::shared_ptr<ManualClock> clock;
  ExtensionStateService service;
  std::vector<kelvo::Json> changed;
  std::vector<kelvo::Json> replies;
};

// What the events and the subscription listing carry, byte for byte.
TEST(StatePayloadsTest, WriteTheirKeysInOrder) {
  // The text is compared because it also fixes the key order: "b" stays before "a", as inserted.
  // Result and error are left out when they hold nothing, instead of being written as null.
  const std::pair<kelvo::Json, const char*> cases[] = {
      {SubscriptionSummary{"k", ContextRole::View, 1, 2},
       R"({"key":"k","role":"view","installedAt":1,"listenerCount":2})"},
      {StateChangedPayload{"e", "k", {{"b", 1}, {"a", 2}}, ContextRole::Worker},
       R"({"extensionId":"e","key":"k","value":{"b":1,"a":2},"role":"worker"})"},
      {RpcReplyPayload{"e", "c", kelvo::Json{{"ok", true}}, "boom"},
       R"({"extensionId":"e","correlationId":"c","result":{"ok":true},"error":"boom"})"},
      {RpcReplyPayload{"e", "c", std::nullopt, std::nullopt},
       R"({"extensionId":"e","correlationId":"c"})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.dump(), text);
}

TEST_F(StateStoreTest, RowsAreCompactJsonAndReadBack) {
  auto connection = store.conn();
  ASSERT_TRUE(connection);
  // The blanks in this text must not survive, while the order of the keys and the null must.
  const auto value = kelvo::Json::parse(R"({"b": [1, 2.5, "x"], "a": null})");
  ASSERT_TRUE(rows::set(**connection, "ext", "k", value, 1234));
  ASSERT_TRUE(rows::set(**connection, "ext", "nothing", nullptr, 5));
  ASSERT_TRUE(rows::set(**connection, "other", "k", 7, 6));
  // The shell reads the same file through its own connection, so the check does not depend on the
  // code that wrote the rows.
  EXPECT_EQ(cli("SELECT extension_id, key, value_json, updated_at FROM extension_state "
                "ORDER BY extension_id, key;"),
            "ext|k|{\"b\":[1,2.5,\"x\"],\"a\":null}|1234\next|nothing|null|5\nother|k|7|6\n");

  EXPECT_EQ(rows::get(**connection, "ext", "k").value(), value);
  // A stored null is present; a missing key is not.
  EXPECT_EQ(rows::get(**connection, "ext", "nothing").value(), kelvo::Json(nullptr));
  // The outer value says the query worked; the optional inside it says whether there is such a
  // row.
  EXPECT_FALSE(rows::get(**connection, "ext", "missing").value().has_value());

  // Writing a key that exists replaces its value and its time and adds no second row.
  ASSERT_TRUE(rows::set(**connection, "ext", "k", "replaced", 99));
  EXPECT_EQ(cli("SELECT value_json, updated_at FROM extension_state "
                "WHERE extension_id = 'ext' AND key = 'k';"),
            "\"replaced\"|99\n");
  auto all = rows::get_all(**connection, "ext");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(kelvo::Json(*all).size(), 2u);
  // Clearing returns the number of rows removed, so repeating it gives 0 and no error.
  EXPECT_EQ(rows::clear(**connection, "ext").value(), 2u);
  EXPECT_EQ(rows::clear(**connection, "ext").value(), 0u);
  EXPECT_EQ(cli("SELECT extension_id FROM extension_state;"), "other\n");
}

TEST_F(StateStoreTest, CorruptRowFailsReadsUntilOverwritten) {
  ASSERT_TRUE(service.set("ext", "good", 1, 10));
  // The shell plants the broken text, because the service stores only JSON it has written itself.
  cli("INSERT INTO extension_state VALUES ('ext', 'bad', '{not json', 11);");

  auto one = service.get("ext", "bad");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), "database_failure");
  EXPECT_TRUE(one.error().message().starts_with("Database error: Corrupt extension_state JSON: "))
      << one.error().message();
  auto all = service.list_all("ext");
  ASSERT_FALSE(all);
  // Reading the whole list fails on one bad row, and the message names its key so that it can be
  // found.
  EXPECT_TRUE(
      all.error().message().starts_with("Database error: Corrupt extension_state JSON for bad: "))
      << all.error().message();
  // The damage is limited to its own row: other keys can still be read one at a time.
  EXPECT_EQ(service.get("ext", "good").value(), kelvo::Json(1));

  // A write does not need to parse the old value, so overwriting is the way to repair a row.
  ASSERT_TRUE(service.set("ext", "bad", "fixed", 12));
  EXPECT_EQ(service.list_all("ext").value().size(), 2u);
}

TEST_F(StateStoreTest, WritesAreAnnouncedOncePerSubscribedRole) {
  service.subscribe("ext", "k", ContextRole::View, 1000);
  service.subscribe("ext", "k", ContextRole::View, 2000);
  service.subscribe("ext", "k", ContextRole::Worker, 1500);
  service.subscribe("other", "k", ContextRole::View, 1);
  // An empty key is an ordinary key and no wildcard: this worker hears nothing about the writes
  // below.
  service.subscribe("ext", "", ContextRole::Worker, 1);

  ASSERT_TRUE(service.set("ext", "unwatched", 1, 1));
  EXPECT_TRUE(changed.empty());

  ASSERT_TRUE(service.set("ext", "k", {{"b", 1}}, 2));
  // Three subscriptions watch this key, but the two from the view share one event, so there are
  // two events and not three.
  ASSERT_EQ(changed.size(), 2u);
  std::set<std::string> roles;
  for (const auto& event : changed) {
    EXPECT_EQ(event["extensionId"], "ext");
    EXPECT_EQ(event["key"], "k");
    EXPECT_EQ(event["value"], kelvo::Json({{"b", 1}}));
    roles.insert(event["role"].get<std::string>());
  }
  EXPECT_EQ(roles, (std::set<std::string>{"view", "worker"}));

  auto summaries = kelvo::Json(service.list_subscriptions("ext"));
  // Sorted by their text so that the test does not depend on the order of the listing.
  std::sort(summaries.begin(), summaries.end(),
            [](const auto& a, const auto& b) { return a.dump() < b.dump(); });
  // The two view subscriptions form one row with a count of 2 and the time of the earlier one,
  // 1000. Key order plays no part in this comparison, which is why another test checks it as text.
  EXPECT_EQ(summaries, kelvo::Json::parse(R"([
    {"installedAt":1,"key":"","listenerCount":1,"role":"worker"},
    {"installedAt":1000,"key":"k","listenerCount":2,"role":"view"},
    {"installedAt":1500,"key":"k","listenerCount":1,"role":"worker"}])"));
  EXPECT_TRUE(service.list_subscriptions("nobody").empty());
}

TEST_F(StateStoreTest, SubscriptionIdsCountUpAndAreNeverReused) {
  EXPECT_EQ(service.subscribe("ext", "k", ContextRole::View, 1), 1u);
  EXPECT_EQ(service.subscribe("ext", "k", ContextRole::View, 1), 2u);
  service.unsubscribe(1);
  service.unsubscribe(12345);  // never handed out: no error
  // Id 1 is free again but is not handed out a second time; a late unsubscribe with an old id can
  // therefore not hit a newer subscriber.
  EXPECT_EQ(service.subscribe("ext", "k", ContextRole::View, 1), 3u);
  // Of the three subscriptions, 2 and 3 remain, and they count as one row for the role.
  EXPECT_EQ(service.list_subscriptions("ext").at(0).listener_count, 2u);
}

TEST_F(StateStoreTest, ClearDropsRowsAndSubscriptionsOfOneExtensionSilently) {
  for (const auto* key : {"a", "b", "c"}) ASSERT_TRUE(service.set("ext", key, key, 1));
  ASSERT_TRUE(service.set("other", "a", 1, 1));
  service.subscribe("ext", "a", ContextRole::View, 1);
  service.subscribe("other", "a", ContextRole::View, 1);

  EXPECT_EQ(service.clear("ext").value(), 3u);
  EXPECT_EQ(service.clear("ext").value(), 0u);
  // Key "a" was being watched when it was cleared, and still no event was sent.
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(service.list_subscriptions("ext").empty());
  EXPECT_EQ(service.list_subscriptions("other").size(), 1u);
  EXPECT_EQ(cli("SELECT extension_id, key FROM extension_state;"), "other|a\n");

  // A clear that fails keeps the subscriptions.
  service.subscribe("other", "b", ContextRole::Worker, 1);
  // Without the table every statement on it fails, which gives a real database error.
  cli("DROP TABLE extension_state;");
  auto failed = service.clear("other");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().message().starts_with("Database error: Failed to clear extension_state: "))
      << failed.error().message();
  // Both subscriptions of "other" are still there, the view on "a" and the worker on "b".
  EXPECT_EQ(service.list_subscriptions("other").size(), 2u);
  auto write = service.set("other", "b", 1, 1);
  ASSERT_FALSE(write);
  // The worker watches "b", but a write that did not reach the table must not be announced.
  EXPECT_TRUE(changed.empty());
}

TEST_F(StateStoreTest, RepliesAndTimes) {
  // The three replies cover a result, an error and neither of them; an absent part is missing from
  // the event as well.
  service.relay_rpc_reply({"ext", "c1", kelvo::Json{{"ok", true}}, std::nullopt});
  service.relay_rpc_reply({"ext", "c2", std::nullopt, "boom"});
  service.relay_rpc_reply({"ext", "c3", std::nullopt, std::nullopt});
  EXPECT_EQ(replies,
            (std::vector<kelvo::Json>{
                {{"extensionId", "ext"}, {"correlationId", "c1"}, {"result", {{"ok", true}}}},
                {{"extensionId", "ext"}, {"correlationId", "c2"}, {"error", "boom"}},
                {{"extensionId", "ext"}, {"correlationId", "c3"}}}));

  EXPECT_EQ(service.now_millis(), 1'700'000'000'000);
  // Five seconds before the epoch would be -5000 milliseconds; the service reports 0 instead of a
  // negative time.
  ManualClock before_epoch(ManualClock::Wall(std::chrono::milliseconds(-5000)));
  // The clock lives on the stack, so the pointer must not delete it, and it is declared first so
  // that it outlives the service.
  ExtensionStateService early(store, std::shared_ptr<const Clock>(&before_epoch, [](auto*) {}));
  EXPECT_EQ(early.now_millis(), 0);

  // Without an emitter writes and relays succeed silently.
  early.subscribe("ext", "k", ContextRole::View, 0);
  ASSERT_TRUE(early.set("ext", "k", 1, early.now_millis()));
  early.relay_rpc_reply({"ext", "c4", std::nullopt, std::nullopt});
  // The count is still 3, so the second service did not write through the first one's emitter.
  EXPECT_EQ(replies.size(), 3u);
}

}  // namespace
}  // namespace kelvo::extension_state
