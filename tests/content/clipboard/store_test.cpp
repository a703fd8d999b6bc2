#include <fstream>
#include <functional>

#include "clipboard_store_fixture.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/schema.h"
#include "sqlite_shell.h"

namespace kelvo::clipboard_testing {
namespace {

using StoreTest = StoreFixture;

TEST_F(StoreTest, RepeatedCaptureReplacesTheOlderRowCarryingFavouriteAndTitle) {
  capture(text_item("a", "hello world", kNow - 10));
  ASSERT_TRUE(store::toggle_favorite(conn(), "a"));
  ASSERT_TRUE(store::set_custom_title(conn(), "a", std::string("  Greeting "), key()));

  const auto second = capture(text_item("b", "hello world", kNow));
  EXPECT_EQ(second.inserted_id, "b");
  EXPECT_EQ(second.replaced_id, "a");
  EXPECT_TRUE(second.favorite);
  EXPECT_EQ(second.custom_title, "Greeting");
  EXPECT_FALSE(second.replaced_image_path);
  EXPECT_EQ(query("SELECT COUNT(*) FROM clipboard_items"), 1);
  EXPECT_EQ(query("SELECT COUNT(*) FROM cloud_sync_items_journal WHERE item_id = 'a' AND "
                  "is_tombstone = 1 AND is_dirty = 1 AND category_id = 'clipboard'"),
            1);

  // Same content under another type is another item; its own title wins.
  auto html = text_item("c", "hello world", kNow);
  html.type = "html";
  html.custom_title = "mine";
  const auto third = capture(html);
  EXPECT_FALSE(third.replaced_id);
  EXPECT_EQ(third.custom_title, "mine");
}

TEST_F(StoreTest, ACaptureIsOneTransaction) {
  capture(text_item("a", "same text", kNow - 10));
  // The new row cannot be written: the duplicate's removal must not stay.
  ASSERT_TRUE(conn().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON clipboard_items WHEN NEW.id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto failed =
      store::record_capture(conn(), text_item("b", "same text", kNow), nullptr, key(), {}, kNow);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("refused"), std::string::npos);
  EXPECT_EQ(query("SELECT COUNT(*) FROM clipboard_items WHERE id = 'a'"), 1);
  EXPECT_EQ(query("SELECT COUNT(*) FROM cloud_sync_items_journal"), 0);
}

TEST_F(StoreTest, RetentionEvictsOldNonFavouritesAndTheOldestBeyondTheCap) {
  capture(text_item("old", "old text", kNow - 1000));
  capture(text_item("fav", "old favourite", kNow - 1000));
  ASSERT_TRUE(store::toggle_favorite(conn(), "fav"));
  const auto result = capture(text_item("new", "new text", kNow), 500.0);
  EXPECT_EQ(result.evicted_ids, std::vector<std::string>{"old"});
  // A capture older than the retention is written and evicted in one call.
  const auto stale = capture(text_item("stale", "stale text", kNow - 600), 500.0);
  EXPECT_EQ(stale.evicted_ids, std::vector<std::string>{"stale"});
  auto hits = fts->search_page("stale", 10, 0);
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());

