#pragma once
// Where every run of the process begins: the command line alone decides
// between the stdio MCP server mode and window mode, before anything of
// either exists.

#include <string>
#include <vector>

namespace kelvo::app {

// An element exactly "--mcp" or "mcp-server", the program path included.
bool selects_mcp_mode(const std::vector<std::string>& args);

// Switches of web-view workarounds ("KELVO_ALLOW_WEBKIT_DMABUF",
// "KELVO_ALLOW_HOST_COLRV1"). This build has no web view for them to work
// around, so they read their variables and change nothing.
void apply_linux_webkit_dmabuf_workaround();
void apply_linux_colrv1_font_workaround();

// The stdio server mode: answers the exit status. Until the protocol server
// is built it reads its input to the end and writes nothing.
int run_mcp_server_mode(const std::vector<std::string>& args, int input_fd);

// The process's arguments, the program path first.
std::vector<std::string> process_arguments();

// Decides the mode and runs it. In MCP mode it returns once the server has
// finished; window mode ends the process itself.
void run();

}  // namespace kelvo::app

namespace kelvo {
// The executable's entry point: the two workarounds, then run().
void main();
}  // namespace kelvo
