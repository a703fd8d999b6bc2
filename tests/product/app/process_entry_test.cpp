/*
 * Checks which arguments select MCP mode, that this mode reads its input to the end and returns 0,
 * and that the process can read its own command line, by calling the functions directly with
 * argument lists and a pipe.
 */
#include "kelvo/app/process_entry.h"

#include <unistd.h>

namespace kelvo::app {
namespace {

TEST(SelectsMcpMode, ExactWholeArgumentAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool mcp;
  };
  // The false rows mark the edges of the rule: case counts, and a suffix, a trailing space, a
  // shortened word or a path ending in the word is no match.
  const std::vector<Case> cases = {
      {{"kelvo", "--mcp"}, true},
      {{"kelvo", "--allow", "a", "--mcp"}, true},
      {{"kelvo", "mcp-server", "--show-on-start"}, true},
      {{"mcp-server"}, true},  // the program path takes part
      {{"kelvo"}, false},
      {{"kelvo", "--MCP"}, false},
      {{"kelvo", "MCP-SERVER"}, false},
      {{"kelvo", "--mcp=1"}, false},
      {{"kelvo", "--mcp "}, false},
      {{"kelvo", "--mc"}, false},
      {{"kelvo", "mcp-serve"}, false},
      {{"/usr/bin/mcp-server"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selects_mcp_mode(c.args), c.mcp) << ::testing::PrintToString(c.args);
}

TEST(McpServerMode, ReadsItsInputToTheEndAndSucceeds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  // The long first line is not JSON; the mode has to get past it and still return 0.
  std::string input = std::string(20000, 'x') + "\n{\"jsonrpc\":\"2.0\"}\n";
#pragma GCC diagnostic pop
  // A pipe holds only a limited amount, so writing on this thread before the reader starts could
  // block for good. Closing the write end is what gives the reader its end of input.
  std::thread writer([&] {
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
  });
  EXPECT_EQ(run_mcp_server_mode({"kelvo", "--mcp", "--allow=a,b"}, fds[0]), 0);
  writer.join();
  char rest;
  EXPECT_EQ(::read(fds[0], &rest, 1), 0);  // everything was consumed
  ::close(fds[0]);
}

TEST(ProcessArguments, ReadsThisProcessesCommandLine) {
  auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  // Ties the test to the name of its own binary: renaming that target means changing this string.
  EXPECT_NE(args[0].find("kelvo-app-tests"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::app