  auto evicted = store::cleanup(conn(), 1, 1e12, kNow);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(*evicted, std::vector<std::string>{"fav"});  // favourites count under the cap
}

// The cap's row count is not taken afresh on every capture; whatever wrote
// to the table since, the cap must still see exactly the rows there are.
TEST_F(StoreTest, TheCapSeesEveryRowHoweverTheTableChanged) {
  constexpr std::int64_t kCap = 3;
  int next = 0;
  auto add = [&](const std::string& id) {
    ASSERT_TRUE(store::add_item_with_hash(conn(), text_item(id, "text " + id, kNow - 100 + next++),
                                          std::nullopt, key()));
  };
  const struct {
    const char* what;
    std::function<void()> change;
  } kChanges[] = {
      {"new rows on this connection", [&] { add("a"), add("b"), add("c"), add("d"); }},
      {"a row replaced by its own id", [&] { add("d"); }},
      {"a row written by another connection",
       [&] {
         storage::testing::sqlite3_cli(
             data->path(),
             "INSERT INTO clipboard_items (id, item_type, created_at) VALUES ('e', 'text', 1);");
       }},
      {"rows deleted by another connection",
       [&] { storage::testing::sqlite3_cli(data->path(), "DELETE FROM clipboard_items;"); }},
      {"rows written after the others' delete", [&] { add("f"), add("g"), add("h"), add("i"); }},
      {"every row deleted here", [&] { ASSERT_TRUE(store::clear_non_favorites(conn(), key())); }},
      {"rows and a replacement with recursive triggers on",
       [&] {
         add("j"), add("k"), add("l");
         ASSERT_TRUE(conn().execute_batch("PRAGMA recursive_triggers = ON;"));
         add("l"), add("m");
         ASSERT_TRUE(conn().execute_batch("PRAGMA recursive_triggers = OFF;"));
       }},
      {"the table dropped and made again",
       [&] {
         ASSERT_TRUE(conn().execute_batch("DROP TABLE clipboard_items;"));
         ASSERT_TRUE(store::init_table(conn()));
         add("n"), add("o"), add("p"), add("q"), add("r");
       }},
  };
  for (const auto& step : kChanges) {
    SCOPED_TRACE(step.what);
    step.change();
    const auto rows = query("SELECT COUNT(*) FROM clipboard_items");
    auto evicted = store::cleanup(conn(), kCap, 1e12, kNow);
    ASSERT_TRUE(evicted) << evicted.error().message();
    EXPECT_EQ(std::int64_t(evicted->size()), std::max<std::int64_t>(0, rows - kCap));
    EXPECT_EQ(query("SELECT COUNT(*) FROM clipboard_items"), std::min(rows, kCap));
  }
}

TEST_F(StoreTest, TextIsEncryptedAtRestAndPlainInTheIndex) {
  auto item = text_item("secret", "zebracorn marmalade", kNow);
  item.custom_title = "quixotic";
  capture(item);
  const auto dump = storage::testing::sqlite3_cli(
      data->path(),
      "SELECT content || '|' || preview || '|' || custom_title FROM clipboard_items;");
  EXPECT_EQ(dump.find("zebracorn"), std::string::npos);
  EXPECT_EQ(dump.find("quixotic"), std::string::npos);
  EXPECT_EQ(dump.rfind("enc:v1:", 0), 0u);
  for (const auto& file : {data->path(), std::filesystem::path(data->path().string() + "-wal")}) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("zebracorn"), std::string::npos) << file;
  }
  auto hits = fts->search_page("zebra", 10, 0);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].clip_id, "secret");
  EXPECT_NE((*hits)[0].snippet.find("\x01zebracorn\x02"), std::string::npos);
}

