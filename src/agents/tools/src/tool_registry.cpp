#include "kelvo/agent_tools/tool_registry.h"

#include <mutex>

namespace kelvo::agent_tools {

std::string qualified_tool_id(const ToolDescriptor& descriptor) {
  struct Qualify {
    const std::string& id;
    std::string operator()(const tool_source::Builtin&) const { return "builtin:" + id; }
    std::string operator()(const tool_source::Tier2& source) const {
      return source.extension_id + ":" + id;
    }
    std::string operator()(const tool_source::Mcp& source) const {
      return "mcp:" + source.server_id + ":" + id;
    }
  };
  return std::visit(Qualify{descriptor.id}, descriptor.source);
}

void ToolRegistry::register_builtin(std::shared_ptr<BuiltinTool> tool) {
  auto descriptor = tool->descriptor();
  descriptor.source = tool_source::Builtin{};
  const std::unique_lock lock(mutex_);
  builtins_.insert_or_assign(descriptor.id, std::move(tool));
  auto id = qualified_tool_id(descriptor);
  descriptors_.insert_or_assign(std::move(id), std::move(descriptor));
}

void ToolRegistry::register_tool(ToolDescriptor descriptor) {
  auto id = qualified_tool_id(descriptor);
  const std::unique_lock lock(mutex_);
  descriptors_.insert_or_assign(std::move(id), std::move(descriptor));
}

void ToolRegistry::remove(std::string_view qualified_id) {
  const std::unique_lock lock(mutex_);
  const auto found = descriptors_.find(qualified_id);
  if (found == descriptors_.end()) return;
  if (std::holds_alternative<tool_source::Builtin>(found->second.source)) {
    if (const auto builtin = builtins_.find(found->second.id); builtin != builtins_.end())
      builtins_.erase(builtin);
  }
  descriptors_.erase(found);
}

std::optional<ToolDescriptor> ToolRegistry::get_tool_descriptor(
    std::string_view qualified_id) const {
  const std::shared_lock lock(mutex_);
  const auto found = descriptors_.find(qualified_id);
  if (found == descriptors_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<BuiltinTool> ToolRegistry::builtin(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  const auto found = builtins_.find(name);
  return found == builtins_.end() ? nullptr : found->second;
}

boost::asio::awaitable<ToolOutcome> agents_invoke_builtin_tool_with_context_impl(
    std::shared_ptr<const ToolRegistry> registry, std::string name, kelvo::Json arguments,
    ToolContext context) {
  const auto tool = registry->builtin(name);
  if (!tool) co_return Unexpected(AppError::not_found("builtin tool '" + name + "' not found"));
  auto call = tool->invoke_with_context(std::move(arguments), std::move(context));
  auto outcome = co_await std::move(call);
  co_return outcome;
}

}  // namespace kelvo::agent_tools
