// The source-app filter folds case fully on both sides: the filter value and the
// stored name and bundle id.

#include <algorithm>

#include "clipboard_store_fixture.h"

namespace kelvo::clipboard_testing {
namespace {

class SourceAppFilterTest : public StoreFixture {
 protected:
  SourceAppFilterTest() {
    const std::vector<std::pair<std::string, std::string>> apps = {
        {"sharp", R"({"name":"Straße Notes","bundleId":"org.strasse"})"},
        {"dotted", R"({"name":"İstanbul Maps"})"},
        {"sigma", R"({"name":"Οδυσσεύς Reader"})"},
        {"accent", R"({"name":"Mail","bundleId":"com.ÉDITEUR.mail"})"},
        {"plain", R"({"name":"Terminal","bundleId":"org.term"})"},
    };
    double at = kNow - 10;
    for (const auto& [id, app] : apps) {
      auto item = text_item(id, "shared words " + id, at++);
      item.source_app = app;
      capture(item);
    }
  }

  std::vector<std::string> ids_for(std::string app, std::string query = "  ") {
    auto found =
        store::search(conn(), *fts, query, 10, key(), store::ClipboardFilter{{}, app, {}, {}});
    EXPECT_TRUE(found) << found.error().message();
    std::vector<std::string> ids;
    if (found)
      for (const auto& item : found->items) ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(SourceAppFilterTest, FoldsFilterAndStoredNamesAlike) {
  struct Case {
    std::string filter;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      // German sharp s folds to "ss" on both sides.
      {"STRASSE NOTES", {"sharp"}},
      {"straße", {"sharp"}},
      {"STRAẞE", {"sharp"}},
      // Dotted capital I folds to "i" with a combining dot, not to a plain "i".
      {"İSTANBUL", {"dotted"}},
      {"i\u0307stanbul", {"dotted"}},
      {"ISTANBUL", {}},
      {"MAPS", {"dotted"}},
      // Final and medial sigma are one letter once folded.
      {"ΟΔΥΣΣΕΎΣ", {"sigma"}},
      {"οδυσσευσ", {}},
      {"οδυσσεύσ", {"sigma"}},
      // Accents are kept; the bundle id is folded as the name is.
      {"éditeur", {"accent"}},
      {"EDITEUR", {}},
      {" Org.Term ", {"plain"}},
      {"org", {"plain", "sharp"}},
      {"nowhere", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_for(c.filter), c.ids) << c.filter;
}

TEST_F(SourceAppFilterTest, AppliesToWordSearchAndPages) {
  EXPECT_EQ(ids_for("STRASSE", "shared"), std::vector<std::string>{"sharp"});
  EXPECT_EQ(ids_for("ΟΔΥΣΣΕΎΣ", "words"), std::vector<std::string>{"sigma"});

  auto page =
      store::list_initial(conn(), 10, key(), store::ClipboardFilter{{}, "İSTANBUL", {}, {}});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->recent.size(), 1u);
  EXPECT_EQ(page->recent[0].id, "dotted");

  auto older = store::list_older(conn(), store::Cursor{kNow, "zz"}, 10, key(),
                                 store::ClipboardFilter{{}, "straße", {}, {}});
  ASSERT_TRUE(older) << older.error().message();
  ASSERT_EQ(older->items.size(), 1u);
  EXPECT_EQ(older->items[0].id, "sharp");
}

}  // namespace
}  // namespace kelvo::clipboard_testing