TEST_F(StoreTest, StoredFormsReadBackByTheirRules) {
  auto item = text_item("k", "body", kNow);
  item.redacted_kinds = std::vector<std::string>{};
  capture(item);
  ASSERT_TRUE(conn().execute_batch(
      "INSERT INTO clipboard_items (id, item_type, content, preview, created_at, favorite, "
      "metadata, redacted_kinds) VALUES ('legacy', 'text', 'plain old', 'enc:v1:AAAA', 1, 0, "
      "'not json', 'a,,b')"));
  auto k = store::get_item(conn(), "k", key());
  ASSERT_TRUE(k && *k);
  EXPECT_FALSE((*k)->redacted_kinds);
  EXPECT_EQ(query("SELECT COUNT(*) FROM clipboard_items WHERE redacted_kinds IS NULL AND id='k'"),
            1);
  auto legacy = store::get_item(conn(), "legacy", key());
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ((*legacy)->content, "plain old");
  EXPECT_FALSE((*legacy)->preview);
  EXPECT_FALSE((*legacy)->metadata);
  EXPECT_EQ((*legacy)->redacted_kinds, (std::vector<std::string>{"a", "", "b"}));
  auto missing = store::get_item(conn(), "nope", key());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(StoreTest, ImagesHashOnlyTheirOwnCachedFile) {
  const auto cache = dir.path() / "clipboard_cache";
  std::filesystem::create_directories(cache);
  auto write = [](const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  write(cache / "img.png", "PNGDATA");
  write(cache / "other.png", "PNGDATA");
  std::filesystem::create_symlink(cache / "img.png", cache / "link.png");
  struct Case {
    std::string id;
    std::filesystem::path path;
    bool hashed;
  };
  for (const auto& c : std::vector<Case>{{"img", cache / "img.png", true},
                                         {"img", cache / "other.png", false},
                                         {"link", cache / "link.png", false},
                                         {"img", dir.path() / "img.png", false}})
    EXPECT_EQ(store::compute_content_hash("image", c.path.string(), c.id, key()).has_value(),
              c.hashed)
        << c.path;
  EXPECT_FALSE(store::compute_content_hash("text", std::nullopt, "x", key()));
  EXPECT_NE(*store::compute_content_hash("text", std::string("a"), "x", key()),
            *store::compute_content_hash("html", std::string("a"), "x", key()));
}

TEST_F(StoreTest, AnImageCaptureWithoutContentKeepsItsRow) {
  store::ClipboardItem image;
  image.id = "pic";
  image.type = "image";
  image.content = (dir.path() / "clipboard_cache" / "pic.png").string();
  image.created_at = kNow - 5;
  capture(image);
  image.content.reset();
  image.created_at = kNow;
  const auto again = capture(image);
  EXPECT_EQ(again.replaced_id, "pic");
  EXPECT_FALSE(again.replaced_image_path);
  auto stored = store::get_item(conn(), "pic", key());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->content, (dir.path() / "clipboard_cache" / "pic.png").string());

  auto deleted = store::delete_item_with_fts(conn(), "pic", key(), *fts);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, (dir.path() / "clipboard_cache" / "pic.png").string());
  auto unknown = store::delete_item(conn(), "ghost", key());
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(query("SELECT COUNT(*) FROM cloud_sync_items_journal WHERE item_id = 'ghost'"), 1);
}

TEST_F(StoreTest, ChangesAndClearing) {
  auto toggled = store::toggle_favorite(conn(), "ghost");
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error().message(),
            "Database error: Failed to read favorite: Query returned no rows");
  capture(text_item("a", "alpha", kNow - 3));
  capture(text_item("b", "bravo", kNow - 2));
  capture(text_item("c", "charlie", kNow - 1));
  EXPECT_EQ(*store::toggle_favorite(conn(), "c"), true);
  ASSERT_TRUE(store::set_custom_title_with_fts(conn(), "b", std::string(" banner "), key(), *fts));
  EXPECT_EQ(fts->search_page("banner", 5, 0)->size(), 1u);
  ASSERT_TRUE(store::set_custom_title_with_fts(conn(), "b", std::string("   "), key(), *fts));
  EXPECT_EQ(fts->search_page("banner", 5, 0)->size(), 0u);
  auto cleared = store::clear_non_favorites_with_fts(conn(), key(), *fts);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->removed_ids.size(), 2u);
  EXPECT_EQ(fts->search_page("alpha", 5, 0)->size(), 0u);
  auto count = store::count(conn());
  ASSERT_TRUE(count);
  EXPECT_EQ(count->total, 1u);
  EXPECT_EQ(count->favorites, 1u);
}

