/*
 * Checks a key-value store kept in one JSON file, and the plugin that hands out such stores by
 * file name. Changes stay in memory until save(), which replaces the file as a whole; open() and
 * reload() read it back. The tests cover what happens around that path: an unreadable file, a save
 * that fails, bytes that are not UTF-8, and names that point outside the data directory.
 */
#include "kelvo/host/json_store.h"

#include "temp_directory.h"

namespace kelvo::host {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;
using json = kelvo::Json;

TEST(JsonStore, SavesAndReloadsValues) {
  TempDir dir;
  // The "nested" directory does not exist yet: opening must cope with that, and the save has to
  // create it.
  auto path = dir / "nested" / kSettingsStoreFile;
  auto store = JsonStore::open(path);
  EXPECT_FALSE(store->get(kSettingsStoreKey));
  store->set(kSettingsStoreKey, json{{"general", {{"showTrayIcon", false}}}});
  store->set("other", 3);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(json::parse(read_file(path))["settings"]["general"]["showTrayIcon"], false);

  auto again = JsonStore::open(path);
  // Keys come back in sorted order, not in the order they were set.
  EXPECT_EQ(again->keys(), (std::vector<std::string>{"other", "settings"}));
  EXPECT_TRUE(again->remove("other"));
  EXPECT_FALSE(again->remove("other"));
  ASSERT_TRUE(again->save());
  // Reads the file again, so the check below shows that the removal reached the disk and not just
  // the memory.
  again->reload();
  EXPECT_FALSE(again->has("other"));
  EXPECT_EQ(*again->get("settings"), (json{{"general", {{"showTrayIcon", false}}}}));
  // Nothing but the store file is left behind by the atomic writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(JsonStore, BadFileGivesAnEmptyStoreAndIsKeptAside) {
  struct Case {
    const char* name;
    const char* content;
  };
  for (const Case& c : {Case{"truncated", "{\"settings\": {\"gen"}, Case{"not an object", "[1,2]"},
                        Case{"binary", "\x01\x02\xff"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / kSettingsStoreFile;
    write_file(path, c.content);
    auto store = JsonStore::open(path);
    EXPECT_TRUE(store->keys().empty());
    auto aside = path;
    // Appends to the file name itself; the / operator would make it a path below the file.
    aside += ".corrupt";
    EXPECT_EQ(read_file(aside), c.content);
    // A second bad file does not overwrite the first one kept aside.
    write_file(path, "{bad");
    // Opening alone moves the bad file aside, so the returned store is not needed.
    JsonStore::open(path);
    EXPECT_EQ(read_file(aside), c.content);
    auto second = path;
    second += ".corrupt-1";
    EXPECT_EQ(read_file(second), "{bad");
  }
}

TEST(JsonStore, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryBehind) {
  TempDir dir;
  auto path = dir / "blocked.dat";
  std::filesystem::create_directories(
      path / "child");  // nothing can be renamed over a non-empty directory
  auto store = JsonStore::open(path);
  store->set("k", 1);
  // The target is a non-empty directory, so the final rename fails after the new content has been
  // prepared.
  auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().variant(), kelvo::AppError::Variant::Io);
  EXPECT_TRUE(std::filesystem::is_directory(path / "child"));
  // Only blocked.dat itself remains, so the temporary file was removed on the failure path.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(*store->get("k"), 1);  // still in memory for the next attempt
}

// Values may carry file names or clipboard text of any bytes; the save must not throw.
TEST(JsonStore, BadBytesAreSavedAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // Each offending byte is replaced by its own U+FFFD, not each sequence: the two bytes of the
  // overlong form give two, the three of the surrogate give three.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x80", r},                  // lone continuation byte
      {"\xc0\xaf", r + r},          // overlong "/"
      {"\xed\xa0\x80", r + r + r},  // surrogate
      {"caf\xe9", "caf" + r},       // cut at the end
  };
  for (const auto& [bytes, stored] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TempDir dir;
    auto path = dir / kSettingsStoreFile;
    auto store = JsonStore::open(path);
    // The bad bytes serve as key and as value, since both end up in the file.
    store->set(bytes, json{{"path", bytes}});
    ASSERT_TRUE(store->save());
    auto again = JsonStore::open(path);
    // The reloaded store knows the key only in its replaced form.
    EXPECT_EQ(again->keys(), std::vector<std::string>{stored});
    EXPECT_EQ(*again->get(stored), (json{{"path", stored}}));
  }
}

TEST(StorePlugin, OneObjectPerFileAndNoEscapingTheDataDirectory) {
  TempDir dir;
  StorePlugin plugin(dir.path());
  auto a = plugin.store("settings.dat");
  auto b = plugin.store("./settings.dat");
  ASSERT_TRUE(a && b);
  // Both spellings name one file and must share one object; two stores on it would overwrite each
  // other's saves.
  EXPECT_EQ(a->get(), b->get());
  // The last name starts inside the directory but climbs out: "a/.." is back at the top, and the
  // next ".." is above it. The empty name refers to no file at all.
  for (const char* bad : {"", "../x.dat", "/etc/passwd", "a/../../x"}) {
    auto refused = plugin.store(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().variant(), kelvo::AppError::Variant::Validation);
  }
}

}  // namespace
}  // namespace kelvo::host
