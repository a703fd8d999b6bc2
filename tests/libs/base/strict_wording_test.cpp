/*
 * Checks reading JSON text straight into structs whose fields are declared with KELVO_FIELDS. The
 * same reader is run under two wordings: Configuration refuses unknown members, while Reply skips
 * them and words its errors differently. Both report the path of the fault, and the last test
 * drives JsonCursor directly for exact integers.
 */
#include "kelvo/base/strict_wording.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"

namespace kelvo::fields {
namespace {

// A std::optional field may be left out; a plain one such as label is required, and its absence is
// an error.
struct Window {
  std::string label;
  std::optional<double> width;
};
KELVO_FIELDS(Window, label, width);

struct Settings {
  std::vector<Window> windows;
  // Takes any JSON value, which lets the tests put repeated members and deep nesting where no
  // declared struct constrains the shape.
  std::optional<kelvo::Json> extra;
};
KELVO_FIELDS(Settings, windows, extra);

struct User {
  // The initial 0 is no fallback: a reply without an id is refused, not read as 0.
  std::uint64_t id = 0;
};
KELVO_FIELDS(User, id);

struct Reply {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  std::optional<User> user;
};
KELVO_FIELDS(Reply, id, name, user);

// The refusal of reading `text`, or "" when it reads.
template <class T>
std::string refusal(const std::string& text, std::string_view where, Wording wording) {
  auto read = read_strictly<T>(text, where, wording);
  return read ? "" : read.error();
}

// The empty "windows" satisfies the required field, so only the depth of "extra" can cause a
// refusal.
std::string nested(int arrays) {
  return R"({"windows":[],"extra":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(StrictWording, AConfigurationNamesWhereItsFaultWasFound) {
  // "extra" is itself the first array, so 63 steps of [0] name the 64th. With the outer object
  // that is level 65, one more than allowed.
  std::string deepest = "doc.json.extra";
  for (int i = 0; i < 63; ++i) deepest += "[0]";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"windows":[{"label":"a"},{"label":"b","width":3}]})", ""},
      {R"({"windows":[{"label":"a"},{"label":"b","widht":3}]})",
       "doc.json.windows[1]: unknown member \"widht\""},
      {R"({"windows":[{"label":"a"},{"width":3}]})",
       "doc.json.windows[1]: missing member \"label\""},
      {R"({"windows":[{"label":1}]})", "doc.json.windows[0].label: expected a string"},
      {R"({"windows":[{"label":"a","width":"3"}]})",
       "doc.json.windows[0].width: expected a number"},
      {R"({"windows":[[]]})", "doc.json.windows[0]: expected an object"},
      {R"({"windows":{}})", "doc.json.windows: expected an array"},
      {R"({"windows":[],"windows":[]})", "doc.json: repeated member \"windows\""},
      {R"({"windows":[{"label":"a","label":"a"}]})",
       "doc.json.windows[0]: repeated member \"label\""},
      {R"({"windows":[],"extra":{"a":1,"a":1}})", "doc.json.extra: repeated member \"a\""},
      {nested(64), deepest + ": nested more than 64 levels deep"},
      {nested(63), ""},
      {"", "doc.json: not valid JSON"},
      {"{", "doc.json: not valid JSON"},
      {R"({"windows":[],})", "doc.json: not valid JSON"},
      {R"({"windows":[]} x)", "doc.json: not valid JSON"},
      {"{\"windows\":[],\"extra\":\"\xff\"}", "doc.json: not valid JSON"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(refusal<Settings>(text, "doc.json", Wording::Configuration), error) << text;
}

TEST(StrictWording, AReplySkipsUnknownKeysAndNamesTheMemberAtFault) {
  // A null counts as missing for the required id but is accepted for the optional name. Whole
  // numbers go by how they are written: 1e3 is refused although its value is whole, and 2^64 gets
  // the same message, while -1 is a whole number that an unsigned id can't hold. Skipping the
  // unknown "x" doesn't exempt it from the check for repeated members, either inside it or of "x"
  // itself.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"other":[true],"name":null})", ""},
      {R"({"name":"x"})", "reply.id: missing"},
      {R"({"id":null})", "reply.id: missing"},
      {R"({"id":1.5})", "reply.id: expected a whole number"},
      {R"({"id":1e3})", "reply.id: expected a whole number"},
      {R"({"id":-1})", "reply.id: out of range"},
      {R"({"id":18446744073709551616})", "reply.id: expected a whole number"},
      {R"({"id":1,"name":2})", "reply.name: expected a string"},
      {R"({"id":1,"user":{"id":"7"}})", "reply.user.id: expected a whole number"},
      {R"({"id":1,"user":{}})", "reply.user.id: missing"},
      {R"({"id":1,"x":{"a":1,"a":2}})", "reply.x: repeated member \"a\""},
      {R"({"id":1,"x":1,"x":1})", "reply: repeated member \"x\""},
      {"[]", "reply: expected an object"},
      {"nope", "reply: not valid JSON"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(refusal<Reply>(text, "reply", Wording::Reply), error) << text;
  // With a list at the top, the index follows the given name directly, without a dot.
  EXPECT_EQ(refusal<std::vector<User>>(R"([{"id":1},{}])", "list", Wording::Reply),
            "list[1].id: missing");
  // Starts from a value already parsed, {"id":"1"}. The digits are in a string, and they are not
  // converted to a number.
  auto parsed = read_parsed_strictly<Reply>(kelvo::Json{{"id", "1"}}, "user", Wording::Reply);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "user.id: expected a whole number");
}

// A text read and written back must keep its numbers: an integer a double
// would round is refused, the 64-bit bounds and written fractions are kept.
TEST(StrictWording, ExactIntegersRefuseWhatADoubleWouldRound) {
  // expect_end comes after the value is read, so that text left over behind it is not silently
  // accepted.
  const auto read = [](std::string_view text) {
    JsonCursor cursor(text, false);
    kelvo::Json value = cursor.read_value(true, true);
    cursor.expect_end();
    return value;
  };
  // One past the unsigned maximum inside an array, one below the signed minimum in a member, and a
  // far larger integer as the whole document.
  for (const char* text : {R"({"n":[18446744073709551616]})", R"({"n":-9223372036854775809})",
                           "123456789012345678901234567890"}) {
    EXPECT_THROW(static_cast<void>(read(text)), JsonReadFailure) << text;
  }
  // The largest unsigned and smallest signed values survive digit for digit, and 1e3 is written as
  // 1000.0 because it is held as a double.
  EXPECT_EQ(read(R"({"n":[18446744073709551615,-9223372036854775808,2.5,1e3]})").at("n").dump(),
            "[18446744073709551615,-9223372036854775808,2.5,1000.0]");
}

}  // namespace
}  // namespace kelvo::fields
