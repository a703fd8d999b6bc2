// A tab list read with its message gives what the whole message parsed as a
// value, then its payload read by read_tab_list, gave: the same tabs, the
// same refusal text, or an unreadable message, whether the payload comes
// after the event's name (read from the text) or before it (read as a value).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "protocol.h"

namespace kelvo::browser_bridge {
namespace {

using browser_types::Tab;
using TabListResult = Expected<std::vector<Tab>, std::string>;

// Wraps each payload in two message texts, one with the event's name first and one with the
// payload first, and runs two readers over both. The outside reference parses the text into a
// value tree and hands its payload to read_tab_list; the other is read_companion_message, which
// fills the event's tabs itself. Both answers are folded into one Outcome, so they can be compared
// by verdict first and then by tabs or refusal text. The payloads are pasted together as raw JSON
// text, which lets a case hold repeated keys or broken syntax. A second test covers messages that
// are not tab events and forms that are turned down.
enum class Verdict { Read, Refused, Unreadable };

// The result means something only for Read and Refused. An Unreadable outcome still holds an empty
// list, which looks like a successful read, so the verdict has to be compared first.
struct Outcome {
  Verdict verdict = Verdict::Unreadable;
  TabListResult result = std::vector<Tab>{};
};

Outcome outcome_of(std::optional<TabListResult> result) {
  if (!result) return {};
  // The verdict is taken before the result is moved from on the next line.
  const Verdict verdict = *result ? Verdict::Read : Verdict::Refused;
  return {verdict, std::move(*result)};
}

Outcome read_as_a_value(const std::string& text) {
  kelvo::Json message;
  try {
    // Both readers must stop at the same depth. The message, the payload array and the tab are
    // three levels, so an extra member of 125 nested arrays makes 128 and is read, while 126 makes
    // 129 and is unreadable. Inside the browser object, a fourth level, 124 arrays reach the same
    // 128.
    JsonCursor cursor(text, false, kMaxMessageDepth + 1);
    message = cursor.read_value();
    cursor.expect_end();
  } catch (const JsonReadFailure&) {
    return {};
  }
  // Outside the try, because a refusal comes back as a value with its text and must not be mixed
  // up with a parse failure.
  return outcome_of(browser_types::read_tab_list(message["payload"]));
}

Outcome read_with_the_message(const std::string& text) {
  auto message = read_companion_message(text);
  if (!message) return {};
  // std::get throws if the message is not an Event, so this helper is only for texts whose type is
  // event.
  auto& event = std::get<Event>(*message);
  // A tab event delivers its list through tabs alone and leaves the payload null, whichever of
  // name and payload came first.
  EXPECT_TRUE(event.payload.is_null());
  // Had tabs been left empty, the outcome would be Unreadable, so Read or Refused also shows that
  // the list was filled in.
  return outcome_of(std::move(event.tabs));
}

const std::string kBrowser = R"({"family":"chromium","variant":"chrome","profileId":"Default"})";

// A tab whose members are the defaults, with `changes` after them: a change
// of a default member takes its value and keeps the default's place.
std::string tab(const std::string& changes = "", const std::vector<std::string>& removed = {}) {
  // The values are raw JSON, so strings bring their own quotes. A vector keeps the members in this
  // order, which matters where a tab has several faults and the first one is named.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"id", R"("7")"},     {"browser", kBrowser}, {"windowId", R"("1")"},
      {"index", "3"},       {"title", R"("T")"},   {"url", R"("https://a.test/")"},
      {"isActive", "true"}, {"isPinned", "false"}, {"isAudible", "false"}};
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (std::find(removed.begin(), removed.end(), key) != removed.end()) continue;
    if (!first) out += ",";
    out += "\"" + key + "\":" + value;
    first = false;
  }
  // The changes are appended as text, not merged: tab with "id":7 yields an object holding
  // "id":"7" first and "id":7 last, and the reader has to settle the repeated key. The comma is
  // dropped if no default member is left before them.
  if (!changes.empty()) out += (first ? "" : ",") + changes;
  return out + "}";
}

// Elements are joined unchecked, so "null", "5" or the malformed "[1,]" can stand where a tab
// belongs.
std::string list(const std::vector<std::string>& tabs) {
  std::string out = "[";
  for (std::size_t i = 0; i < tabs.size(); ++i) out += (i ? "," : "") + tabs[i];
  return out + "]";
}

// nested(2) gives [[]], so the argument is the number of array levels added.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// g++ 12 places this false positive (GCC bug 105329) at the test's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
TEST(TabListMessageTest, ReadsAsThePayloadParsedAsAValue) {
  struct Case {
    std::string payload;
    Verdict verdict;
  };
  // Refused and Unreadable differ in kind. An index of 4294967296 is valid JSON but one past the
  // largest accepted, 4294967295, so the list is refused; 1e400 overflows a double, so the whole
  // message is unreadable, even in a member no tab uses. The index is also judged by how it is
  // written: 2.0 and 1e2 are refused although they are whole, while -0 is read.
  const Case cases[] = {
      {list({}), Verdict::Read},
      {list({tab(), tab(R"("groupName":"work","faviconUrl":null)")}), Verdict::Read},
      // Repeated keys: the last value counts, the first place orders faults.
      {list({tab(R"("title":"A","title":"B")")}), Verdict::Read},
      {list({tab(R"("index":"x","index":4)")}), Verdict::Read},
      {list({tab(R"("index":4,"index":"x")")}), Verdict::Refused},
      {list({tab(R"("url":5,"id":7)")}), Verdict::Refused},
      {list({tab(R"("faviconUrl":true,"id":7,"faviconUrl":false)")}), Verdict::Refused},
      {list({tab(R"("browser":{"family":"firefox","variant":"ff","profileId":"p"})")}),
       Verdict::Read},
      {list({tab(R"("browser":{"family":"x","variant":"v","profileId":"p","family":"safari"})")}),
       Verdict::Read},
      {list({tab(R"("browser":{"variant":5,"family":"x","profileId":"p"})")}), Verdict::Refused},
      // Wrong types, numbers as the value tree writes them.
      {list({tab(R"("id":7)")}), Verdict::Refused},
      {list({tab(R"("id":1E2)")}), Verdict::Refused},
      {list({tab(R"("id":-0)")}), Verdict::Refused},
      {list({tab(R"("id":1.50)")}), Verdict::Refused},
      {list({tab(R"("id":true)")}), Verdict::Refused},
      {list({tab(R"("id":null)")}), Verdict::Refused},
      {list({tab(R"("id":[1])")}), Verdict::Refused},
      {list({tab(R"("id":{"a":1})")}), Verdict::Refused},
      {list({tab(R"("windowId":123456789012345678901234567890)")}), Verdict::Refused},
      {list({tab(R"("index":2.0)")}), Verdict::Refused},
      {list({tab(R"("index":1e2)")}), Verdict::Refused},
      {list({tab(R"("index":-1)")}), Verdict::Refused},
      {list({tab(R"("index":-0)")}), Verdict::Read},
      {list({tab(R"("index":4294967295)")}), Verdict::Read},
      {list({tab(R"("index":4294967296)")}), Verdict::Refused},
      {list({tab(R"("index":18446744073709551616)")}), Verdict::Refused},
      {list({tab(R"("index":-9223372036854775809)")}), Verdict::Refused},
      {list({tab(R"("index":"3")")}), Verdict::Refused},
      {list({tab(R"("isActive":"true")")}), Verdict::Refused},
      {list({tab(R"("isActive":1)")}), Verdict::Refused},
      {list({tab(R"("isActive":null)")}), Verdict::Refused},
      {list({tab(R"("faviconUrl":5)")}), Verdict::Refused},
      {list({tab(R"("groupName":[1])")}), Verdict::Refused},
      {list({tab(R"("browser":"chrome")")}), Verdict::Refused},
      {list({tab(R"("browser":null)")}), Verdict::Refused},
      {list({tab(R"("browser":[1,2,3])")}), Verdict::Refused},
      {list({tab(R"("browser":{"family":"Chrome","variant":"c","profileId":"p"})")}),
       Verdict::Refused},
      {list({tab(R"("browser":{"family":1,"variant":"c","profileId":"p"})")}), Verdict::Refused},
      {list({tab(R"("browser":{"family":null,"variant":"c","profileId":"p"})")}), Verdict::Refused},
      // Missing members: the first in the record's order is named.
      {list({tab("", {"id"})}), Verdict::Refused},
      {list({tab("", {"isAudible"})}), Verdict::Refused},
      {list({tab("", {"url", "windowId"})}), Verdict::Refused},
      {list({tab(R"("title":null)", {"windowId"})}), Verdict::Refused},
      {list({tab(R"("browser":{"family":"chromium","variant":"c"})")}), Verdict::Refused},
      // Escapes.
      {list({tab(R"("title":"\u00e9\ud83d\ude00\n\"\\\/\t","id":"\u0000")")}), Verdict::Read},
      {list({tab(R"("title":"\x")")}), Verdict::Unreadable},
      {list({tab(R"("title":"\ud83d")")}), Verdict::Unreadable},
      // Extra members are read as values: their depth and numbers count.
      {list({tab(R"("extra":[1,{"a":null,"a":2}],"x":"y")")}), Verdict::Read},
      {list({tab(R"("extra":1e400)")}), Verdict::Unreadable},
      {list({tab(R"("index":1e400)")}), Verdict::Unreadable},
      {list({tab(R"("id":-1e400)")}), Verdict::Unreadable},
      {list({tab(R"("extra":)" + nested(125))}), Verdict::Read},
      {list({tab(R"("extra":)" + nested(126))}), Verdict::Unreadable},
      {list({tab(R"("browser":{"family":"chromium","variant":"c","profileId":"p","x":)" +
                 nested(124) + "}")}),
       Verdict::Read},
      // Tabs and lists that are not one.
      {list({tab(), R"("tab")"}), Verdict::Refused},
      {list({tab(), "5", tab(R"("id":7)")}), Verdict::Refused},
      {list({"null"}), Verdict::Refused},
      {list({"[]"}), Verdict::Refused},
      {"null", Verdict::Refused},
      {R"({"0":{}})", Verdict::Refused},
      {R"("x")", Verdict::Refused},
      // A refused tab does not spare the rest of the message its reading.
      {list({tab(R"("id":7)"), "[1,]"}), Verdict::Unreadable},
      {"[" + tab() + ",]", Verdict::Unreadable},
      {"[" + tab(), Verdict::Unreadable},
  };
  for (const auto& c : cases) {
    // The two texts also use different event names, so both tabs.snapshot and tabs.changed are
    // covered. The list of temporaries lives as long as the loop, which keeps the reference valid.
    for (const std::string& text :
         {R"({"type":"event","name":"tabs.snapshot","payload":)" + c.payload + "}",
          R"({"payload":)" + c.payload + R"(,"name":"tabs.changed","type":"event"})"}) {
      SCOPED_TRACE(text.substr(0, 300));
      const Outcome before = read_as_a_value(text);
      const Outcome now = read_with_the_message(text);
      EXPECT_EQ(before.verdict, c.verdict);
      // This has to be an ASSERT: the checks below take the value or the error from both results,
      // and that is only valid when the verdicts agree. Unreadable outcomes have nothing more to
      // compare.
      ASSERT_EQ(now.verdict, before.verdict);
      if (before.verdict == Verdict::Read) {
        EXPECT_EQ(*now.result, *before.result);
      }
      if (before.verdict == Verdict::Refused) {
        EXPECT_EQ(now.result.error(), before.result.error());
      }
    }
  }
}
#pragma GCC diagnostic pop

TEST(TabListMessageTest, OnlyTabEventsCarryAList) {
  auto other = read_companion_message(R"({"type":"event","name":"tabs.other","payload":[1]})");
  ASSERT_TRUE(other);
  // An event with another name keeps its payload as a value and leaves tabs empty, the reverse of
  // a tab event.
  EXPECT_FALSE(std::get<Event>(*other).tabs);
  EXPECT_EQ(std::get<Event>(*other).payload, kelvo::Json::array({1}));
  // The form's rules stand whatever the list holds.
  for (const char* text : {
           R"({"type":"event","name":"tabs.snapshot","payload":[],"payload":[]})",
           R"({"type":"event","name":"tabs.snapshot","payload":[],"name":"tabs.snapshot"})",
           R"({"name":"tabs.snapshot","payload":[]})",
       }) {
    SCOPED_TRACE(text);
    // The empty list gives no cause for refusal, so each failure comes from the form: a repeated
    // payload, a repeated name, a missing type.
    EXPECT_FALSE(read_companion_message(text));
  }
  // The type is res here, so neither a tab event's name nor a payload that is no list of tabs
  // makes the message unreadable.
  EXPECT_TRUE(read_companion_message(
      R"({"type":"res","id":"a","ok":true,"name":"tabs.snapshot","payload":[5]})"));
}

}  // namespace
}  // namespace kelvo::browser_bridge
