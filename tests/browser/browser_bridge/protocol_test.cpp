// Companion messages read from their text (forms, repeated keys, strict
// types, depth) and requests written in their fixed compact form.

#include <gtest/gtest.h>

#include "protocol.h"

namespace kelvo::browser_bridge {
namespace {

// Checks the two directions of the companion protocol as functions without shared state.
// read_companion_message() turns text into a Hello, Event or Res, or refuses it as a whole;
// read_page_changed() then reads the payload of one kind of event, and write_request() produces
// the text sent the other way. The tests mark out where the reader is lenient (member order,
// unknown members) and where it is strict (types, repeated keys, depth).
TEST(CompanionProtocolTest, ReadsEachForm) {
  // "type" comes last and unknown members stand at both levels, so the form can't be decided from
  // the first member. The version is the largest value 32 unsigned bits hold.
  auto hello = read_companion_message(
      R"({"browser":{"family":"chromium","variant":"chrome","profiles":["Default"],"x":1},
          "version":4294967295,"extra":{"deep":[1]},"type":"hello"})");
  ASSERT_TRUE(hello);
  const auto& greeting = std::get<Hello>(*hello);
  EXPECT_EQ(greeting.browser.variant, "chrome");
  EXPECT_EQ(greeting.browser.profiles, std::vector<std::string>{"Default"});
  EXPECT_EQ(greeting.version, 4294967295U);

  // A null payload counts as present; an event with no payload at all is refused in the next test.
  auto event = read_companion_message(R"({"type":"event","name":"tabs.changed","payload":null})");
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<Event>(*event).name, "tabs.changed");
  EXPECT_TRUE(std::get<Event>(*event).payload.is_null());

  struct ResCase {
    const char* text;
    std::optional<kelvo::Json> result;  // nullopt: a failure
    const char* error;
  };
  // "ok" decides which member is read: a success ignores "error" and a failure ignores "result". A
  // success without a result yields null, and a failure whose error is missing or null gets the
  // text "unknown error".
  const ResCase answers[] = {
      {R"({"type":"res","id":"a","ok":true})", kelvo::Json(), ""},
      {R"({"type":"res","id":"a","ok":true,"result":[1],"error":"x"})", kelvo::Json({1}), ""},
      {R"({"type":"res","id":"a","ok":false})", std::nullopt, "unknown error"},
      {R"({"type":"res","id":"a","ok":false,"error":null,"result":1})", std::nullopt,
       "unknown error"},
      {R"({"type":"res","id":"a","ok":false,"error":"tab gone"})", std::nullopt, "tab gone"},
  };
  for (const auto& c : answers) {
    SCOPED_TRACE(c.text);
    auto message = read_companion_message(c.text);
    ASSERT_TRUE(message);
    const auto& res = std::get<Res>(*message);
    EXPECT_EQ(res.id, "a");
    if (c.result) {
      ASSERT_TRUE(res.outcome);
      EXPECT_EQ(*res.outcome, *c.result);
    } else {
      ASSERT_FALSE(res.outcome);
      EXPECT_EQ(res.outcome.error(), c.error);
    }
  }
}

TEST(CompanionProtocolTest, RefusesUnreadableMessages) {
  // The brackets nest 128 deep, and the message object around them makes 129 levels, one more than
  // the reader accepts.
  const std::string nested_129 = std::string(128, '[') + std::string(128, ']');
  // Among the faults are a wrong type for a listed member, a capital in "type", missing members, a
  // version that is negative or written 1.0, a listed key given twice, and text after the end of
  // the message. Nothing is converted: "true" in quotes is no boolean.
  for (const std::string& text : {
           std::string("not json"),
           std::string(R"({"type":"res","id":"a","ok":"true"})"),
           std::string(R"({"type":"res","id":5,"ok":true})"),
           std::string(R"({"type":"res","id":"a","ok":false,"error":3})"),
           std::string(R"({"type":"Hello","browser":{},"version":1})"),
           std::string(R"({"browser":{"family":"f","variant":"v"},"version":1,"type":"hello"})"),
           std::string(R"({"type":"hello","browser":{"family":"f","variant":"v","profiles":[]},)"
                       R"("version":-1})"),
           std::string(R"({"type":"hello","browser":{"family":"f","variant":"v","profiles":[]},)"
                       R"("version":1.0})"),
           std::string(R"({"type":"event","name":"tabs.changed"})"),
           std::string(R"({"type":"event","name":"a","name":"b","payload":1})"),
           std::string(R"({"type":"event","type":"event","name":"a","payload":1})"),
           std::string(R"({"name":"a","payload":1})"),
           std::string(R"({"type":"event","name":"a","payload":1}{"type":"event"})"),
           std::string(R"([{"type":"event","name":"a","payload":1}])"),
           std::string(R"({"type":"event","name":"a","payload":1,"x":)") + nested_129 + "}",
       }) {
    SCOPED_TRACE(text.substr(0, 120));
    EXPECT_FALSE(read_companion_message(text));
  }
  // 128 levels in all, the message's own included, are fine; an unlisted
  // repeated key and a repeated key inside a value are no fault.
  const std::string nested_127 = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_companion_message(R"({"type":"event","name":"a","payload":)" + nested_127 +
                                     R"(,"x":1,"x":2})"));
  // Inside a payload the later of two equal keys wins, so "k" is 2.
  auto last = read_companion_message(R"({"type":"event","name":"a","payload":{"k":1,"k":2}})");
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<Event>(*last).payload["k"], 2);
}

TEST(CompanionProtocolTest, PageChangedNeedsTabIdAndAPage) {
  const auto page = kelvo::Json::parse(R"({"url":"u","title":"t","readableText":"r","meta":{}})");
  auto read = read_page_changed({{"tabId", "9"}, {"page", page}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tab_id, "9");
  EXPECT_FALSE(read_page_changed({{"page", page}}));
  // The tab id must be a string; the number 9 isn't turned into "9".
  EXPECT_FALSE(read_page_changed({{"tabId", 9}, {"page", page}}));
  EXPECT_FALSE(read_page_changed(kelvo::Json::array()));
}

TEST(CompanionProtocolTest, RequestIsCompactInItsKeyOrder) {
  // The keys keep the order type, id, method, params, which isn't alphabetical, so the text can't
  // come from an object that sorts its keys. Null parameters are written out, not left away.
  EXPECT_EQ(write_request("id-1", "tabs.activate", {{"tabId", "7"}}),
            R"({"type":"req","id":"id-1","method":"tabs.activate","params":{"tabId":"7"}})");
  EXPECT_EQ(write_request("i", "m", kelvo::Json()),
            R"({"type":"req","id":"i","method":"m","params":null})");
}

}  // namespace
}  // namespace kelvo::browser_bridge
