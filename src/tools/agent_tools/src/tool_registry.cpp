/*
 * Keeps the three tool maps and answers lookups, listings and built-in calls from them. Built-ins
 * are stored as live objects whose descriptors are rebuilt on each read, while extension and MCP
 * tools are stored as finished, shared descriptors keyed by their qualified id. Registering an
 * owner's list first checks it whole, then swaps it in under one write lock. Running a built-in
 * takes the lock only to fetch the tool, not while it works.
 */
#include "kelvo/agent_tools/tool_registry.h"

#include <algorithm>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/utf8.h"

namespace kelvo::agent_tools {
namespace {

constexpr std::string_view kBuiltinPrefix = "builtin:";

// Overwrites whatever qualified id the tool filled in, so the prefix rule holds even for a tool
// that leaves the field empty.
ToolDescriptor builtin_descriptor(const BuiltinTool& tool) {
  auto descriptor = tool.descriptor();
  descriptor.fully_qualified_id = std::string(kBuiltinPrefix) + descriptor.id;
  return descriptor;
}

// Compares the owner only and not the kind of source, which is enough because the tier-2 and MCP
// maps are separate. A built-in has no owner and so matches none.
bool owned_by(const ToolSource& source, std::string_view owner) {
  if (const auto* tier2 = std::get_if<tool_source::Tier2>(&source))
    return tier2->extension_id == owner;
  if (const auto* mcp = std::get_if<tool_source::Mcp>(&source)) return mcp->server_id == owner;
  return false;
}

// Runs before any write, which is why a refused list changes nothing. Banning ':' in the tool id
// keeps keys unambiguous within a map: owner "a:b" with tool "c" gives "a:b:c", and owner "a"
// cannot reach that key because its tool "b:c" is refused.
Expected<void, AppError> check_owned_list(std::string_view owner, std::string_view blank_owner,
                                          const std::vector<ManifestTool>& tools) {
  if (utf8::trim_white_space(owner).empty())
    return Unexpected(AppError::validation(std::string(blank_owner)));
  for (const auto& tool : tools) {
    if (utf8::trim_white_space(tool.id).empty())
      return Unexpected(AppError::validation("tool id must not be empty"));
    if (tool.id.find(':') != std::string::npos)
      return Unexpected(AppError::validation("tool id '" + tool.id + "' must not contain ':'"));
  }
  return {};
}

Expected<void, AppError> lock_outcome(const Expected<void, LockPoisoned>& written) {
  if (!written) return Unexpected(AppError::lock());
  return {};
}

// Erasing and inserting happen in one write, so readers see the old list or the new one. If a list
// repeats an id, the last entry wins: ids a, b, a leave two tools, with the second a kept.
// Descriptors already handed out in a ToolList stay valid, since the list shares ownership of
// them.
template <class Map>
Expected<void, AppError> replace_owned(RwGuarded<Map>& map, std::string_view owner,
                                       const ToolSource& source,
                                       const std::vector<ManifestTool>& tools) {
  return lock_outcome(map.write([&](Map& entries) {
    std::erase_if(entries,
                  [&](const auto& entry) { return owned_by(entry.second->source, owner); });
    for (const auto& tool : tools) {
      ToolDescriptor descriptor{tool.id, tool.name, tool.description, tool.parameters, source};
      descriptor.fully_qualified_id = qualified_tool_id(descriptor);
      // Copied before the descriptor is moved into the shared object; reading the id within the
      // insert call itself could come after that move.
      auto key = descriptor.fully_qualified_id;
      entries.insert_or_assign(std::move(key),
                               std::make_shared<const ToolDescriptor>(std::move(descriptor)));
    }
  }));
}

// Removing an owner that has no tools erases nothing and still succeeds, so it may be repeated.
template <class Map>
Expected<void, AppError> remove_owned(RwGuarded<Map>& map, std::string_view owner) {
  return lock_outcome(map.write([&](Map& entries) {
    std::erase_if(entries,
                  [&](const auto& entry) { return owned_by(entry.second->source, owner); });
  }));
}

}  // namespace

// The visitor needs one overload for each kind of source; a new kind added to the variant does not
// compile until its id format is given here.
std::string qualified_tool_id(const ToolDescriptor& descriptor) {
  struct Qualify {
    const std::string& id;
    std::string operator()(const tool_source::Builtin&) const {
      return std::string(kBuiltinPrefix) + id;
    }
    std::string operator()(const tool_source::Tier2& source) const {
      return source.extension_id + ":" + id;
    }
    std::string operator()(const tool_source::Mcp& source) const {
      return "mcp:" + source.server_id + ":" + id;
    }
  };
  return std::visit(Qualify{descriptor.id}, descriptor.source);
}

// A string or an object keyed by the owner, which no description states.
void tool_source::to_json(kelvo::Json& out, const ToolSource& source) {
  if (const auto* tier2 = std::get_if<tool_source::Tier2>(&source)) {
    out = kelvo::Json::object({{"extensionId", tier2->extension_id}});
  } else if (const auto* mcp = std::get_if<tool_source::Mcp>(&source)) {
    out = kelvo::Json::object({{"mcpServerId", mcp->server_id}});
  } else {
    // Reached by whatever is neither tier-2 nor MCP, so a new kind of source would also be written
    // as "builtin" until it gets its own branch.
    out = "builtin";
  }
}

KELVO_FIELDS_TO_JSON(ToolDescriptor);

// The default for tools that need no context: it is dropped and the plain invoke runs. A tool that
// reaches extension engines or readers has to override this.
boost::asio::awaitable<ToolOutcome> BuiltinTool::invoke_with_context(kelvo::Json arguments,
                                                                     ToolContext) {
  auto call = invoke(std::move(arguments));
  auto outcome = co_await std::move(call);
  co_return outcome;
}

// The tool must not be null. Its id is read once, before the lock is taken, and stays the map key
// even if the tool later describes itself differently.
Expected<void, AppError> ToolRegistry::register_builtin(std::shared_ptr<BuiltinTool> tool) {
  auto id = tool->descriptor().id;
  // Two results are nested here: the outer one says whether the lock could be taken, the inner one
  // whether the id was new. try_emplace leaves an existing entry untouched, so the first tool
  // stays.
  Expected<bool, LockPoisoned> inserted = builtins_.write(
      [&](BuiltinMap& tools) { return tools.try_emplace(id, std::move(tool)).second; });
  if (!inserted) return Unexpected(AppError::lock());
  if (!*inserted)
    return Unexpected(AppError::validation("tool with id " + id + " already registered"));
  return {};
}

// Hands out a shared pointer, so the caller can use the tool after the read lock is gone. A lock
// failure looks the same as an unknown id: both give null.
std::shared_ptr<BuiltinTool> ToolRegistry::get_builtin(std::string_view id) const {
  auto found = builtins_.read([&](const BuiltinMap& tools) -> std::shared_ptr<BuiltinTool> {
    const auto tool = tools.find(id);
    return tool == tools.end() ? nullptr : tool->second;
  });
  return found ? *found : nullptr;
}

Expected<void, AppError> ToolRegistry::register_tier2(std::string_view extension_id,
                                                      const std::vector<ManifestTool>& tools) {
  if (auto checked = check_owned_list(extension_id, "extension_id must not be empty", tools);
      !checked)
    return checked;
  return replace_owned(tier2_, extension_id, tool_source::Tier2{std::string(extension_id)}, tools);
}

// Needs no check for a blank id: registration refuses blank owners, so such an id matches no
// entry.
Expected<void, AppError> ToolRegistry::unregister_tier2(std::string_view extension_id) {
  return remove_owned(tier2_, extension_id);
}

Expected<void, AppError> ToolRegistry::register_mcp(std::string_view server_id,
                                                    const std::vector<ManifestTool>& tools) {
  if (auto checked = check_owned_list(server_id, "server_id must not be empty", tools); !checked)
    return checked;
  return replace_owned(mcp_, server_id, tool_source::Mcp{std::string(server_id)}, tools);
}

Expected<void, AppError> ToolRegistry::unregister_mcp(std::string_view server_id) {
  return remove_owned(mcp_, server_id);
}

std::optional<ToolDescriptor> ToolRegistry::get_tool_descriptor(
    std::string_view fully_qualified_id) const {
  using Found = std::optional<ToolDescriptor>;
  if (fully_qualified_id.starts_with(kBuiltinPrefix)) {
    auto builtin = builtins_.read([&](const BuiltinMap& tools) -> Found {
      // The map's transparent comparison lets the rest of the view be looked up without building a
      // string: "builtin:x" searches for "x".
      const auto tool = tools.find(fully_qualified_id.substr(kBuiltinPrefix.size()));
      if (tool == tools.end()) return std::nullopt;
      auto descriptor = builtin_descriptor(*tool->second);
      // The key dates from registration but the descriptor is fresh. If the tool now reports
      // another id, the old name no longer finds it.
      if (descriptor.fully_qualified_id != fully_qualified_id) return std::nullopt;
      return descriptor;
    });
    if (builtin && *builtin) return std::move(**builtin);
  }
  // A built-in miss also arrives here. Tier-2 is searched before MCP, so it wins should both maps
  // hold the same key.
  for (const auto* map : {&tier2_, &mcp_}) {
    auto stored = map->read([&](const DescriptorMap& entries) -> Found {
      const auto entry = entries.find(fully_qualified_id);
      if (entry == entries.end()) return std::nullopt;
      return *entry->second;
    });
    if (stored && *stored) return std::move(**stored);
  }
  return std::nullopt;
}

ToolList ToolRegistry::list_all() const {
  // The three read locks are held together, taken built-in, tier-2, MCP, so
  // the list is one moment's catalogue.
  std::vector<ToolList::Shared> all;
  (void)builtins_.read([&](const BuiltinMap& builtins) {
    for (const auto& [id, tool] : builtins)
      all.push_back(std::make_shared<const ToolDescriptor>(builtin_descriptor(*tool)));
    // Keys are the ids at registration; a tool's descriptor is built afresh,
    // so sort by what it says now.
    std::stable_sort(
        all.begin(), all.end(),
        [](const ToolList::Shared& a, const ToolList::Shared& b) { return a->id < b->id; });
    (void)tier2_.read([&](const DescriptorMap& tier2) {
      (void)mcp_.read([&](const DescriptorMap& mcp) {
        // Entries come out in key order, which is qualified id order, so neither group needs
        // sorting. Only the pointers are copied.
        all.reserve(all.size() + tier2.size() + mcp.size());
        // std::string compares as unsigned bytes (char_traits<char>), i.e. UTF-8 byte order.
        for (const auto& entry : tier2) all.push_back(entry.second);
        for (const auto& entry : mcp) all.push_back(entry.second);
      });
    });
  });
  return ToolList(std::move(all));
}

boost::asio::awaitable<ToolOutcome> agents_invoke_builtin_tool_with_context_impl(
    std::shared_ptr<const ToolRegistry> registry, std::string name, kelvo::Json arguments,
    ToolContext context) {
  // This local pointer keeps the tool alive while the call is suspended. The read lock has already
  // been released, so a slow tool does not hold up registrations.
  const auto tool = registry->get_builtin(name);
  if (!tool) co_return Unexpected(AppError::not_found("builtin tool '" + name + "' not found"));
  auto call = tool->invoke_with_context(std::move(arguments), std::move(context));
  auto outcome = co_await std::move(call);
  co_return outcome;
}

}  // namespace kelvo::agent_tools
