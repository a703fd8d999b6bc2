// The notes and snippet commands over a router, on a real database and the
// notes index, with the change events a window would receive.

#include "kelvo/base/json.h"

#include "command_fixture.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/notes/commands.h"
#include "kelvo/notes/notes.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/snippets/commands.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/notes_fts.h"
#include "temp_directory.h"

namespace kelvo::notes {
namespace {

using json = kelvo::Json;

// Calls note, snippet and sticky commands by name through a router and checks both the answers and
// the change events. The constructor registers the commands and puts into the shared state what
// they work on: the store, the key, the index and the event bus. Each "notes:changed" payload is
// appended to events, so a test can compare the whole sequence in order. The index starts out not
// ready, and search answers "indexing" until a test marks it ready or runs the fill.
class NotesCommandsTest : public testing::CommandFixture {
 protected:
  NotesCommandsTest() {
    router.add(kNotesCommands);
    router.add(snippets::kSnippetStoreCommands);
    auto store = storage::DataStore::initialize(dir.path());
    EXPECT_TRUE(store);
    state.manage(std::make_shared<storage::DataStore>(*store));
    std::array<std::uint8_t, 32> key{};
    key.fill(3);
    state.manage(std::make_shared<platform::KeystoreState>(platform::DataKey(key), false));
    // The fixture keeps the same index object that goes into the state, so a test can change its
    // readiness behind the commands.
    auto made = storage::notes::NotesFts::new_in_memory();
    fts = *made;
    state.manage(fts);
    state.manage(bus);
    subscription = bus->listen("notes:changed", [this](const std::string&, const json& payload) {
      events.push_back(payload);
    });
  }

  // Leaves out the pin, which is optional and reads back as false.
  static json note(const std::string& id, const std::string& title, const std::string& body) {
    return {{"id", id}, {"title", title}, {"body", body}, {"createdAt", 1}, {"updatedAt", 2}};
  }
  static json changed(const std::string& id, const std::string& type) {
    return {{"id", id}, {"type", type}};
  }

