// Notes through the whole application: the start-up fill of the notes index,
// a sticky note that comes back at the next start.

#include <thread>

#include "kelvo/host/window_registry.h"
#include "kelvo/platform/key_store_fake.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;

// The fill runs on the blocking pool: pump until the index answers "ready".
json search_when_ready(TestApp& app, const std::string& query) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    auto found = app.invoke("main", "note_search", {{"query", query}, {"limit", 10}});
    EXPECT_TRUE(found) << found.error();
    if (found && (*found)["indexState"] == "ready") return *found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the notes index never became ready";
  return nullptr;
}

TEST(NotesAppTest, FillAtStartAndStickyWindowsAcrossRestarts) {
  TempDir root;
  auto key_store = std::make_shared<platform::FakeKeyStore>();
  std::string id;
  {
    TestApp first(TestAppOptions{.root = root.path(), .key_store = key_store});
    search_when_ready(first, "x");
    ASSERT_TRUE(first.invoke("main", "note_upsert",
                             {{"note",
                               {{"id", "n1"},
                                {"title", "Orchard"},
                                {"body", "apples"},
                                {"createdAt", 1},
                                {"updatedAt", 1}}}}));
    auto created = first.invoke("main", "sticky_new", {});
    ASSERT_TRUE(created) << created.error();
    id = created->get<std::string>();
    EXPECT_TRUE(first.app().windows().contains("sticky-" + id));
  }
  TestApp second(TestAppOptions{.root = root.path(), .key_store = key_store});
  const auto found = search_when_ready(second, "apple");
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["id"], "n1");
  auto window = second.app().windows().get("sticky-" + id);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->is_visible());
  auto stuck = second.invoke("main", "sticky_list", {});
  ASSERT_TRUE(stuck);
  ASSERT_EQ(stuck->size(), 1u);
  EXPECT_EQ((*stuck)[0]["x"], 120);

  // Removing the note closes its sticky window and unsticks it.
  auto& page = second.page("settings");
  ASSERT_TRUE(second.invoke("main", "note_remove", {{"id", id}}));
  EXPECT_FALSE(window->is_visible());
  EXPECT_EQ(*second.invoke("main", "sticky_is_stuck", {{"noteId", id}}), false);
  const auto removed = page.events_named("notes:changed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].payload, (json{{"id", id}, {"type", "delete"}}));
}

}  // namespace
}  // namespace kelvo::testing
