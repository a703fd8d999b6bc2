#pragma once
// Runs one call of a built-in tool to its end on a private io_context; the
// blocking work runs inline.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "inline_executor.h"
#include "kelvo/agent_tools/tool_registry.h"

namespace kelvo::testing {

inline agent_tools::ToolOutcome run_tool(agent_tools::BuiltinTool& tool, kelvo::Json arguments) {
  boost::asio::io_context io;
  auto outcome =
      boost::asio::co_spawn(io, tool.invoke(std::move(arguments)), boost::asio::use_future);
  io.run();
  return outcome.get();
}

inline InlineExecutor& inline_blocking() {
  static InlineExecutor executor;
  return executor;
}

// "kind: message" of a failure, "ok" of a success.
inline std::string failure_of(const agent_tools::ToolOutcome& outcome) {
  if (outcome) return "ok";
  return std::string(outcome.error().kind()) + ": " + outcome.error().message();
}

}  // namespace kelvo::testing
