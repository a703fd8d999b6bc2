// The tool commands: the catalogue for the front end, an extension's tool
// list replaced or dropped, and one built-in tool run directly (first-party
// pages only: the access check refuses every other page).

#include "kelvo/agent_tools/commands.h"
#include "kelvo/agent_tools/agent_tools.h"
#include "kelvo/extension_manifest/manifest_tool_reader.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"

namespace kelvo::agent_tools {

namespace {

using agent_tools::ToolRegistry;

// The id is the bare tool name. The catalogue keys its built-in map without "builtin:", so an id
// that carries the prefix is looked up as written and ends in NotFound.
struct InvokeBuiltinToolArgs {
  std::string id;
  kelvo::Json args;
};
KELVO_FIELDS(InvokeBuiltinToolArgs, id, args);

struct ExtensionToolsArgs {
  std::string extension_id;
};
KELVO_FIELDS(ExtensionToolsArgs, extension_id);

struct RegisterTier2Args {
  std::string extension_id;
  std::vector<agent_tools::ManifestTool> tools;
};
KELVO_FIELDS(RegisterTier2Args, extension_id, tools);

// Both parameters are taken by value because a coroutine may suspend: the frame then owns the
// arguments, and the shared pointer keeps the catalogue alive until the tool has answered.
boost::asio::awaitable<Expected<kelvo::Json, AppError>> agents_invoke_builtin_tool(
    InvokeBuiltinToolArgs args, std::shared_ptr<ToolRegistry> registry) {
  // The context is empty, so a tool started through this command sees no web search or reader
  // settings and a null dispatcher.
  auto call = agent_tools::agents_invoke_builtin_tool_with_context_impl(
      std::move(registry), std::move(args.id), std::move(args.args), {});
  auto outcome = co_await std::move(call);
  co_return outcome;
}

Expected<void, AppError> agents_tools_unregister_tier2(const ExtensionToolsArgs& args,
                                                       ToolRegistry& registry) {
  return registry.unregister_tier2(args.extension_id);
}

// An empty tools list removes everything the extension had, much like the unregister command,
// except that a blank extension id is refused here.
Expected<void, AppError> agents_tools_register_tier2(const RegisterTier2Args& args,
                                                     ToolRegistry& registry) {
  return registry.register_tier2(args.extension_id, args.tools);
}

// Starting from an explicit array makes an empty catalogue go out as [] and not as null.
kelvo::Json agents_tools_list(const ToolRegistry& registry) {
  auto listed = kelvo::Json::array();
  for (const auto& descriptor : registry.list_all()) listed.push_back(kelvo::Json(descriptor));
  return listed;
}

}  // namespace

const ipc::CommandSet kAgentToolCommands = {
    {"agents_invoke_builtin_tool", ipc::Async, ipc::bind<&agents_invoke_builtin_tool>},
    {"agents_tools_unregister_tier2", ipc::Async, ipc::bind<&agents_tools_unregister_tier2>},
    {"agents_tools_register_tier2", ipc::Async, ipc::bind<&agents_tools_register_tier2>},
    {"agents_tools_list", ipc::Async, ipc::bind<&agents_tools_list>},
};

}  // namespace kelvo::agent_tools
