/*
 * Checks the strict reader in two stages. Parsing refuses bad syntax, repeated members and deep
 * nesting, and parse_exact also refuses integers beyond 64 bits; a Reader then walks the parsed
 * value and refuses members of the wrong shape. Errors carry a path that starts at the document
 * name and grows with each member and element, which is what most expectations compare.
 */
#include "kelvo/base/strict_json.h"

namespace kelvo::strict_json {
namespace {

using json = kelvo::Json;

// The error text of reading `read` from `document`, or "" when it reads.
std::string refusal(const char* document, const std::function<void(const Reader&)>& read) {
  // Parsing stays outside the try block, so a document that fails to parse escapes as an exception
  // instead of passing for a refusal by the reader.
  const json value = parse(document, "doc.json");
  try {
    read(Reader(value, "doc.json"));
    return "";
  } catch (const Error& error) {
    return error.what();
  }
}

TEST(StrictJson, RefusalsNameWhereTheyWereFound) {
  struct Case {
    const char* document;
    std::function<void(const Reader&)> read;
    const char* error;
  };
  const auto window = [](const Reader& r) {
    // Element 1 is the second window, so a document with a single window fails here with "has no
    // element 1" before any member is looked at.
    const Reader w = r.member("windows").element(1);
    // Names the members allowed. Without this call the misspelled "widht" would go unnoticed,
    // since an absent "width" is no error.
    w.object({"label", "width"});
    (void)w.text("label");
    (void)w.optional_number("width");
  };
  const std::vector<Case> cases = {
      {R"({"windows":[{},{"label":"a","width":3}]})", window, ""},
      {R"({"windows":[{},{"label":"a","widht":3}]})", window,
       "doc.json.windows[1]: unknown member \"widht\""},
      {R"({"windows":[{},{"width":3}]})", window, "doc.json.windows[1]: missing member \"label\""},
      {R"({"windows":[{},{"label":1}]})", window, "doc.json.windows[1].label: expected a string"},
      {R"({"windows":[{},{"label":"a","width":"3"}]})", window,
       "doc.json.windows[1].width: expected a number"},
      {R"({"windows":[{},[]]})", window, "doc.json.windows[1]: expected an object"},
      {R"({"windows":{}})", window, "doc.json.windows: expected an array"},
      {R"({"windows":[{}]})", window, "doc.json.windows: has no element 1"},
      {R"({"on":1})", [](const Reader& r) { (void)r.flag("on", false); },
       "doc.json.on: expected true or false"},
      {R"({"names":["a",2]})", [](const Reader& r) { (void)r.member("names").texts(); },
       "doc.json.names[1]: expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.document, c.read), c.error) << c.document;
}

TEST(StrictJson, OptionalMembersFallBackAndPresentOnesAreRead) {
  const json value = parse(R"({"on":true,"name":"x","size":2.5,"names":["a","b"]})", "doc.json");
  const Reader r(value, "doc.json");
  // Each fallback is the opposite of what a wrong choice would give: "on" is present and beats
  // false, while "off" is absent and must yield true.
  EXPECT_TRUE(r.flag("on", false));
  EXPECT_TRUE(r.flag("off", true));
  EXPECT_EQ(r.optional_text("name"), "x");
  EXPECT_EQ(r.optional_text("nickname"), std::nullopt);
  EXPECT_EQ(r.optional_number("size"), 2.5);
  EXPECT_EQ(r.optional_number("weight"), std::nullopt);
  EXPECT_EQ(r.member("names").texts(), (std::vector<std::string>{"a", "b"}));
}

TEST(StrictJson, TextThatIsNotJsonIsAnError) {
  // In order: no value at all, an unclosed object, a trailing comma, text after a complete value,
  // and a string holding a byte that is not UTF-8. All share one message that gives no position.
  for (const char* text : {"", "{", "{\"a\":1,}", "[1] x", "\"\xff\""}) {
    try {
      (void)parse(text, "doc.json");
      ADD_FAILURE() << text;
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "doc.json: not valid JSON");
    }
  }
}

TEST(StrictJson, RepeatedMembersAndDeepNestingAreErrors) {
  // The document's own object is the first of the 64 levels allowed.
  const auto nested = [](int arrays) {
    // For example, nested(2) gives {"a":[[]]}, which is three levels: the object and two arrays.
    return R"({"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // The path of the first array too many. "doc.json.a" is already the first array, so 63 steps of
  // [0] lead to the 64th, which sits at level 65 once the object is counted.
  std::string deepest = "doc.json.a";
  for (int i = 0; i < 63; ++i) deepest += "[0]";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"label":"a","label":"b"})", "doc.json: repeated member \"label\""},
      {R"({"windows":[{},{"label":"a","label":"a"}]})",
       "doc.json.windows[1]: repeated member \"label\""},
      {nested(64), deepest + ": nested more than 64 levels deep"},
      {nested(63), ""},
  };
  // One loop serves both outcomes: a text that parses must expect "", and one that is refused must
  // expect exactly the message thrown.
  for (const auto& [text, error] : cases) {
    try {
      (void)parse(text, "doc.json");
      EXPECT_EQ(error, "") << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), error) << text;
    }
  }
}

// A file read and written back must keep its numbers: an integer a double
// would round is refused, the 64-bit bounds and written fractions are kept.
TEST(StrictJson, ExactReadingRefusesIntegersBeyondSixtyFourBits) {
  // The first two numbers are 2^64 and -2^63 - 1, each one step past what 64 bits hold. In the
  // last case both integers are within bounds, but 1e400 is too large for a double, so the text is
  // refused as a whole without a path.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"n":[18446744073709551616]})", "doc.json.n[0]: integer beyond 64 bits"},
      {R"({"n":-9223372036854775809})", "doc.json.n: integer beyond 64 bits"},
      {R"(123456789012345678901234567890)", "doc.json: integer beyond 64 bits"},
      {R"({"a":1,"a":1})", "doc.json: repeated member \"a\""},
      {R"({"n":[18446744073709551615,-9223372036854775808,1e400]})", "doc.json: not valid JSON"},
  };
  for (const auto& [text, error] : cases) {
    try {
      (void)parse_exact(text, "doc.json");
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), error) << text;
    }
  }
  const json kept =
      parse_exact(R"({"n":[18446744073709551615,-9223372036854775808,2.5,1e3]})", "doc.json");
  // 1e3 comes back as 1000.0: a number written with an exponent stays a double and isn't turned
  // into an integer.
  EXPECT_EQ(kept.at("n").dump(), "[18446744073709551615,-9223372036854775808,2.5,1000.0]");
}

}  // namespace
}  // namespace kelvo::strict_json
