// The codex TOML file: the entry is cut out of the text, every other line
// stays byte for byte; a file that does not parse is edited by lines only
// when the rest then parses.

#include <gtest/gtest.h>

#include "cleanup_fixture.h"
#include "config_transforms.h"
#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"

namespace kelvo::cli_config_cleanup::testing {
namespace {

// Checks the TOML clean-up as a text transform, through cleanup_toml_text, and on real files,
// through clean_toml. This block is the entry in its plainest form, which the size tests put into
// larger files. Text that parses has the entry cut out, whatever way it is written; text that does
// not parse goes by whole lines, a route also tested directly through remove_kelvo_toml_block and
// parse_block_command_and_args. python3 is the second opinion: the oracle compares data and lines
// before and after, and tomllib says what is valid.
const std::string kOurBlock = "[mcp_servers.kelvo]\ncommand = \"kelvo\"\nargs = [\"mcp-server\"]\n";

// Takes the whole path through cleanup_file_atomic and so gives an outcome. Tests that look at the
// kind or the new text call cleanup_toml_text themselves.
CleanupOutcome clean_toml(const fs::path& file) {
  return cleanup_file_atomic(
      file, [](const std::string& text) { return cleanup_toml_text(text, kNoName); });
}

std::vector<std::string> lines_of(const kelvo::Json& list) {
  return list.get<std::vector<std::string>>();
}

// One edit that must succeed. Inline entries share their line with other text, so a line diff
// would show that line as removed and added again; those cases leave `removed` empty and give
// `after` instead.
struct Edit {
  const char* name;
  std::string before;
  std::vector<std::string> removed;  // as the line diff shows them
  std::string after;                 // checked when not empty
};

// CRLF variants of the same files: the same lines go, the others keep "\r\n".
std::string with_crlf(const std::string& text) {
  std::string out;
  // Expects bare line feeds: a "\r\n" already in the text would come out as "\r\r\n".
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// An inline entry takes one comma with it: the one after it when it stands first, the one before
// it when it stands last. The only entry has no comma, and the spaces on both sides of it stay,
// which gives "{  }" with two spaces.
TEST(TomlCleanup, CutsOnlyTheEntryAndKeepsEveryOtherLine) {
  // A comment between the entry's lines goes with it, while a blank line or comment after its last
  // value stays. A sub-table or array of tables below the entry goes too, and dotted keys go even
  // with another server between them. An args list of "mcp-server" and the integer 7 still counts
  // as ours. In the "grüße" case three characters before the entry take two bytes each, so a cut
  // that used a character count as a byte offset would start three bytes too early.
  const std::vector<Edit> edits = {
      {"table with comments",
       "# codex settings\nmodel = \"o3\"   # the default\n\n[mcp_servers.kelvo]\n"
       "command = \"/opt/Kelvo/usr/bin/kelvo\"\n# why\nargs = [\"mcp-server\"]\n\n"
       "# the other one\n[mcp_servers.other]\ncommand = 'node'\nargs = [ 'x.js', ]\n",
       {"[mcp_servers.kelvo]\n", "command = \"/opt/Kelvo/usr/bin/kelvo\"\n", "# why\n",
        "args = [\"mcp-server\"]\n"},
       ""},
      {"table with its sub-table at the end",
       "[mcp_servers.other]\ncommand = \"node\"\n\n[mcp_servers.kelvo]\ncommand = \"kelvo\"\n"
       "args = [\"mcp-server\", 7]\n[mcp_servers.kelvo.env]\nA = \"1\"\n# trailing note\n",
       {"[mcp_servers.kelvo]\n", "command = \"kelvo\"\n", "args = [\"mcp-server\", 7]\n",
        "[mcp_servers.kelvo.env]\n", "A = \"1\"\n"},
       ""},
      {"dotted keys in the server table",
       "[mcp_servers]\nkelvo.command = \"kelvo\"\nother = { command = \"node\" }\n"
       "kelvo.args = [\n  \"mcp-server\",  # the mode\n]\n",
       {"kelvo.command = \"kelvo\"\n", "kelvo.args = [\n", "  \"mcp-server\",  # the mode\n",
        "]\n"},
       ""},
      {"an inline entry in a table",
       "[mcp_servers]\nkelvo = { command = \"kelvo\", args = ['mcp-server'] }\nx = 1\n",
       {"kelvo = { command = \"kelvo\", args = ['mcp-server'] }\n"},
       "[mcp_servers]\nx = 1\n"},
      {"the only inline entry",
       "mcp_servers = { kelvo = { command = \"kelvo\", args = [\"mcp-server\"] } }\n",
       {},
       "mcp_servers = {  }\n"},
      {"an inline entry first",
       "mcp_servers = { kelvo = { command = \"kelvo\", args = [\"mcp-server\"] }, other = { "
       "command = \"node\" } }\n",
       {},
       "mcp_servers = { other = { command = \"node\" } }\n"},
      {"an inline entry last",
       "mcp_servers = { other = { command = \"node\" }, kelvo = { command = \"kelvo\", args = "
       "[\"mcp-server\"] } }\n",
       {},
       "mcp_servers = { other = { command = \"node\" } }\n"},
      {"text of several bytes a character before the entry on its line",
       "mcp_servers = { \"grüße\" = { command = \"é\" }, kelvo = { command = \"kelvo\", args = "
       "[\"mcp-server\"] } }\n",
       {},
       "mcp_servers = { \"grüße\" = { command = \"é\" } }\n"},
      {"the entry's own array of tables, and a server table that held only it",
       "model = \"ö\"\n\n[mcp_servers.kelvo]\ncommand = \"kelvo\"\nargs = [\"mcp-server\"]\n"
       "[[mcp_servers.kelvo.hooks]]\nrun = 1\n[[mcp_servers.kelvo.hooks]]\nrun = 2\n",
       {"[mcp_servers.kelvo]\n", "command = \"kelvo\"\n", "args = [\"mcp-server\"]\n",
        "[[mcp_servers.kelvo.hooks]]\n", "run = 1\n", "[[mcp_servers.kelvo.hooks]]\n", "run = 2\n"},
       "model = \"ö\"\n\n"},
      {"escapes and literal strings",
       "[mcp_servers.kelvo]\ncommand = \"C:\\\\Tools\\\\KELVO.EXE\"\nargs = ['''mcp-server''']\n"
       "[profiles.\"a b\"]\nmodel = \"\"\"\nline\"\"\"\nwhen = 1979-05-27 07:32:00Z\n",
       {"[mcp_servers.kelvo]\n", "command = \"C:\\\\Tools\\\\KELVO.EXE\"\n",
        "args = ['''mcp-server''']\n"},
       ""},
  };
  TempDir home;
  const fs::path file = home / "config.toml";
  const fs::path before = home / "before.toml";
  for (const Edit& edit : edits) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(edit.name) + (crlf ? " (CRLF)" : ""));
      const std::string text = crlf ? with_crlf(edit.before) : edit.before;
      write_file(file, text);
      write_file(before, text);

      // The transform is called without cleanup_file_atomic because its text is compared below;
      // the test then writes that text itself so that the oracle has a file to read.
      const TransformResult result = cleanup_toml_text(text, kNoName);
      // Stops here on another kind, since the checks below rely on result.text being the new file.
      ASSERT_EQ(result.kind, TransformResult::Kind::NewText);
      write_file(file, result.text);

      const kelvo::Json verdict = oracle("toml", before, file);
      EXPECT_TRUE(verdict.at("data_equal").get<bool>()) << result.text;
      if (!edit.removed.empty()) {
        std::vector<std::string> removed = edit.removed;
        if (crlf) {
          // The diff keeps line endings, so the expected lines need "\r\n" as well.
          for (auto& line : removed) line = with_crlf(line);
        }
        EXPECT_EQ(lines_of(verdict.at("removed")), removed);
        // Shows that no kept line was altered: a changed line would turn up here in its new form.
        EXPECT_EQ(lines_of(verdict.at("added")), std::vector<std::string>{});
      }
      if (!edit.after.empty()) {
        EXPECT_EQ(result.text, crlf ? with_crlf(edit.after) : edit.after);
      }
    }
  }
}

