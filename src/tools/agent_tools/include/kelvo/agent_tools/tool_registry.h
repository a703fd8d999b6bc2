#pragma once
// The catalogue of tools an agent may be given: built-in tools (served in
// the core), tools an extension registered (run by the web view for it) and
// tools of MCP servers. Tools are found by their fully qualified id:
// "builtin:" + name, extension id + ":" + tool id, "mcp:" + server id + ":" +
// tool id.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <compare>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json.h"
#include "kelvo/base/rw_guarded.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::agent_tools {

using ToolOutcome = Expected<kelvo::Json, AppError>;

// A tool as an extension manifest declares it; also what tier-2 and MCP
// registration take.
using extension_manifest::ManifestTool;

namespace tool_source {
struct Builtin {
  bool operator==(const Builtin&) const = default;
};
struct Tier2 {
  std::string extension_id;
  bool operator==(const Tier2&) const = default;
};
struct Mcp {
  std::string server_id;
  bool operator==(const Mcp&) const = default;
};
}  // namespace tool_source
using ToolSource = std::variant<tool_source::Builtin, tool_source::Tier2, tool_source::Mcp>;
namespace tool_source {
// "builtin", {"extensionId": …} or {"mcpServerId": …}; beside the variants,
// where a lookup for the variant finds it.
void to_json(kelvo::Json& out, const ToolSource& source);
}  // namespace tool_source

struct ToolDescriptor {
  std::string id;  // the tool's own id inside its source, or the built-in tool's name
  std::string name;
  std::string description;
  kelvo::Json parameters;  // the JSON Schema of the arguments
  ToolSource source;
  std::string fully_qualified_id{};
  bool operator==(const ToolDescriptor&) const = default;
};
KELVO_FIELDS(ToolDescriptor, id, name, description, parameters, source, fully_qualified_id);
KELVO_FIELD_TYPESCRIPT(ToolDescriptor, source, "ToolSource");
KELVO_FIELD_DOC(ToolDescriptor, id, "The tool's id within its source; a built-in tool's name.");
KELVO_FIELD_DOC(ToolDescriptor, parameters, "The JSON Schema of its arguments.");
KELVO_FIELD_DOC(ToolDescriptor, fully_qualified_id,
                "\"builtin:\" + name, extension id + \":\" + id, or \"mcp:\" + server id + \":\" + "
                "id.");

// The fully qualified id a descriptor's source and id give.
std::string qualified_tool_id(const ToolDescriptor& descriptor);

// Keys "id", "name", "description", "parameters", "source", "fullyQualifiedId".
void to_json(kelvo::Json& out, const ToolDescriptor& descriptor);

struct WebSearchConfig {
  std::optional<std::string> engine;
  std::optional<std::string> base_url;
  friend bool operator==(const WebSearchConfig&, const WebSearchConfig&) = default;
};
KELVO_FIELDS(WebSearchConfig, engine, base_url);

struct WebReaderConfig {
  std::optional<std::string> reader;
  std::optional<std::string> base_url;
  friend bool operator==(const WebReaderConfig&, const WebReaderConfig&) = default;
};
KELVO_FIELDS(WebReaderConfig, reader, base_url);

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

// A tool served in the core: immutable once built, callable from several
// threads at once. Its work runs on the awaiting task; an abandoned call (its
// task cancelled) must stop what it started.
class BuiltinTool {
 public:
  virtual ~BuiltinTool() = default;
  // Built afresh on each call; source Builtin, fully qualified "builtin:" + id.
  virtual ToolDescriptor descriptor() const = 0;
  virtual boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) = 0;
  // Only the tools that reach extension engines or readers read the context.
  virtual boost::asio::awaitable<ToolOutcome> invoke_with_context(kelvo::Json arguments,
                                                                  ToolContext context);
};

// One moment's catalogue, read like a vector of descriptors. The descriptors
// are the registry's own, immutable and shared, so listing copies none.
class ToolList {
 public:
  using Shared = std::shared_ptr<const ToolDescriptor>;
  // The names the standard's iterator protocol asks for.
  class const_iterator {  // NOLINT(readability-identifier-naming)
   public:
    using iterator_category =  // NOLINT(readability-identifier-naming)
        std::random_access_iterator_tag;
    using value_type = ToolDescriptor;
    using difference_type = std::ptrdiff_t;
    using pointer = const ToolDescriptor*;    // NOLINT(readability-identifier-naming)
    using reference = const ToolDescriptor&;  // NOLINT(readability-identifier-naming)

    const_iterator() = default;
    explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator operator+(difference_type n) const { return const_iterator(at_ + n); }
    difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }
    reference operator[](difference_type n) const { return *at_[n]; }
    auto operator<=>(const const_iterator&) const = default;

   private:
    std::vector<Shared>::const_iterator at_;
  };

  ToolList() = default;
  explicit ToolList(std::vector<Shared> tools) : tools_(std::move(tools)) {}

  const_iterator begin() const { return const_iterator(tools_.begin()); }
  const_iterator end() const { return const_iterator(tools_.end()); }
  std::size_t size() const { return tools_.size(); }
  bool empty() const { return tools_.empty(); }
  const ToolDescriptor& operator[](std::size_t at) const { return *tools_[at]; }
  const ToolDescriptor& front() const { return *tools_.front(); }
  const ToolDescriptor& back() const { return *tools_.back(); }
  // Copies, for a caller that keeps or changes them.
  std::vector<ToolDescriptor> copies() const { return {begin(), end()}; }

 private:
  std::vector<Shared> tools_;
};

// Three maps, each behind its own lock; a write replaces one owner's whole
// list under one hold, so no reader sees half of it. A built-in's descriptor
// is asked of the tool on every read, under the built-in map's read lock, so
// `descriptor` must not call back into the registry.
class ToolRegistry {
 public:
  // Validation "tool with id {} already registered"; the first tool stays.
  Expected<void, AppError> register_builtin(std::shared_ptr<BuiltinTool> tool);
  // By the bare id, without "builtin:".
  std::shared_ptr<BuiltinTool> get_builtin(std::string_view id) const;

  // Replace every tool of the owner with `tools` (an empty list removes them
  // all); a refused list leaves the registry as it was.
  Expected<void, AppError> register_tier2(std::string_view extension_id,
                                          const std::vector<ManifestTool>& tools);
  Expected<void, AppError> unregister_tier2(std::string_view extension_id);
  Expected<void, AppError> register_mcp(std::string_view server_id,
                                        const std::vector<ManifestTool>& tools);
  Expected<void, AppError> unregister_mcp(std::string_view server_id);

  std::optional<ToolDescriptor> get_tool_descriptor(std::string_view fully_qualified_id) const;
  // Built-ins by id, then tier-2 tools, then MCP tools by fully qualified id
  // (UTF-8 byte order).
  ToolList list_all() const;

 private:
  using BuiltinMap = std::map<std::string, std::shared_ptr<BuiltinTool>, std::less<>>;
  using DescriptorMap = std::map<std::string, ToolList::Shared, std::less<>>;

  RwGuarded<BuiltinMap> builtins_;
  RwGuarded<DescriptorMap> tier2_;
  RwGuarded<DescriptorMap> mcp_;
};

// Runs the built-in tool `name` (without "builtin:"); its outcome unchanged.
// No such tool: NotFound "builtin tool '{}' not found".
boost::asio::awaitable<ToolOutcome> agents_invoke_builtin_tool_with_context_impl(
    std::shared_ptr<const ToolRegistry> registry, std::string name, kelvo::Json arguments,
    ToolContext context);

}  // namespace kelvo::agent_tools
