#pragma once
// The catalogue of tools an agent may be given: built-in tools (served in
// the core), tools an extension registered (run by the web view for it) and
// tools of MCP servers. Tools are found by their fully qualified id:
// "builtin:" + name, extension id + ":" + tool id, "mcp:" + server id + ":" +
// tool id.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::agent_tools {

using ToolOutcome = Expected<kelvo::Json, AppError>;

namespace tool_source {
struct Builtin {};
struct Tier2 {
  std::string extension_id;
};
struct Mcp {
  std::string server_id;
};
}  // namespace tool_source
using ToolSource = std::variant<tool_source::Builtin, tool_source::Tier2, tool_source::Mcp>;

struct ToolDescriptor {
  std::string id;  // the tool's own id inside its source, or the built-in tool's name
  std::string name;
  std::string description;
  kelvo::Json parameters;  // the JSON Schema of the arguments
  ToolSource source;
};

// The fully qualified id of a descriptor.
std::string qualified_tool_id(const ToolDescriptor& descriptor);

struct WebSearchConfig {
  std::optional<std::string> engine;
  std::optional<std::string> base_url;
  friend bool operator==(const WebSearchConfig&, const WebSearchConfig&) = default;
};

struct WebReaderConfig {
  std::optional<std::string> reader;
  std::optional<std::string> base_url;
  friend bool operator==(const WebReaderConfig&, const WebReaderConfig&) = default;
};

// A built-in tool's call of a tool an extension serves (a search engine or
// page reader), shaped like a model's tool call.
struct ExternalToolRequest {
  std::string id;
  std::string name;
  kelvo::Json input;
};

// Starts nothing until awaited; may be called from any thread, any number of times.
using ExternalToolDispatcher =
    std::function<boost::asio::awaitable<ToolOutcome>(ExternalToolRequest)>;

struct ToolContext {
  std::optional<WebSearchConfig> web_search;
  std::optional<WebReaderConfig> web_reader;
  std::shared_ptr<const ExternalToolDispatcher> dispatcher;
};

// A tool served in the core. Its work runs on the awaiting task; an
// abandoned call (its task cancelled) must stop what it started.
class BuiltinTool {
 public:
  virtual ~BuiltinTool() = default;
  virtual ToolDescriptor descriptor() const = 0;
  virtual boost::asio::awaitable<ToolOutcome> invoke_with_context(kelvo::Json arguments,
                                                                  ToolContext context) = 0;
};

class ToolRegistry {
 public:
  // Replaces a tool of the same fully qualified id.
  void register_builtin(std::shared_ptr<BuiltinTool> tool);
  void register_tool(ToolDescriptor descriptor);
  void remove(std::string_view qualified_id);

  std::optional<ToolDescriptor> get_tool_descriptor(std::string_view qualified_id) const;
  std::shared_ptr<BuiltinTool> builtin(std::string_view name) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, ToolDescriptor, std::less<>> descriptors_;
  std::map<std::string, std::shared_ptr<BuiltinTool>, std::less<>> builtins_;
};

// Runs the built-in tool `name` (without "builtin:"); its outcome unchanged.
// No such tool: NotFound "builtin tool '{}' not found".
boost::asio::awaitable<ToolOutcome> agents_invoke_builtin_tool_with_context_impl(
    std::shared_ptr<const ToolRegistry> registry, std::string name, kelvo::Json arguments,
    ToolContext context);

}  // namespace kelvo::agent_tools
