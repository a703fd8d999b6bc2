/*
 * Tests the file preview that one command both opens and closes. A toggle shows a path, switches
 * when the panel is up with a different one, and hides the panel when it is the same path. What
 * counts as the same is decided by the path comparison in the first test.
 */
#include "kelvo/platform/quicklook.h"

#include <gtest/gtest.h>

#include "temp_directory.h"

namespace kelvo::platform {
namespace {

// Doubled and trailing slashes and "." make no difference. Letter case does, ".." is not resolved,
// and a relative path never equals an absolute one.
TEST(SamePreviewPath, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/tmp/a", "/tmp/a", true},   {"/tmp//a", "/tmp/a", true}, {"/tmp/a/", "/tmp/a", true},
      {"/tmp/./a", "/tmp/a", true}, {"/tmp/A", "/tmp/a", false}, {"/tmp/b/../a", "/tmp/a", false},
      {"tmp/a", "/tmp/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_preview_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(QuickLookToggle, ShowsSwitchesAndHides) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  testing::write_file(dir / "a b.txt", "x");
  auto panel = std::make_shared<InMemoryPreviewPanel>();
  QuickLook quick_look(panel);
  // Before the first toggle the source already reports one item, but asking for it gives nothing.
  EXPECT_EQ(quick_look.data_source().item_count(), 1u);
  EXPECT_FALSE(quick_look.data_source().item_at(0));

  EXPECT_TRUE(quick_look.toggle(dir / "a b.txt"));
  EXPECT_TRUE(panel->is_visible());
  // The space becomes %20 in the file URL.
  EXPECT_EQ(panel->shown_item()->url, "file://" + dir.path().string() + "/a%20b.txt");
  EXPECT_FALSE(panel->shown_item()->is_directory);

  EXPECT_TRUE(quick_look.toggle(dir / "folder"));  // another path: switches, stays up
  EXPECT_TRUE(panel->is_visible());
  EXPECT_TRUE(panel->shown_item()->is_directory);
  // A folder's URL ends in a slash, though the path given had none.
  EXPECT_TRUE(panel->shown_item()->url.ends_with("/folder/"));

  EXPECT_TRUE(quick_look.toggle(dir.path().string() + "/folder/"));  // the same path: hides
  EXPECT_FALSE(panel->is_visible());

  EXPECT_TRUE(quick_look.toggle(dir / "folder"));
  // The panel closes without the toggle knowing. If it went by the remembered path alone, the next
  // call would hide instead of show.
  panel->close_by_user();
  EXPECT_TRUE(quick_look.toggle(dir / "folder"));  // closed meanwhile: shows again
  EXPECT_TRUE(panel->is_visible());

  // No previewer to hide or to switch: the toggle says so.
  panel->set_available(false);
  EXPECT_FALSE(quick_look.toggle(dir / "folder"));
  // A switch that fails must leave the panel as it was, so the folder is still the item shown
  // below.
  EXPECT_FALSE(quick_look.toggle(dir / "a b.txt"));
  EXPECT_TRUE(panel->is_visible());
  EXPECT_TRUE(panel->shown_item()->is_directory);

  // Without a panel the toggle returns false instead of using the null pointer.
  EXPECT_FALSE(QuickLook(nullptr).toggle(dir / "folder"));
}

}  // namespace
}  // namespace kelvo::platform
