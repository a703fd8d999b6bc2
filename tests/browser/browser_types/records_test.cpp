// The browser records read from parsed JSON and written back: required and
// optional keys, strict integers, the omissions, and the key debug form.

#include <gtest/gtest.h>

#include <unordered_set>

#include "kelvo/base/json.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_types {
namespace {

kelvo::Json tab_json() {
  return kelvo::Json::parse(R"({"id":"7","browser":{"family":"chromium","variant":"chrome",
    "profileId":"Default"},"windowId":"1","index":3,"title":"T","url":"https://a.test/",
    "isActive":true,"isPinned":false,"isAudible":false,"extra":[1,2]})");
}

TEST(BrowserRecordsTest, TabReadsAndWritesWithItsOmissions) {
  auto tab = read_tab(tab_json());
  ASSERT_TRUE(tab) << tab.error();
  EXPECT_EQ(tab->browser.profile_id, "Default");
  EXPECT_EQ(kelvo::Json(*tab).dump(),
            R"({"id":"7","browser":{"family":"chromium","variant":"chrome","profileId":"Default"},)"
            R"("windowId":"1","index":3,"title":"T","url":"https://a.test/","isActive":true,)"
            R"("isPinned":false,"isAudible":false})");
  auto with_nulls = tab_json();
  with_nulls["faviconUrl"] = nullptr;
  with_nulls["groupName"] = "work";
  auto read = read_tab(with_nulls);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->favicon_url);
  EXPECT_EQ(kelvo::Json(*read)["groupName"], "work");
}

TEST(BrowserRecordsTest, TabRefusesBadMembers) {
  struct Case {
    const char* key;
    kelvo::Json value;  // null: the key is removed
  };
  const Case cases[] = {
      {"id", 7},
      {"windowId", 1},
      {"isActive", nullptr},
      {"isPinned", nullptr},
      {"isAudible", "true"},
      {"index", -1},
      {"index", 2.0},
      {"index", 4294967296ULL},
      {"browser", kelvo::Json::parse(R"({"family":"chromium","variant":"chrome"})")},
      {"browser", kelvo::Json::parse(R"({"family":"Chrome","variant":"c","profileId":"p"})")},
  };
  for (const auto& c : cases) {
    auto value = tab_json();
    if (c.value.is_null())
      value.erase(c.key);
    else
      value[c.key] = c.value;
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(read_tab(value));
  }
  auto widest = tab_json();
  widest["index"] = 4294967295ULL;
  EXPECT_TRUE(read_tab(widest));
}

TEST(BrowserRecordsTest, OneBadTabRefusesTheList) {
  auto list = kelvo::Json::array({tab_json(), tab_json()});
  EXPECT_TRUE(read_tab_list(list));
  list[1].erase("isAudible");
  EXPECT_FALSE(read_tab_list(list));
  EXPECT_FALSE(read_tab_list(kelvo::Json(nullptr)));
  EXPECT_TRUE(read_tab_list(kelvo::Json::array())->empty());
}

TEST(BrowserRecordsTest, PageSnapshotNeedsMetaAndWritesOgImageAlways) {
  EXPECT_FALSE(
      read_page_snapshot(kelvo::Json::parse(R"({"url":"u","title":"t","readableText":"r"})")));
  auto empty_meta =
      read_page_snapshot(kelvo::Json::parse(R"({"url":"u","title":"t","readableText":"r",
        "html":null,"meta":{}})"));
  ASSERT_TRUE(empty_meta) << empty_meta.error();
  EXPECT_EQ(kelvo::Json(*empty_meta).dump(),
            R"({"url":"u","title":"t","readableText":"r","meta":{"ogImage":null}})");
  auto full = read_page_snapshot(kelvo::Json::parse(
      R"({"url":"u","title":"t","readableText":"r","selection":"s",
        "meta":{"lang":"en","ogImage":"i","description":"d"}})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(kelvo::Json(full->meta).dump(), R"({"description":"d","ogImage":"i","lang":"en"})");
  EXPECT_EQ(kelvo::Json(*full)["selection"], "s");
}

TEST(BrowserRecordsTest, PageMatchAttrsAreStringsWrittenByName) {
  auto matches = read_page_matches(kelvo::Json::parse(
      R"([{"tag":"a","attrs":{"href":"/x","class":"c"},"textContent":"X"},
          {"tag":"p","attrs":{},"textContent":""}])"));
  ASSERT_TRUE(matches) << matches.error();
  EXPECT_EQ(kelvo::Json((*matches)[0]).dump(),
            R"({"tag":"a","attrs":{"class":"c","href":"/x"},"textContent":"X"})");
  for (const char* bad :
       {R"([{"tag":"a","attrs":{"n":1},"textContent":""}])",
        R"([{"tag":"a","attrs":[],"textContent":""}])", R"([{"tag":"a","textContent":""}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_page_matches(kelvo::Json::parse(bad)));
  }
}

TEST(BrowserRecordsTest, APageActionIsWrittenAsTheObjectNamingItsKind) {
  EXPECT_EQ(kelvo::Json(PageAction::ScrollToTop).dump(), R"({"kind":"scrollToTop"})");
}

TEST(BrowserRecordsTest, KeyDebugFormEqualityAndHash) {
  const BrowserKey chrome{BrowserFamily::Chromium, "chrome"};
  EXPECT_EQ(debug_form(chrome), R"(BrowserKey { family: Chromium, variant: "chrome" })");
  EXPECT_EQ(debug_form(BrowserKey{BrowserFamily::Safari, "a\"b\\c\n\x01"}),
            R"(BrowserKey { family: Safari, variant: "a\"b\\c\n\u{1}" })");
  EXPECT_EQ(kelvo::Json(chrome).dump(), R"({"family":"chromium","variant":"chrome"})");
  const std::unordered_set<BrowserKey, BrowserKeyHash> keys = {
      chrome, {BrowserFamily::Chromium, "Chrome"}, {BrowserFamily::Firefox, "chrome"}};
  EXPECT_EQ(keys.size(), 3U);
  EXPECT_TRUE(keys.contains(key_of(BrowserId{BrowserFamily::Chromium, "chrome", "Profile 1"})));
}

TEST(BrowserRecordsTest, HistoryAndBookmarksWrittenText) {
  const BrowserId firefox{BrowserFamily::Firefox, "firefox", "p"};
  const struct {
    kelvo::Json written;
    std::string_view text;
  } cases[] = {
      {HistoryEntry{"https://a", "A", firefox, -1, 2},
       R"({"url":"https://a","title":"A","browser":{"family":"firefox","variant":"firefox",)"
       R"("profileId":"p"},"lastVisitAt":-1,"visitCount":2})"},
      {Bookmark{"b1", firefox, "B", "https://b", {"Bar", "Sub"}, 7},
       R"({"id":"b1","browser":{"family":"firefox","variant":"firefox","profileId":"p"},)"
       R"("title":"B","url":"https://b","folderPath":["Bar","Sub"],"addedAt":7})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written.dump(), c.text);
}

}  // namespace
}  // namespace kelvo::browser_types