TEST_F(StoreTest, PagesByKeysetWithTiesOrderedById) {
  for (const auto& [id, at] : std::vector<std::pair<std::string, double>>{
           {"a", 1}, {"b", 2}, {"c", 3}, {"d", 3}, {"e", 5}})
    capture(text_item(id, "item " + id, kNow - 100 + at));
  auto first = store::list_initial(conn(), 2, key(), std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->recent.size(), 2u);
  EXPECT_EQ(first->recent[0].id, "e");
  EXPECT_EQ(first->recent[1].id, "d");
  ASSERT_TRUE(first->next_cursor);
  auto second = store::list_older(conn(), *first->next_cursor, 2, key(), std::nullopt);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->items.size(), 2u);
  EXPECT_EQ(second->items[0].id, "c");
  EXPECT_EQ(second->items[1].id, "b");
  auto third = store::list_older(conn(), *second->next_cursor, 2, key(), std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->items.size(), 1u);
  EXPECT_FALSE(third->next_cursor);
  auto zero = store::list_initial(conn(), 0, key(), std::nullopt);
  EXPECT_TRUE(zero->recent.empty());
  EXPECT_FALSE(zero->next_cursor);

  auto page = store::export_for_sync(conn(), std::nullopt, 4, key());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 4u);
  EXPECT_EQ(page->items[0].content, "item e");
  auto rest = store::export_for_sync(conn(), page->next_cursor, 4, key());
  EXPECT_EQ(rest->items.size(), 1u);
  EXPECT_FALSE(rest->next_cursor);
}

TEST_F(StoreTest, FiltersAndSearch) {
  auto note = text_item("n", "Café au lait", kNow - 3);
  note.source_app = R"({"name":"Notes","bundleId":"org.notes"})";
  capture(note);
  auto image = text_item("i", "picture", kNow - 2);
  image.type = "image";
  capture(image);
  auto html = text_item("h", "<b>CAFE</b> autumn", kNow - 1);
  html.type = "html";
  capture(html);

  struct Case {
    store::ClipboardFilter filter;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {{" IMAGES ", {}, {}, {}}, {"i"}},
      {{"TEXT", {}, {}, {}}, {"h", "n"}},
      {{{}, "note", {}, {}}, {"n"}},
      {{{}, {}, kNow - 2, kNow - 2}, {"i"}},
  };
  for (const auto& c : cases) {
    auto found = store::search(conn(), *fts, "  ", 10, key(), c.filter);
    ASSERT_TRUE(found);
    std::vector<std::string> ids;
    for (const auto& item : found->items) ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids);
  }
  auto inactive =
      store::search(conn(), *fts, "", 10, key(), store::ClipboardFilter{" all ", "  ", {}, {}});
  EXPECT_TRUE(inactive->items.empty());

  auto words = store::search(conn(), *fts, "Café  AU", 10, key(), std::nullopt);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->items.size(), 2u);
  auto punctuation = store::search(conn(), *fts, "\"*:( AND", 10, key(), std::nullopt);
  ASSERT_TRUE(punctuation) << punctuation.error().message();
  auto filtered =
      store::search(conn(), *fts, "cafe", 10, key(), store::ClipboardFilter{"html", {}, {}, {}});
  ASSERT_EQ(filtered->items.size(), 1u);
  EXPECT_EQ(filtered->items[0].id, "h");
  EXPECT_EQ(store::search(conn(), *fts, "cafe", 0, key(), std::nullopt)->items.size(), 0u);

  auto apps = store::list_source_apps(conn());
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].name, "Notes");
  EXPECT_EQ((*apps)[0].bundle_id, "org.notes");
}

