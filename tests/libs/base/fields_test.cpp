/*
 * Reads JSON text into structs described by macros and compares the members, or the exact refusal,
 * with what is expected. fields::read takes text and Options and returns the struct or an error
 * with path, message, line and column, while read_parsed starts from a Json value and has no
 * position to give. JsonCursor, driven directly in two tests, throws JsonReadFailure where read
 * returns an error. Document and Mode use the plain description; Ruled, Loose and Row add renamed
 * keys, defaults, a custom reader, an unknown-key policy and an array form.
 */
#include "kelvo/base/fields.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"

namespace kelvo::fields {
namespace {

struct Mode {
  std::string name;
  std::optional<std::uint8_t> level;
};
KELVO_FIELDS(Mode, name, level);

// Title is the one member that is not optional, so it is the only one whose absence is refused.
// Keys derive from the member names: max_bytes is read from "maxBytes" and default_ from
// "default".
struct Document {
  std::string title;
  std::optional<bool> enabled;
  std::optional<std::int32_t> count;
  std::optional<double> ratio;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::string> default_;
  std::optional<std::vector<Mode>> commands;
  std::optional<std::map<std::string, std::uint16_t>> ports;
  std::optional<kelvo::Json> extra;
};
// The order here is also the order in which an unknown-field error lists the accepted keys.
KELVO_FIELDS(Document, title, enabled, count, ratio, max_bytes, default_, commands, ports, extra);

TEST(Fields, ReadsEveryKindOfMember) {
  // The values sit at edges: maxBytes is 2^64 - 1, which a detour through double would round, and
  // level 255 is the largest for its type. An integer is accepted for the double ratio, though a
  // fraction is not accepted for an integer.
  auto read = fields::read<Document>(R"({
    "title": "t", "enabled": true, "count": -3, "ratio": 2, "maxBytes": 18446744073709551615,
    "default": "d", "commands": [{"name": "a"}, {"name": "b", "level": 255}],
    "ports": {"http": 80}, "extra": {"any": [1, null]}
  })");
  ASSERT_TRUE(read) << read.error().text();
  const Document& d = *read;
  EXPECT_EQ(d.title, "t");
  EXPECT_EQ(d.enabled, true);
  EXPECT_EQ(d.count, -3);
  EXPECT_EQ(d.ratio, 2.0);
  EXPECT_EQ(d.max_bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(d.default_, "d");
  ASSERT_EQ(d.commands->size(), 2u);
  EXPECT_EQ((*d.commands)[0].level, std::nullopt);
  EXPECT_EQ((*d.commands)[1].level, 255);
  EXPECT_EQ(d.ports->at("http"), 80);
  EXPECT_EQ(*d.extra, kelvo::Json::parse(R"({"any":[1,null]})"));
}

// An explicit null and a missing key both leave the optional empty, so a caller cannot tell them
// apart afterwards.
TEST(Fields, AbsentAndNullOptionalsAreNotGiven) {
  for (const char* text : {R"({"title":"t"})", R"({"title":"t","count":null,"commands":null})"}) {
    auto read = fields::read<Document>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->count, std::nullopt) << text;
    EXPECT_EQ(read->commands, std::nullopt) << text;
  }
}

// The arrays sit inside the document's own object, so the depth is levels + 1: nested(2) is
// {"title":"t","extra":[[]]}, three deep.
std::string nested(int levels) {
  return R"({"title":"t","extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(Fields, RefusalsNameThePathAndPosition) {
  struct Case {
    std::string text;
    Options options;
    std::string error;  // "" when the document reads
  };
  // Unknown keys are refused by default, so the cases that skip them have to ask for it.
  const Options skip{.unknown_keys = UnknownKeys::Skip};
  // For a scalar of the wrong type the column is its last byte, counted from 1: in
  // {"title":"t","count":1.0} the number fills bytes 22 to 24, so the error says 24. A missing
  // field is reported at the closing brace of its object. With a limit of 3, nested(3) fails on
  // its third bracket, the fourth level, at byte 24. Under the default limit 127 levels read and
  // 128 do not.
  const std::vector<Case> cases = {
      {R"({"title":1})",
       {},
       "title: invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"([])", {}, "invalid type: sequence, expected struct Document at line 1 column 2"},
      {R"({})", {}, "missing field `title` at line 1 column 2"},
      {R"({"title":"t","commands":[{"name":"a"},{"name":"b","level":"1"}]})",
       {},
       "commands[1].level: invalid type: string \"1\", expected u8 at line 1 column 61"},
      {R"({"title":"t","commands":[{"name":"a"},{"level":1}]})",
       {},
       "commands[1]: missing field `name` at line 1 column 49"},
      // Strict numbers, also nested: no fraction for an integer, nothing out of range.
      {R"({"title":"t","count":1.0})",
       {},
       "count: invalid type: floating point `1.0`, expected i32 at line 1 column 24"},
      {R"({"title":"t","count":2147483648})",
       {},
       "count: invalid value: integer `2147483648`, expected i32 at line 1 column 31"},
      {R"({"title":"t","maxBytes":-1})",
       {},
       "maxBytes: invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"title":"t","maxBytes":18446744073709551616})",
       {},
       "maxBytes: number out of range at line 1 column 44"},
      {R"({"title":"t","ratio":1e999})", {}, "ratio: number out of range at line 1 column 26"},
      {R"({"title":"t","commands":[{"name":"a","level":256}]})",
       {},
       "commands[0].level: invalid value: integer `256`, expected u8 at line 1 column 48"},
      {R"({"title":"t","commands":[{"name":"a","level":1e2}]})",
       {},
       "commands[0].level: invalid type: floating point `1e2`, expected u8 at line 1 column 48"},
      {R"({"title":"t","ports":{"http":-80}})",
       {},
       "ports.http: invalid value: integer `-80`, expected u16 at line 1 column 32"},
      // Unknown keys: refused, or skipped when asked; repeated keys: always refused.
      {R"({"title":"t","titel":"u"})",
       {},
       "titel: unknown field `titel`, expected one of `title`, `enabled`, `count`, `ratio`, "
       "`maxBytes`, `default`, `commands`, `ports`, `extra` at line 1 column 21"},
      {R"({"title":"t","commands":[{"name":"a","colour":{"deep":[1]}}]})", skip, ""},
      {R"({"title":"t","title":"u"})", skip, "title: duplicate field `title` at line 1 column 21"},
      {R"({"title":"t","x":1,"x":{"a":1,"a":2}})", skip, ""},
      {R"({"title":"t","x":1,"x":2})",
       {.unknown_keys = UnknownKeys::Skip, .refuse_repeats_in_skipped = true},
       "x: duplicate field `x` at line 1 column 23"},
      {R"({"title":"t","x":{"a":1,"a":2}})",
       {.unknown_keys = UnknownKeys::Skip, .refuse_repeats_in_skipped = true},
       "x.a: duplicate key `a` at line 1 column 28"},
      {R"({"title":"t","commands":[{"name":"a","name":"b"}]})",
       {},
       "commands[0].name: duplicate field `name` at line 1 column 44"},
      {R"({"title":"t","ports":{"a":1,"a":2}})",
       {},
       "ports.a: duplicate key `a` at line 1 column 32"},
      {R"({"title":"t","extra":{"x":{"a":1,"a":2}}})",
       {},
       "extra.x.a: duplicate key `a` at line 1 column 37"},
      // The depth limit counts the document's own object.
      {nested(2), {.max_depth = 3}, ""},
      {nested(3), {.max_depth = 3}, "extra[0][0]: recursion limit exceeded at line 1 column 24"},
      {nested(126), {}, ""},
      {nested(127), {}, "recursion limit exceeded"},
      // The array form of a struct, when asked for.
      {R"({"title":"t","commands":[["a",1],["b",null]]})", {.struct_arrays = true}, ""},
      {R"({"title":"t","commands":[["a",1]]})",
       {},
       "commands[0]: invalid type: sequence, expected struct Mode at line 1 column 32"},
      {R"({"title":"t","commands":[["a"]]})",
       {.struct_arrays = true},
       "commands[0]: invalid length 1, expected struct Mode with 2 elements at line 1 column 30"},
      {R"({"title":"t","commands":[["a",1,2]]})",
       {.struct_arrays = true},
       "commands[0]: invalid length 3, expected struct Mode with 2 elements at line 1 column 34"},
      {R"({"title":"t","commands":[[1,1]]})",
       {.struct_arrays = true},
       "commands[0][0]: invalid type: integer `1`, expected a string at line 1 column 27"},
      // Text that is not one JSON value.
      {"", {}, "EOF while parsing a value at line 1 column 1"},
      {R"({"title":"t"} x)", {}, "trailing characters at line 1 column 15"},
      {R"({"title":"t",})", {}, "trailing comma at line 1 column 13"},
  };
  for (const Case& c : cases) {
    auto read = fields::read<Document>(c.text, c.options);
    const std::string error = read ? "" : read.error().text();
    // An expected text without a position is looked for as a part, which spares the nested(127)
    // case a path of more than a hundred indexes. An empty expectation must take the exact branch,
    // since every string contains the empty one and the search would pass whatever the error.
    if (c.error.find(" at line ") == std::string::npos && !c.error.empty()) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n" << error;
    } else {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

// A NUL is a byte of the text like any other: where a value, a separator or
// the end is due it is the stray byte there, and in a string the control
// character it is. Kept and skipped values read it alike.
TEST(Fields, ANulIsAByteLikeAnyOther) {
  using namespace std::string_literals;
  // Shared by the cursor cases and the record cases, which put a path in front and a position
  // behind.
  const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
  // The s suffix keeps the full length of a literal; as a C string the text would end at its first
  // NUL. When adding a case, keep octal digits away from \0, because an octal escape takes up to
  // three of them.
  const std::pair<std::string, std::string> cases[] = {
      {"\0 1"s, "expected value at line 1 column 1"},
      {"\0"s, "expected value at line 1 column 1"},
      {" \n \0"s, "expected value at line 2 column 2"},
      {"[\0]"s, "expected value at line 1 column 2"},
      {"[1,\0]"s, "expected value at line 1 column 4"},
      {"{\"a\":\0}"s, "expected value at line 1 column 6"},
      {"[1\0]"s, "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
      {"{\0\"a\":1}"s, "key must be a string at line 1 column 1"},
      {"\"a\0b\""s, control + " at line 1 column 3"},
      {"{\"a\0\":1}"s, control + " at line 1 column 4"},
      {"123\0"s, "trailing characters at line 1 column 4"},
      {"{\"id\":1}\0zz"s, "trailing characters at line 1 column 9"},
      {"[1]\0[2]"s, "trailing characters at line 1 column 4"},
      {"null \n\0"s, "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, expected] : cases) {
    // Printed in escaped form, so that the NUL shows in the failure message.
    SCOPED_TRACE(::testing::PrintToString(text));
    for (const bool kept : {true, false}) {
      // Starts empty on each pass, and no case expects an empty text, so an input that is wrongly
      // accepted fails the comparison below.
      std::string error;
      try {
        JsonCursor cursor(text);
        if (kept)
          static_cast<void>(cursor.read_value());
        else
          cursor.skip_value();
        // A value can be complete before the stray byte comes: for "123\0" the number reads well
        // and this call then refuses column 4. It has to stay inside the try block.
        cursor.expect_end();
      } catch (const JsonReadFailure& failure) {
        error = failure.what();
      }
      EXPECT_EQ(error, expected) << (kept ? "kept" : "skipped");
    }
  }

  // A record names the member the NUL stands in.
  const std::pair<std::string, std::string> records[] = {
      {"\0{\"title\":\"t\"}"s, "expected value at line 1 column 1"},
      {"{\"title\":\0}"s, "title: expected value at line 1 column 10"},
      {"{\"title\":\"t\0\"}"s, "title: " + control + " at line 1 column 12"},
      {"{\"title\":\"t\",\"commands\":[\0]}"s, "commands[0]: expected value at line 1 column 26"},
      {"{\"title\":\"t\",\"count\":1\0}"s, "expected `,` or `}` at line 1 column 23"},
      {"{\"title\":\"t\"}\0"s, "trailing characters at line 1 column 14"},
      {"{\"title\":\"t\"}\0{\"title\":\"u\"}"s, "trailing characters at line 1 column 14"},
  };
  // The path appears when the NUL stands in a member's value. One that stands where a comma or
  // brace is due, or after the document, belongs to no member and gets no path.
  for (const auto& [text, expected] : records) {
    auto read = fields::read<Document>(text);
    EXPECT_EQ(read ? "" : read.error().text(), expected) << ::testing::PrintToString(text);
  }
  // Skipping a value still checks its syntax, and the error names the unknown key x as its path.
  // The NUL is byte 20 of the text.
  auto skipped =
      fields::read<Document>("{\"title\":\"t\",\"x\":[1\0]}"s, {.unknown_keys = UnknownKeys::Skip});
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text(), "x: expected `,` or `]` at line 1 column 20");
}

TEST(Fields, ErrorsKeepTheirPartsApart) {
  // The number is on the third line after two blanks, the nine bytes of the quoted key, a colon
  // and a blank, which makes it column 14.
  auto read = fields::read<Document>("{\n  \"title\": \"t\",\n  \"enabled\": 1\n}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().path, "enabled");
  // The message holds neither path nor position; text() joins them to it.
  EXPECT_EQ(read.error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read.error().line, 3u);
  EXPECT_EQ(read.error().column, 14u);
}

TEST(Fields, ParsedValuesReadAlikeWithoutPositions) {
  // The input is a value built in memory, with no text behind it to count lines in.
  auto good = read_parsed<Document>(kelvo::Json{{"title", "t"}, {"count", 2}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->count, 2);
  auto bad = read_parsed<Document>(kelvo::Json{{"title", "t"}, {"count", 2.5}});
  ASSERT_FALSE(bad);
  // The path and the wording equal those of a text read, and the position is left off instead of
  // being given as zero.
  EXPECT_EQ(bad.error().text(), "count: invalid type: floating point `2.5`, expected i32");
}

// Subnormal numbers and numbers that underflow read as the nearest double,
// both as kept values and as typed members; only one past the largest double
// is refused, with the reader's own error instead of an escaping exception.
TEST(Fields, NumbersAtTheEdgesOfTheDoubleRange) {
  struct Case {
    std::string number;
    std::optional<double> value;  // nothing: refused as out of range
  };
  // The smallest positive double, about 4.94e-324. Both "5e-324" and the longer spelling round to
  // it.
  const double smallest = std::numeric_limits<double>::denorm_min();
  // The two values near 2.225e-308 stand on either side of the line between subnormal and normal
  // numbers. 1e-400 is too small for any nonzero double and reads as 0, which is not an error,
  // while 1e309 is past the largest double and is.
  const std::vector<Case> cases = {
      {"5e-324", smallest},
      {"-5e-324", -smallest},
      {"4.9406564584124654e-324", smallest},
      {"2.225073858507201e-308", 2.225073858507201e-308},  // the largest subnormal
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"1e-400", 0.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
  };
  for (const Case& c : cases) {
    // The number comes last, right before the brace, so its final byte is at size - 1. For 1e309
    // the document has 27 bytes and the error column is 26.
    const std::string document = "{\"title\":\"t\",\"ratio\":" + c.number + "}";
    kelvo::Json kept;
    std::string kept_error;
    // The cursor reports by exception and the typed read by its result, so the two ways are caught
    // separately and then compared with the same case.
    try {
      JsonCursor cursor(document);
      kept = cursor.read_value();
    } catch (const JsonReadFailure& failure) {
      kept_error = failure.what();
    }
    auto typed = fields::read<Document>(document);
    if (c.value) {
      EXPECT_EQ(kept_error, "") << c.number;
      // The fallback is -1.0 and not 0, so a lost member cannot pass for the underflow case that
      // expects 0.
      EXPECT_EQ(kept.value("ratio", -1.0), *c.value) << c.number;
      ASSERT_TRUE(typed) << c.number << ": " << typed.error().text();
      // Compared exactly and not within a tolerance, since neighbouring doubles are what these
      // cases tell apart.
      EXPECT_EQ(typed->ratio, *c.value) << c.number;
    } else {
      EXPECT_EQ(kept_error,
                "number out of range at line 1 column " + std::to_string(document.size() - 1))
          << c.number;
      ASSERT_FALSE(typed) << c.number;
      EXPECT_EQ(typed.error().message, "number out of range") << c.number;
    }
  }
}

enum class Shape { Round, Square };
inline constexpr std::array<std::string_view, 2> kShapeNames = {"round", "square"};
// Matched by position, so the names must follow the order of the enumerators.
KELVO_ENUM_NAMES(Shape, kShapeNames);

// A tag read by its own reader: upper case only.
std::string read_tag(JsonCursor& cursor, const Options&) {
  // The whole string is consumed before its letters are checked, so a failure is placed at the
  // closing quote: column 41 for the "ab" case below. An empty tag passes, as the loop has nothing
  // to look at.
  std::string tag = cursor.read_string();
  for (char c : tag) {
    // The reader gives the bare message; the path and position are added around it.
    if (c < 'A' || c > 'Z') cursor.fail("a tag is upper case");
  }
  return tag;
}

struct Loose {
  std::string name;
};
KELVO_FIELDS(Loose, name);
// This policy belongs to the struct and wins over the options, so Loose skips unknown keys even
// where the enclosing Ruled refuses them. A repeated known key is still refused.
KELVO_FIELDS_UNKNOWN_KEYS(Loose, Skip);

struct Ruled {
  Shape shape = Shape::Round;
  std::optional<Shape> second;
  std::string default_value;
  std::vector<std::string> items;
  std::optional<std::string> tag;
  std::optional<kelvo::Json> raw;
  std::optional<Loose> loose;
  std::uint32_t rank = 7;
};
KELVO_FIELDS(Ruled, shape, second, default_value, items, tag, raw, loose, rank);
// Replaces the derived key, so "defaultValue" becomes an unknown field and errors speak of
// "default".
KELVO_FIELD_KEY(Ruled, default_value, "default");
// Applies to an absent key only; a null is still refused as the wrong type.
KELVO_FIELD_DEFAULTED(Ruled, items);
// Goes further than the rule for items: a null is accepted here as well as an absent key.
KELVO_FIELD_NULL_DEFAULTED(Ruled, rank);
// Used for a present value. A null is taken as absent before this reader would see it.
KELVO_FIELD_READER(Ruled, tag, read_tag);

TEST(Fields, StructRulesAndEnumsRead) {
  // Leaves out items and rank, which their rules allow, and gives loose a key it does not know.
  auto read = fields::read<Ruled>(
      R"({"shape":"square","second":null,"default":"d","tag":"AB","raw":{"a":1},"loose":{"name":"n","other":1}})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->shape, Shape::Square);
  EXPECT_EQ(read->second, std::nullopt);
  EXPECT_EQ(read->default_value, "d");
  EXPECT_TRUE(read->items.empty());
  EXPECT_EQ(read->tag, "AB");
  EXPECT_EQ(read->loose->name, "n");
}

TEST(Fields, StructRulesRefuseAsTheySay) {
  struct Case {
    std::string text;
    Options options;
    std::string error;  // "" when the document reads
  };
  const Options skip{.unknown_keys = UnknownKeys::Skip};
  // The same input can read or fail by its options: an unknown x in Ruled itself needs Skip, as
  // Ruled has no policy of its own, while inside loose it needs nothing. For a number where an
  // enumeration name is due, the column is the byte before the value: {"shape": is nine bytes, and
  // the error says 9.
  const std::vector<Case> cases = {
      // Enumerations by name.
      {R"({"shape":"round","default":"d","second":"square"})", {}, ""},
      {R"({"shape":"oval","default":"d"})",
       {},
       "shape: unknown variant `oval`, expected one of `round`, `square` at line 1 column 15"},
      {R"({"shape":1,"default":"d"})", {}, "shape: expected value at line 1 column 9"},
      // A renamed key is the one listed and the one missed.
      {R"({"shape":"round"})", {}, "missing field `default` at line 1 column 17"},
      {R"({"shape":"round","default":"d","defaultValue":"e"})",
       {},
       "defaultValue: unknown field `defaultValue`, expected one of `shape`, `second`, `default`, "
       "`items`, `tag`, `raw`, `loose`, `rank` at line 1 column 46"},
      // A defaulted member may be absent, not null.
      {R"({"shape":"round","default":"d","items":null})",
       {},
       "items: invalid type: null, expected a sequence at line 1 column 43"},
      // A null-defaulted member may be absent or null.
      {R"({"shape":"round","default":"d","rank":null})", {}, ""},
      {R"({"shape":"round","default":"d","rank":3})", {}, ""},
      // A member's own reader, with null still absent.
      {R"({"shape":"round","default":"d","tag":null})", {}, ""},
      {R"({"shape":"round","default":"d","tag":"ab"})",
       {},
       "tag: a tag is upper case at line 1 column 41"},
      // The struct's own policy over the options', either way.
      {R"({"shape":"round","default":"d","loose":{"name":"n","x":1}})", {}, ""},
      {R"({"shape":"round","default":"d","x":1})", skip, ""},
      {R"({"shape":"round","default":"d","loose":{"name":"n","name":"m"}})",
       {},
       "loose.name: duplicate field `name` at line 1 column 58"},
      // Raw values refuse a repeated key unless the options keep the last.
      {R"({"shape":"round","default":"d","raw":{"a":1,"a":2}})",
       {},
       "raw.a: duplicate key `a` at line 1 column 48"},
      {R"({"shape":"round","default":"d","raw":{"a":1,"a":2}})",
       {.json_keeps_last_repeat = true},
       ""},
  };
  for (const Case& c : cases) {
    auto read = fields::read<Ruled>(c.text, c.options);
    EXPECT_EQ(read ? "" : read.error().text(), c.error) << c.text;
  }
}

// The table above shows that the repeat is accepted; this shows which of the two values survives.
TEST(Fields, KeptLastRepeatIsTheValueRead) {
  auto read = fields::read<Ruled>(R"({"shape":"round","default":"d","raw":{"a":1,"a":2}})",
                                  {.json_keeps_last_repeat = true});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->raw, kelvo::Json::parse(R"({"a":2})"));
}

// Its own array form: the last members may be left out when they may be absent.
struct Row {
  std::string id;
  std::string label;
  // Being optional and last is what lets an array stop before it.
  std::optional<std::string> note;
};
KELVO_FIELDS(Row, id, label, note);
// Lets Row read from an array without the struct_arrays option, which Mode needs.
KELVO_FIELDS_ARRAY_FORM(Row);

TEST(Fields, ArrayFormEndsBeforeTheMembersThatMayBeAbsent) {
  // The shortest array ends at label, the last member that must be given, so two elements read and
  // one does not. The message still names the full count of 3. The column is the closing bracket:
  // byte 5 for one element and byte 17 for four.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"(["a","b","c"])", ""},
      {R"(["a","b"])", ""},
      {R"(["a"])", "invalid length 1, expected struct Row with 3 elements at line 1 column 5"},
      {R"(["a","b","c","d"])",
       "invalid length 4, expected struct Row with 3 elements at line 1 column 17"},
  };
  for (const auto& [text, error] : cases) {
    auto read = fields::read<Row>(text);
    EXPECT_EQ(read ? "" : read.error().text(), error) << text;
  }
  // The element left out gives the same empty optional as an absent key would.
  EXPECT_EQ(fields::read<Row>(R"(["a","b"])")->note, std::nullopt);
}

}  // namespace
}  // namespace kelvo::fields
