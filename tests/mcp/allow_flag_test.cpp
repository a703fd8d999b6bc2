/*
 * Checks which tool names the allow flag yields for a given argument list, one table row per
 * command line.
 */
#include "kelvo/mcp/allow_flag.h"

namespace kelvo::mcp {
namespace {

using Names = std::vector<std::string>;

TEST(ParseMcpAllowFlag, Cases) {
  struct Case {
    Names args;
    // No value means the flag was not given; an empty list means it was given without names.
    // Callers can tell the two apart.
    std::optional<Names> expected;
  };
  // Blanks around names and empty entries are dropped. The byte string is split after \xa0 because
  // the escape would otherwise swallow the "a" as a hex digit.
  const std::vector<Case> cases = {
      {{"kelvo", "--mcp"}, std::nullopt},
      {{"kelvo", "--mcp", "--allow", "notes_search, web_fetch"},
       Names{"notes_search", "web_fetch"}},
      {{"kelvo", "--mcp", "--allow=notes_search, web_fetch"}, Names{"notes_search", "web_fetch"}},
      {{"kelvo", "--mcp", "--allow"}, Names{}},
      {{"kelvo", "--allow=", "--mcp"}, Names{}},
      {{"kelvo", "--allow", " a ,, ,b,"}, Names{"a", "b"}},
      {{"kelvo", "--allow",
        "\xc2\xa0"
        "a\xe2\x80\x83,\xe3\x80\x80,b\t"},
       Names{"a", "b"}},
      // The first form on the line wins; the value after "--allow" is taken as it is.
      {{"kelvo", "--allow", "--mcp", "--allow=x"}, Names{"--mcp"}},
      {{"kelvo", "--allow=x", "--allow", "y"}, Names{"x"}},
      {{"kelvo", "--ALLOW=x", "--allowx"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mcp_allow_flag(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace kelvo::mcp