  kelvo::testing::TempDir dir;
  std::shared_ptr<storage::notes::NotesFts> fts;
  std::shared_ptr<host::EventBus> bus = std::make_shared<host::EventBus>();
  host::EventSubscription subscription;
  std::vector<json> events;
};

// Six writes succeed and give six events: the upsert, two updates, the toggle and two removals.
// The reads and the refused toggle add none.
TEST_F(NotesCommandsTest, WritesAnswerAndAnnounceEachChange) {
  EXPECT_EQ(ok("note_upsert", {{"note", note("n1", "Groceries", "milk")}}), nullptr);
  EXPECT_EQ(ok("note_get_by_id", {{"id", "n1"}})["pinned"], false);
  // A title is found regardless of case and surrounding spaces.
  EXPECT_EQ(ok("note_find", {{"idOrTitle", "  GROCERIES "}})["id"], "n1");
  EXPECT_EQ(ok("note_find", {{"idOrTitle", "nothing"}}), nullptr);
  EXPECT_EQ(ok("note_get_by_id", {{"id", "nothing"}}), nullptr);

  EXPECT_EQ(ok("note_update", {{"id", "n1"}, {"updatedAt", 50}}), nullptr);
  EXPECT_EQ(ok("note_get_by_id", {{"id", "n1"}})["updatedAt"], 50);
  // Updating an unknown id succeeds and is announced, yet creates no row: the list is empty at the
  // end although "ghost" is never removed.
  EXPECT_EQ(ok("note_update", {{"id", "ghost"}, {"body", "x"}, {"updatedAt", 1}}), nullptr);
  EXPECT_EQ(ok("note_toggle_pin", {{"id", "n1"}}), true);
  // Unlike an update, a toggle has to know the current pin, so a missing note is an error.
  const auto missing = refused("note_toggle_pin", {{"id", "ghost"}});
  EXPECT_EQ(missing["kind"], "database_failure") << missing.dump();
  EXPECT_EQ(ok("note_remove", {{"id", "n1"}}), nullptr);
  // Removing a note that is already gone succeeds again and sends a second delete event.
  EXPECT_EQ(ok("note_remove", {{"id", "n1"}}), nullptr);
  EXPECT_EQ(ok("note_get_all"), json::array());

  EXPECT_EQ(events, (std::vector<json>{changed("n1", "upsert"), changed("n1", "upsert"),
                                       changed("ghost", "upsert"), changed("n1", "upsert"),
                                       changed("n1", "delete"), changed("n1", "delete")}));
}

TEST_F(NotesCommandsTest, SearchFollowsTheIndexState) {
  ok("note_upsert", {{"note", note("n1", "garden plans", "")}});
  // The note is already stored, but an index that is not ready gives no items, and the state tells
  // the caller why.
  EXPECT_EQ(ok("note_search", {{"query", "garden"}, {"limit", 10}}),
            (json{{"items", json::array()}, {"indexState", "indexing"}}));
  fts->mark_ready();
  // "Gard" finds "garden" because terms match as prefixes and without regard to case.
  const auto found = ok("note_search", {{"query", "Gard"}, {"limit", 10}});
  EXPECT_EQ(found["indexState"], "ready");
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["title"], "garden plans");
  EXPECT_EQ(ok("note_search", {{"query", "garden"}, {"limit", 0}})["items"], json::array());
  refused("note_search", {{"query", "garden"}});  // the limit is required
}

TEST_F(NotesCommandsTest, TheNoteArgumentIsAnObjectOrTheArrayOfItsFields) {
  struct Case {
    const char* name;
    json note;
    json pinned;  // as read back; the refusal when the write is refused
  };
  // The array form takes the fields in the order id, title, body, createdAt, updatedAt, pinned.
  // Five elements leave out only the optional pin and are accepted; four lack updatedAt and are
  // refused by that name; seven are refused for their length.
  const std::vector<Case> cases = {
      {"object, unknown key",
       {{"id", "x"},
        {"title", "t"},
        {"body", "b"},
        {"createdAt", 1.5},
        {"updatedAt", 2.5},
        {"extra", 1}},
       false},
      {"object, pinned null",
       {{"id", "x"},
        {"title", "t"},
        {"body", "b"},
        {"createdAt", 1},
        {"updatedAt", 2},
        {"pinned", nullptr}},
       false},
      {"array of six", json::array({"x", "t", "b", 1, 2, true}), true},
      {"array of five", json::array({"x", "t", "b", 1, 2}), false},
      {"array of four", json::array({"x", "t", "b", 1}),
       "invalid args `note` for command `note_upsert`: command note_upsert missing required key "
       "updatedAt"},
      {"array of seven", json::array({"x", "t", "b", 1, 2, true, 0}),
       "invalid args `note` for command `note_upsert`: invalid length 7, expected struct Note "
       "with 6 elements"},
      {"no id",
       {{"title", "t"}, {"body", "b"}, {"createdAt", 1}, {"updatedAt", 2}},
       "invalid args `note` for command `note_upsert`: command note_upsert missing required key "
       "id"},
      {"a text for a time",
       {{"id", "x"}, {"title", "t"}, {"body", "b"}, {"createdAt", "1"}, {"updatedAt", 2}},
       "invalid args `note` for command `note_upsert`: invalid type: string, expected a number "
       "at note.createdAt"},
  };
  for (const auto& c : cases) {
    // A string in pinned marks a case that must be refused, and is the exact message expected.
    if (c.pinned.is_string()) {
      EXPECT_EQ(refused("note_upsert", {{"note", c.note}}), c.pinned) << c.name;
      continue;
    }
    // The accepted cases all write the id "x", each replacing the one before. The array of six
    // stores true and the array of five then reads back false, so an omitted pin resets the stored
    // one.
    ok("note_upsert", {{"note", c.note}});
    EXPECT_EQ(ok("note_get_by_id", {{"id", "x"}})["pinned"], c.pinned) << c.name;
  }
}

TEST_F(NotesCommandsTest, RefusedWritesSendNothing) {
  const auto bad = refused("note_upsert", {{"note", {{"id", "x"}, {"title", "t"}}}});
  // The note has an id and a title, so body is the first required field that is missing, and the
  // refusal must name it.
  EXPECT_NE(bad.dump().find("body"), std::string::npos) << bad.dump();
  EXPECT_TRUE(events.empty());
  // A name that matches no note gives an empty list, not a refusal.
  EXPECT_EQ(ok("note_backlinks", {{"idOrTitle", "x"}}), json::array());
}

TEST_F(NotesCommandsTest, BacklinksByTitle) {
  ok("note_upsert", {{"note", note("a", "Alpha", "")}});
  // The link is in lower case and the title is not, so the match has to ignore case.
  ok("note_upsert", {{"note", note("b", "Beta", "see [[alpha]]")}});
  const auto linking = ok("note_backlinks", {{"idOrTitle", "Alpha"}});
  ASSERT_EQ(linking.size(), 1u);
  EXPECT_EQ(linking[0]["id"], "b");
}

TEST_F(NotesCommandsTest, SnippetCommands) {
  EXPECT_EQ(ok("snippet_get_all"), json::array());
  // Only the required fields are given. On reading back, pinned and isPrivate appear as false,
  // while an absent keyword or redactedKinds stays out of the object.
  const json minimal = {
      {"id", "s1"}, {"expansion", "Kind regards"}, {"name", "sig"}, {"createdAt", 1}};
  EXPECT_EQ(ok("snippet_upsert", {{"snippet", minimal}}), nullptr);
  json secret = {{"id", "s2"},
                 {"expansion", "hunter2"},
                 {"name", "pw"},
                 {"createdAt", 2},
                 {"isPrivate", true},
                 {"keyword", "pw"},
                 {"redactedKinds", {"jwt"}}};
  ok("snippet_upsert", {{"snippet", secret}});
  const auto all = ok("snippet_get_all");
  ASSERT_EQ(all.size(), 2u);
  // s2 was created at 2 and s1 at 1, so the newer snippet comes first.
  EXPECT_EQ(all[0]["expansion"], "hunter2");
  EXPECT_EQ(all[1], (json{{"id", "s1"},
                          {"expansion", "Kind regards"},
                          {"name", "sig"},
                          {"createdAt", 1.0},
                          {"pinned", false},
                          {"isPrivate", false}}));
  // s2 is private and is left out of the export, which leaves s1 alone.
  const auto exported = ok("snippet_export_for_sync");
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0]["id"], "s1");
  EXPECT_EQ(ok("snippet_toggle_pin", {{"id", "s1"}}), true);
  EXPECT_EQ(ok("snippet_toggle_private", {{"id", "s1"}}), true);
  const auto missing = refused("snippet_toggle_pin", {{"id", "ghost"}});
  EXPECT_EQ(missing["kind"], "database_failure");
  EXPECT_EQ(ok("snippet_remove", {{"id", "ghost"}}), nullptr);
  // Lacks createdAt; the next call lacks the snippet itself. Neither may leave a row, so the count
  // below stays at two.
  refused("snippet_upsert", {{"snippet", {{"id", "s3"}, {"expansion", "e"}, {"name", "n"}}}});
  refused("snippet_upsert", json::object());
  EXPECT_EQ(ok("snippet_get_all").size(), 2u);
  EXPECT_EQ(ok("snippet_clear_all"), nullptr);
  EXPECT_EQ(ok("snippet_get_all"), json::array());
}