TEST_F(StoreTest, SearchBeforeTheFillAnswersIndexingAndTheFillRepairsHashes) {
  capture(text_item("a", "kumquat", kNow));
  ASSERT_TRUE(conn().execute_batch("UPDATE clipboard_items SET content_hash = NULL"));
  auto fresh = store::ClipboardFts::new_in_memory();
  ASSERT_TRUE(fresh);
  auto before = store::search(conn(), **fresh, "kumquat", 10, key(), std::nullopt);
  EXPECT_FALSE(before->ready);
  EXPECT_TRUE(before->items.empty());
  auto filled = store::rebuild_from_disk(conn(), **fresh, key());
  ASSERT_TRUE(filled);
  EXPECT_FALSE(*filled);
  (*fresh)->mark_ready();
  EXPECT_EQ(store::search(conn(), **fresh, "kum", 10, key(), std::nullopt)->items.size(), 1u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM clipboard_items WHERE content_hash IS NOT NULL"), 1);
}

TEST_F(StoreTest, SyncedItemsRespectRetentionUnlessFavourite) {
  auto old = text_item("s", "synced", kNow - 100.0 * 86'400'000);
  EXPECT_FALSE(*store::apply_synced_item_with_fts(conn(), old, key(), *fts, std::nullopt, kNow));
  old.favorite = true;
  EXPECT_TRUE(*store::apply_synced_item_with_fts(conn(), old, key(), *fts, std::nullopt, kNow));
  auto bare = old;
  bare.content.reset();
  bare.preview.reset();
  EXPECT_TRUE(*store::apply_synced_item(conn(), bare, key(), std::nullopt, kNow));
  EXPECT_EQ((*store::get_item(conn(), "s", key()))->content, "synced");
}

TEST_F(StoreTest, MergedText) {
  capture(text_item("t", "plain", kNow - 3));
  auto image = text_item("i", "pic", kNow - 2);
  image.type = "image";
  capture(image);
  auto html = text_item("h", "<p>one</p><p>two</p>", kNow - 1);
  html.type = "html";
  capture(html);
  auto upper = text_item("u", "upper", kNow);
  upper.type = "Text";
  capture(upper);
  auto merged = store::get_merged_text(conn(), {"t", "i", "gone", "h", "t", "u"}, key());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->text, "plain\none two\nplain");
  EXPECT_EQ(merged->skipped_count, 2u);
}

TEST_F(StoreTest, TheFillNeverOverwritesANewerEntry) {
  fts->begin_fill();
  ASSERT_TRUE(fts->upsert_full("a", {}, std::string("fresh words"), {}, {}));
  ASSERT_TRUE(fts->remove("b"));
  std::vector<storage::PrefixIndex::Batch> batches;
  batches.push_back(store::ClipboardFts::make_fill_batch({{"a", {}, "stale words", {}, {}},
                                                          {"b", {}, "deleted words", {}, {}},
                                                          {"c", {}, "other words", {}, {}}}));
  fts->end_fill(std::move(batches));
  EXPECT_EQ(fts->search_page("fresh", 5, 0)->size(), 1u);
  EXPECT_EQ(fts->search_page("stale", 5, 0)->size(), 0u);
  EXPECT_EQ(fts->search_page("deleted", 5, 0)->size(), 0u);
  EXPECT_EQ(fts->search_page("other", 5, 0)->size(), 1u);
}

TEST(RowId, IsSipHash13UnderTheZeroKey) {
  // Reference values: CPython's bytes hash (SipHash-1-3) with PYTHONHASHSEED=0.
  EXPECT_EQ(store::rowid_for("a"), 4644417185603328019);
  EXPECT_EQ(store::rowid_for("abc"), -4594863902769663758);
  EXPECT_EQ(store::rowid_for("clip-1"), -167150608726827406);
  EXPECT_EQ(store::rowid_for("0123456789abcdef-uuid"), 4106137282735718893);
}

TEST(SourceAppText, TakesTrimmedNameBundleAndTitle) {
  EXPECT_EQ(store::extract_source_app_text(R"({"name":"  Mail ","bundleId":"org.mail"})"),
            "Mail org.mail");
  EXPECT_EQ(store::extract_source_app_text(std::string("not json")), "");
  EXPECT_EQ(store::extract_source_app_text(R"({"name":3,"iconUrl":"x"})"), "");
}

}  // namespace
}  // namespace kelvo::clipboard_testing
