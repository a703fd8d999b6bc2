// The script header: its keys, values, errors and where it ends.

#include "kelvo/scripts/header.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

namespace kelvo::scripts {
namespace {

// A parse error is recorded as a test failure and an empty header is returned, so the caller's
// remaining checks still run. ADD_FAILURE fits here because the fatal ASSERT macros cannot be used
// in a function that returns a value.
ParsedScriptHeader parsed(std::string_view text) {
  auto result = parse_header(text);
  if (auto* error = std::get_if<HeaderError>(&result)) ADD_FAILURE() << error->display();
  return std::get_if<ParsedScriptHeader>(&result) ? std::get<ParsedScriptHeader>(result)
                                                  : ParsedScriptHeader{};
}

// The "(parsed)" answer makes an unexpected success show up as a plain mismatch against the wanted
// error text.
std::string error_of(std::string_view text) {
  auto result = parse_header(text);
  auto* error = std::get_if<HeaderError>(&result);
  return error ? error->display() : "(parsed)";
}

TEST(ScriptHeader, ReadsTitleIconAndModeWhereverTheHeaderHasThem) {
  // The header ends at the first line that is not a # comment: a blank line, a // line, a command,
  // or a first line hidden behind a byte order mark. Within it the last value of a key wins, as
  // with the two CRLF titles that give B. A key needs a space after it to count: "title" alone or
  // followed by a tab leaves no title, while "title" with only spaces gives an empty one. Keys are
  // case-sensitive.
  const struct {
    std::string text;
    std::optional<std::string> title;
    ScriptMode mode;
  } cases[] = {
      {"", std::nullopt, ScriptMode::Compact},
      {"echo hi\n# @kelvo.title T\n", std::nullopt, ScriptMode::Compact},
      {"#!/bin/bash\n# @kelvo.title Hello \n", "Hello", ScriptMode::Compact},
      {"#!/bin/bash\n#!/x\n# @kelvo.title A\n", "A", ScriptMode::Compact},
      {"   ## @kelvo.mode inline\n#@kelvo.mode silent\n", std::nullopt, ScriptMode::Silent},
      {"# @kelvo.title A\n\n# @kelvo.title B\n", "A", ScriptMode::Compact},
      {"# @kelvo.title A\n// x\n# @kelvo.title B\n", "A", ScriptMode::Compact},
      {"\xEF\xBB\xBF# @kelvo.title A\n", std::nullopt, ScriptMode::Compact},
      {"# @kelvo.title\n", std::nullopt, ScriptMode::Compact},
      {"# @kelvo.title   \n", "", ScriptMode::Compact},
      {"# @kelvo.title\tX\n", std::nullopt, ScriptMode::Compact},
      {"# @Kelvo.title X\n# @kelvo.TITLE Y\n", std::nullopt, ScriptMode::Compact},
      {"# @kelvo.title A\r\n# @kelvo.title B\r\n", "B", ScriptMode::Compact},
      {"# @kelvo.mode fullOutput\n# @kelvo.mode inline", std::nullopt, ScriptMode::Inline},
  };
  for (const auto& c : cases) {
    auto header = parsed(c.text);
    EXPECT_EQ(header.title, c.title) << c.text;
    EXPECT_EQ(header.mode, c.mode) << c.text;
  }
}

TEST(ScriptHeader, ReadsRefreshTimes) {
  // Values below ten seconds are raised to 10 and flagged, so 5s and 0s both give 10 with clamped
  // set. 2d is 2 * 86400 = 172800. The largest 64-bit number of days does not wrap when
  // multiplied: it stops at UINT64_MAX, and the flag stays false.
  const struct {
    std::string value;
    std::optional<std::uint64_t> seconds;
    bool clamped;
  } cases[] = {
      {"30s", 30, false},  {"5m", 300, false},
      {"1h", 3600, false}, {"2d", 172800, false},
      {"+15s", 15, false}, {"5s", 10, true},
      {"0s", 10, true},    {"18446744073709551615d", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    auto header = parsed("# @kelvo.refreshTime " + c.value + "\n");
    EXPECT_EQ(header.refresh_time_seconds, c.seconds) << c.value;
    EXPECT_EQ(header.refresh_time_clamped, c.clamped) << c.value;
  }
  // The last value is 2^64, one more than 64 bits can hold, so the number itself is refused,
  // unlike the case above where only the multiplication overflows. One leading plus is accepted,
  // two are not.
  for (std::string bad : {"30", "30 s", "30S", "-5s", "s", "1.5m", "++5s", "18446744073709551616s"})
    EXPECT_EQ(error_of("# @kelvo.refreshTime " + bad + "\n"),
              "invalid refreshTime '" + bad + "' (expected <N><s|m|h|d>, e.g. 30s or 5m)");
  // An empty refresh time is an error, whereas an empty title is kept as an empty string.
  EXPECT_EQ(error_of("# @kelvo.refreshTime   \n"),
            "invalid refreshTime '' (expected <N><s|m|h|d>, e.g. 30s or 5m)");
}

TEST(ScriptHeader, OrdersArgumentsByIndexAndRefusesBadOnes) {
  // Index 3 comes first in the text but last in the result. The gap at index 2 is allowed and
  // closes up, so a position in the vector is not the declared index. The second line also shows
  // that a leading zero, a missing space before the JSON and an unknown key are accepted.
  auto header = parsed(
      "#!/bin/sh\n# @kelvo.argument:3 {\"name\":\"c\",\"type\":\"text\"}\n"
      "# @kelvo.argument:01{\"name\":\"a\",\"type\":\"number\",\"extra\":1}\n");
  ASSERT_EQ(header.arguments.size(), 2u);
  EXPECT_EQ(header.arguments[0].name, "a");
  EXPECT_EQ(header.arguments[1].name, "c");

  // An index that cannot be read, because a space precedes it or it is too large, is reported as
  // index 0. The duplicate check comes before the JSON is parsed, so "{broken" on a repeated index
  // still yields the duplicate error. With two bad lines the first one is reported: the mode, not
  // the refresh time.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"# @kelvo.argument:0 {}", "argument index 0 out of range (must be 1, 2, or 3)"},
      {"# @kelvo.argument:4 {}", "argument index 4 out of range (must be 1, 2, or 3)"},
      {"# @kelvo.argument: 1 {}", "argument index 0 out of range (must be 1, 2, or 3)"},
      {"# @kelvo.argument:99999999999 {}", "argument index 0 out of range (must be 1, 2, or 3)"},
      {"# @kelvo.argument:1 {\"name\":\"a\",\"type\":\"text\"}\n# @kelvo.argument:1 {broken",
       "duplicate argument index 1"},
      {"# @kelvo.argument:1",
       "invalid argument JSON on line 1: EOF while parsing a value at line 1 "
       "column 0"},
      {"# @kelvo.mode Inline",
       "invalid mode value 'Inline' (expected silent | compact | "
       "fullOutput | inline)"},
      {"# @kelvo.mode ", "invalid mode value '' (expected silent | compact | fullOutput | inline)"},
      {"# @kelvo.mode loud\n# @kelvo.refreshTime x",
       "invalid mode value 'loud' (expected silent | "
       "compact | fullOutput | inline)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  // The line count includes the shebang; the reader's position is within the line's JSON.
  const auto broken = error_of("#!/bin/sh\n# a\n# b\n# @kelvo.argument:1 {\"name\": }\n");
  // Only the start and the position suffix are compared, which leaves the JSON reader's own
  // wording free to change.
  EXPECT_TRUE(broken.starts_with("invalid argument JSON on line 4: ")) << broken;
  EXPECT_NE(broken.find(" at line 1 column "), std::string::npos) << broken;
}

TEST(ScriptHeader, ValidatesRequireAnyOfAgainstAllArguments) {
  const std::string args =
      "# @kelvo.argument:1 {\"name\":\"a\",\"type\":\"text\"}\n"
      "# @kelvo.argument:2 {\"name\":\"b\",\"type\":\"text\"}\n"
      "# @kelvo.argument:3 {\"name\":\"r\",\"type\":\"text\",\"required\":true}\n";
  // The list precedes the arguments it names, so its names can only be checked once the whole
  // header has been read.
  auto header = parsed("# @kelvo.requireAnyOf [\"a\", \"b\"]\n" + args);
  EXPECT_EQ(header.require_any_of, (std::vector<std::string>{"a", "b"}));
  const struct {
    std::string value;
    std::string message;
  } cases[] = {
      {"[\"a\", \"zz\"]", "requireAnyOf names 'zz', which is not a declared argument"},
      {"[\"a\", \"a\"]", "requireAnyOf lists 'a' more than once"},
      {"[\"a\", \"r\"]",
       "requireAnyOf lists 'r', which is already required — a required argument "
       "must always be filled, so it cannot be one of several alternatives"},
      {"[\"a\"]", "requireAnyOf needs at least two arguments; with one, mark it required instead"},
      {"[]", "requireAnyOf needs at least two arguments; with one, mark it required instead"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(args + "# @kelvo.requireAnyOf " + c.value + "\n"),
              "invalid requireAnyOf on line 4: " + c.message);
  // Only the last list is validated, at its own line.
  EXPECT_EQ(
      error_of("# @kelvo.requireAnyOf [\"a\",\"b\"]\n" + args + "# @kelvo.requireAnyOf [\"a\"]"),
      "invalid requireAnyOf on line 5: requireAnyOf needs at least two arguments; with one, "
      "mark it required instead");
  // Text that is not JSON is reported with the script line outside and the reader's own position,
  // counted within the value, inside.
  const auto not_a_list = error_of("#\n# @kelvo.requireAnyOf a, b\n");
  EXPECT_TRUE(not_a_list.starts_with("invalid requireAnyOf on line 2: ")) << not_a_list;
  EXPECT_NE(not_a_list.find(" at line 1 column "), std::string::npos) << not_a_list;
}

TEST(ScriptHeader, WritesItsJsonForm) {
  // The raised refresh time is what gets written: 5s becomes 10 with the clamped flag true.
  kelvo::Json written = parsed("# @kelvo.title T\n# @kelvo.refreshTime 5s\n");
  EXPECT_EQ(written["title"], "T");
  EXPECT_TRUE(written["icon"].is_null());
  EXPECT_EQ(written["mode"], "compact");
  EXPECT_EQ(written["refreshTimeSeconds"], 10);
  EXPECT_EQ(written["refreshTimeClamped"], true);
  // An empty requireAnyOf is left out entirely, while a missing icon is written as null and
  // missing arguments as an empty list.
  EXPECT_FALSE(written.contains("requireAnyOf"));
  EXPECT_TRUE(written["arguments"].empty());
  // Comparing the whole text pins the order of the keys as well, which the lookups above do not.
  EXPECT_EQ(written.dump(),
            R"({"title":"T","icon":null,"arguments":[],"mode":"compact","refreshTimeSeconds":10,)"
            R"("refreshTimeClamped":true})");
}

}  // namespace
}  // namespace kelvo::scripts