TEST_F(NotesCommandsTest, StickyGeometryMustBeFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  // One infinite coordinate is enough for a refusal, though the other values are fine.
  const auto refusal = refused(
      "sticky_save_geometry", {{"noteId", "n"}, {"x", inf}, {"y", 0}, {"width", 1}, {"height", 1}});
  EXPECT_EQ(refusal["kind"], "validation_failure") << refusal.dump();
  EXPECT_EQ(ok("sticky_save_geometry",
               {{"noteId", "n"}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}),
            nullptr);  // no row: nothing stored
  EXPECT_EQ(ok("sticky_list"), json::array());
  EXPECT_EQ(ok("sticky_is_stuck", {{"noteId", "n"}}), false);
}

// A fill that cannot read the notes is retried, then reported: the index
// stays "indexing" and nothing announces it ready.
TEST_F(NotesCommandsTest, FailedFillIsRetriedAndReported) {
  // The ready event goes into the same list as the change events, so an empty list later shows
  // that neither kind was sent.
  auto ready = bus->listen("notes:fts-ready",
                           [this](const std::string&, const json&) { events.push_back("ready"); });
  {
    auto data = state.try_get<storage::DataStore>();
    auto connection = data->conn();
    // Renaming the table makes the query for the notes fail when it is prepared, and can be undone
    // without losing rows. The block drops the test's connection handle before the fill starts.
    ASSERT_TRUE((**connection).execute_batch("ALTER TABLE notes RENAME TO notes_gone;"));
  }
  // fts_fill_work only returns the work; the second pair of parentheses runs it on this thread, so
  // its result is final when the call returns.
  auto filled = notes::fts_fill_work(state, *state.try_get<storage::DataStore>())();
  ASSERT_FALSE(filled);
  EXPECT_NE(filled.error().find("Failed to prepare query: "), std::string::npos) << filled.error();
  EXPECT_FALSE(fts->is_ready());
  EXPECT_TRUE(events.empty());

  {
    auto data = state.try_get<storage::DataStore>();
    auto connection = data->conn();
    ASSERT_TRUE((**connection).execute_batch("ALTER TABLE notes_gone RENAME TO notes;"));
  }
  // The same state and index are used again: a failed fill must not prevent a later one from
  // completing.
  ASSERT_TRUE(notes::fts_fill_work(state, *state.try_get<storage::DataStore>())());
  EXPECT_TRUE(fts->is_ready());
  EXPECT_EQ(events, std::vector<json>{"ready"});
}

}  // namespace
}  // namespace kelvo::notes