TEST(TomlCleanup, LeavesEntriesThatAreNotOursOrAbsent) {
  struct Case {
    const char* name;
    std::string text;
    TransformResult::Kind kind;
    CleanupOutcome outcome;
  };
  using Kind = TransformResult::Kind;
  // An extra string in args makes the entry NotOurs. So does writing it as an array of tables,
  // even with our command and args inside. In the last case [a] is repeated and the entry is an
  // inline value under it, so there is no [mcp_servers.kelvo] header for the line edit to find,
  // and the answer is Unreadable rather than NotPresent.
  const std::vector<Case> cases = {
      {"more arguments",
       "[mcp_servers.kelvo]\ncommand = \"kelvo\"\nargs = [\"mcp-server\", \"--allow\"]\n",
       Kind::Unchanged, CleanupOutcome::NotOurs},
      {"another program",
       "[mcp_servers.kelvo]\ncommand = \"/usr/local/bin/node\"\nargs = [\"mcp-server\"]\n",
       Kind::Unchanged, CleanupOutcome::NotOurs},
      {"no args", "[mcp_servers.kelvo]\ncommand = \"kelvo\"\n", Kind::Unchanged,
       CleanupOutcome::NotOurs},
      {"entry a value", "[mcp_servers]\nkelvo = \"kelvo mcp-server\"\n", Kind::Unchanged,
       CleanupOutcome::NotOurs},
      {"entry an array of tables",
       "[[mcp_servers.kelvo]]\ncommand = \"kelvo\"\nargs = [\"mcp-server\"]\n", Kind::Unchanged,
       CleanupOutcome::NotOurs},
      {"no servers", "model = \"o3\"\n", Kind::NotPresent, CleanupOutcome::NotPresent},
      {"servers a value", "mcp_servers = 3\n", Kind::NotPresent, CleanupOutcome::NotPresent},
      {"no entry", "[mcp_servers.other]\ncommand = \"kelvo\"\n", Kind::NotPresent,
       CleanupOutcome::NotPresent},
      {"unparsable without the block", "[a]\nx = 1\n[a]\ny = 2\nmcp_servers = { kelvo = {} }\n",
       Kind::Unchanged, CleanupOutcome::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransformResult result = cleanup_toml_text(c.text, kNoName);
    EXPECT_EQ(result.kind, c.kind);
    // The outcome is compared for Unchanged alone, where it tells NotOurs from Unreadable;
    // NotPresent is already said by the kind.
    if (c.kind == Kind::Unchanged) {
      EXPECT_EQ(result.outcome, c.outcome);
    }
  }
}

TEST(TomlCleanup, UnparsableFileLosesOurBlockOnlyWhenTheRestParses) {
  TempDir home;
  const fs::path file = home / "config.toml";
  // A duplicate table makes the file invalid; the block is what repeats.
  const std::string text =
      "model = \"o3\"\n\n[mcp_servers.kelvo]\ncommand = 'kelvo'\nargs = [ \"mcp-server\" ]\n\n"
      "[mcp_servers.kelvo]\ncommand = 'kelvo'\nargs = [ \"mcp-server\" ]\n[tools]\nweb = true\n";
  write_file(file, text);
  // Makes sure that the input really is invalid, otherwise the edit by lines would not be what is
  // tested here.
  ASSERT_FALSE(tomllib_accepts(file));
  const TransformResult result = cleanup_toml_text(text, kNoName);
  ASSERT_EQ(result.kind, TransformResult::Kind::NewText);
  // One of the two equal blocks goes, together with one blank line. The other stays, and with the
  // table defined once the text parses again.
  EXPECT_EQ(result.text,
            "model = \"o3\"\n\n[mcp_servers.kelvo]\ncommand = 'kelvo'\nargs = [ \"mcp-server\" ]\n"
            "[tools]\nweb = true\n");
  write_file(file, result.text);
  EXPECT_TRUE(tomllib_accepts(file));

  // The rest still repeats a table: nothing is written.
  const std::string still_broken =
      "[a]\n[a]\n\n[mcp_servers.kelvo]\ncommand = 'kelvo'\nargs = ['mcp-server']\n";
  // The block itself is ours and could be cut, but [a] would still be there twice, so there is no
  // result at all. The same text through cleanup_toml_text is reported as Unreadable.
  EXPECT_EQ(remove_kelvo_toml_block(still_broken, kNoName), std::nullopt);
  EXPECT_EQ(cleanup_toml_text(still_broken, kNoName).outcome, CleanupOutcome::Unreadable);
  // CRLF lines come back with line feeds only.
  EXPECT_EQ(
      remove_kelvo_toml_block("x = 1\r\nx = 2\r\n[mcp_servers.kelvo]\r\ncommand = \"kelvo\"\r\n"
                              "args = [\"mcp-server\"]\r\n",
                              kNoName),
      std::nullopt);
  // With no block to remove and a repeated table, the answer is again nullopt, not the text
  // unchanged.
  EXPECT_EQ(remove_kelvo_toml_block("[a]\r\n[a]\r\n", kNoName), std::nullopt);
  // Called directly, the edit by lines also works on text that parses. Here it drops three lines
  // and gives back "y = 1" and "[b]".
  EXPECT_EQ(remove_kelvo_toml_block("y = 1\r\n[mcp_servers.kelvo]\r\ncommand = \"kelvo\"\r\n"
                                    "args = [\"mcp-server\"]\r\n[b]\r\n",
                                    kNoName),
            "y = 1\n[b]\n");
}

TEST(TomlCleanup, BlockLinesGiveCommandAndArguments) {
  struct Case {
    const char* block;
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> args;
  };
  using Args = std::vector<std::string>;
  // Spaces around a value and a trailing "\r" are ignored, a literal string keeps its backslash,
  // and the gap between two commas adds no argument. Quotes that do not pair, a bare word, a
  // string in place of the array and an array that runs on to the next line all give nullopt,
  // whereas "[]" gives an empty list. The later of two commands wins. Keys must match whole, so
  // "commands" and "argsx" are passed over.
  const std::vector<Case> cases = {
      {"command = \"kelvo\"\nargs = [\"mcp-server\"]", "kelvo", Args{"mcp-server"}},
      {"  command='a\\b'  \r\nargs=[ 'x' , \"y\",, ]", "a\\b", Args{"x", "y"}},
      {"command = \"kelvo'\nargs = \"mcp-server\"", std::nullopt, std::nullopt},
      {"command = kelvo\nargs = [\n\"mcp-server\"]", std::nullopt, std::nullopt},
      {"command = \"a\"\ncommand = \"b\"\nargs = []", "b", Args{}},
      {"commands = \"a\"\nargsx = [\"b\"]", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandAndArgs found = parse_block_command_and_args(c.block);
    EXPECT_EQ(found.first, c.command) << c.block;
    EXPECT_EQ(found.second, c.args) << c.block;
  }
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Sizes no hand-written configuration reaches: each file gets its answer,
// and a refused one is left as it was.
TEST(TomlCleanup, HugeFilesAreCleanedOrLeftWithoutExhaustingTheStack) {
  // Builds a header of 100,001 keys, "a" followed by ".a" 100,000 times. A reader that went one
  // call deeper for each key could run out of stack here.
  std::string deep_header = "[a";
  for (int i = 0; i < 100'000; ++i) deep_header += ".a";
  deep_header += "]\nx = 1\n";
  std::string hundred_megabytes = "[big]\n";
  // The counter gives each key a name of its own, because a repeated key would make the file
  // invalid. A round adds a little over 2,000 bytes, so it takes about 52,000 rounds to reach 100
  // MB.
  for (std::size_t i = 0; hundred_megabytes.size() < 100u << 20; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    hundred_megabytes += "# " + std::string(1000, 'c') + "\nk" + std::to_string(i) + " = \"" +
                         std::string(1000, 'v') + "\"\n";
#pragma GCC diagnostic pop
  }
  struct Case {
    const char* name;
    std::string rest;  // after our block, from a header of its own
    CleanupOutcome expected;
  };
  // The first three cases carry our entry in its plain form and are still refused, so it is the
  // rest of the file that decides. The last one has thousands of brackets, but they all lie in
  // strings and a comment and nest nothing.
  const std::vector<Case> cases = {
      {"a number of a million digits", "[x]\na = " + std::string(1'000'000, '1') + "\n",
       CleanupOutcome::Unreadable},
      {"arrays 100,000 deep",
       "[x]\na = " + std::string(100'000, '[') + std::string(100'000, ']') + "\n",
       CleanupOutcome::Unreadable},
      {"a header 100,000 keys deep", std::move(deep_header), CleanupOutcome::Unreadable},
      {"100 MB of comments and values", std::move(hundred_megabytes), CleanupOutcome::Removed},
      // The bound looks past strings and comments.
      {"brackets and dots inside strings and comments",
       "[x]\na = \"" + repeated("[{.", 1000) + "\"\nb = '''" + repeated("[.\n", 1000) + "'''  # " +
           repeated("[.", 1000) + "\n",
       CleanupOutcome::Removed},
  };
  TempDir home;
  const fs::path file = home / "config.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Our block comes first and `rest` opens with its own header, so no key of `rest` falls into
    // our table and a cleaned file must equal `rest` exactly.
    const std::string text = kOurBlock + c.rest;
    write_file(file, text);
    EXPECT_EQ(clean_toml(file), c.expected);
    // Removed must leave `rest`, any other outcome the original text. EXPECT_TRUE keeps 100 MB of
    // text out of a failure message.
    EXPECT_TRUE(read_file(file) == (c.expected == CleanupOutcome::Removed ? c.rest : text));
  }
}

TEST(TomlCleanup, TenThousandTablesLoseOnlyTheEntry) {
  std::string text;
  for (int i = 0; i < 10'000; ++i) {
    // The number in the comment makes each command line different, so the line diff cannot match a
    // line of one table with that of another.
    text += "[mcp_servers.s" + std::to_string(i) + "]\ncommand = \"node\"  # " + std::to_string(i) +
            "\n";
    // Puts the entry in the middle, after table s5000, so that there are tables to preserve on
    // both sides of it.
    if (i == 5'000) text += kOurBlock;
  }
  TempDir home;
  const fs::path file = home / "config.toml";
  write_file(file, text);
  write_file(home / "before.toml", text);
  EXPECT_EQ(clean_toml(file), CleanupOutcome::Removed);
  const kelvo::Json verdict = oracle("toml", home / "before.toml", file);
  EXPECT_TRUE(verdict.at("data_equal").get<bool>());
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(lines_of(verdict.at("removed")),
            (std::vector<std::string>{"[mcp_servers.kelvo]\n", "command = \"kelvo\"\n",
                                      "args = [\"mcp-server\"]\n"}));
  EXPECT_EQ(lines_of(verdict.at("added")), std::vector<std::string>{});
}

// The reader that decides whether a file may be edited agrees with tomllib
// on what is TOML: a server table after each piece tells "not present" (it
// parsed) from "unreadable".
TEST(TomlCleanup, ReadsAsTomlWhatTomllibReads) {
  // No verdict is written down here; tomllib supplies it for each piece. Many pieces are near
  // neighbours on both sides of a rule, such as "[a.b]" then "[a]", which is allowed, and the same
  // with "[a]" once more, which defines a table twice.
  const std::vector<std::string> pieces = {
      "a = 1\nb = -0.5e3\nc = 0x_1",
      "a = 0x1F\nb = 0o17\nc = 0b101\nd = 1_000\ne = +inf\nf = nan",
      "t = 1979-05-27T07:32:00-08:00\nd = 1979-05-27\nh = 07:32:00.999",
      "a = 01",
      "a = 1__0",
      "s = \"\\u00e9\\U0001F600\"",
      "s = \"\\x41\"",
      "s = \"\\uD800\"",
      "s = 'no\\escape'",
      "s = \"\"\"\none \\\n   two\"\"\"\"\"",
      "s = '''a''''''",
      "s = \"open",
      "a = [1, [2, 3], ]",
      "a = [1 2]",
      "a = [\n# c\n1,\n]",
      "t = { a = 1, b.c = 2 }",
      "t = { a = 1, }",
      "t = { a = 1,\n b = 2 }",
      "t = {}\nt.x = 1",
      "[a]\nb.c = 1\n[a.b.d]",
      "[a]\nb.c = 1\n[a.b]",
      "[a.b]\n[a]\n[a]",
      "[a.b]\n[a]",
      "[[x]]\n[x.y]\n[[x]]\n[x.y]",
      "x = [1]\n[[x]]",
      "a.b = 1\na.c = 2",
      "a.b = 1\n[a]",
      "a = 1\na = 2",
      "\"a.b\" = 1\na.b = 2",
      "a = true # c\n",
      "a = truee",
      "= 1",
      "a = ",
      "[ a . b ]\nc = 1",
      "[a]]\n",
      "a = 1 b = 2",
      "x = \"tab\there\"",
  };
  TempDir home;
  std::vector<fs::path> files;
  std::vector<std::string> texts;
  for (const std::string& piece : pieces) {
    // The leading line feed ends a piece that has none of its own. The added table holds a server
    // other than ours, so a text that parses can only be NotPresent.
    texts.push_back(piece + "\n[mcp_servers.other]\ncommand = \"x\"\n");
    files.push_back(home / ("piece-" + std::to_string(files.size()) + ".toml"));
    write_file(files.back(), texts.back());
  }
  const std::vector<bool> valid = tomllib_accepts(files);
  // Should the script stop early there would be fewer verdicts than pieces, and valid[i] below
  // would read past the end.
  ASSERT_EQ(valid.size(), pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TransformResult result = cleanup_toml_text(texts[i], kNoName);
    // Checks both directions: what tomllib reads must parse here, and what it refuses must not.
    EXPECT_EQ(result.kind == TransformResult::Kind::NotPresent, valid[i]) << pieces[i];
  }
}

}  // namespace
}  // namespace kelvo::cli_config_cleanup::testing
