// The agent editor's commands: the view model, the model choice, the tools a
// command-line engine drops, the save and the provider-removal check.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include "kelvo/agent_editor/agent_editor.h"

#include <memory>

#include "kelvo/agent_editor/commands.h"
#include "kelvo/ai/model_listing.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::agent_editor {

namespace {

using agent_editor::AgentProviderDescriptor;
using agent_editor::ProviderConfigs;

struct EditorLoadArgs {
  std::optional<std::string> agent_id;
  std::optional<std::string> default_agent_id;
  std::vector<AgentProviderDescriptor> providers;
  ProviderConfigs configs;
};
KELVO_FIELDS(EditorLoadArgs, agent_id, default_agent_id, providers, configs);

struct EditorModelsArgs {
  std::string provider_id;
  ai_types::ProviderConfig config;
  std::string current_model_id;
};
KELVO_FIELDS(EditorModelsArgs, provider_id, config, current_model_id);

struct EditorDroppedArgs {
  std::string engine;
  std::optional<std::string> connection_mode;
  std::vector<std::string> tools;
};
KELVO_FIELDS(EditorDroppedArgs, engine, connection_mode, tools);

struct EditorSaveArgs {
  std::optional<std::string> agent_id;
  agent_editor::AgentEditorForm form;
};
KELVO_FIELDS(EditorSaveArgs, agent_id, form);

struct RemovalBlockersArgs {
  std::string provider_id;
  std::vector<AgentProviderDescriptor> providers;
  ProviderConfigs configs;
};
KELVO_FIELDS(RemovalBlockersArgs, provider_id, providers, configs);

ipc::Answer<kelvo::Json> agents_editor_load_handler(ipc::Call& call, const EditorLoadArgs& args,
                                                    const storage::DataStore& store,
                                                    const platform::KeystoreState& keys) {
  // Before the tool registry is built, the editor offers no tools.
  const auto registry = call.managed_state().try_get<agent_tools::ToolRegistry>();
  const agent_tools::ToolRegistry none;
  auto view = agent_editor::agents_editor_load(registry ? *registry : none, store,
                                               keys.data_key().bytes(), args.agent_id,
                                               args.default_agent_id, args.providers, args.configs);
  if (!view) return Unexpected(std::move(view).error());
  return kelvo::Json(*view);
}

// The key lives only for the call and is wiped when it ends.
ai::ListingAnswer<kelvo::Json> agents_editor_list_models(
    EditorModelsArgs args, std::shared_ptr<ai::ModelListing> listing) {
  auto resolving = listing->resolve_model_listing_key(args.provider_id, args.config);
  auto key = co_await std::move(resolving);
  if (!key) co_return Unexpected(std::move(key).error());
  const auto last_model_id = args.config.last_model_id;
  auto listing_models =
      listing->list_models(std::move(args.provider_id), std::move(args.config), std::move(*key));
  auto models = co_await std::move(listing_models);
  if (!models) co_return Unexpected(std::move(models).error());
  auto selected =
      agent_editor::select_initial_model_id(args.current_model_id, last_model_id, *models);
  co_return kelvo::Json(
      agent_editor::AgentEditorModelOptions{std::move(*models), std::move(selected)});
}

kelvo::Json agents_editor_dropped_tools_handler(const EditorDroppedArgs& args) {
  return agent_editor::agents_editor_dropped_tools(args.engine, args.connection_mode, args.tools);
}

ipc::Answer<kelvo::Json> agents_editor_save_handler(ipc::Call& call, const EditorSaveArgs& args,
                                                    const storage::DataStore& store,
                                                    const agents::AgentsStore& agents) {
  auto saved = agent_editor::agents_editor_save(store, agents.clock(), args.agent_id, args.form);
  if (!saved) return Unexpected(std::move(saved).error());
  event_bridge::bridge_emit(call.managed_state(), "agents:changed", kelvo::Json(nullptr));
  return kelvo::Json(*saved);
}

ipc::Answer<kelvo::Json> agents_provider_removal_blockers_handler(
    const RemovalBlockersArgs& args, const storage::DataStore& store,
    const platform::KeystoreState& keys) {
  auto message = agent_editor::agents_provider_removal_blockers(
      store, keys.data_key().bytes(), args.provider_id, args.providers, args.configs);
  if (!message) return Unexpected(std::move(message).error());
  return *message ? kelvo::Json(**message) : kelvo::Json(nullptr);
}

}  // namespace

const ipc::CommandSet kAgentEditorCommands = {
    {"agents_editor_load", ipc::Sync, ipc::bind<&agents_editor_load_handler>},
    {"agents_editor_list_models", ipc::Async, ipc::bind<&agents_editor_list_models>},
    {"agents_editor_dropped_tools", ipc::Sync, ipc::bind<&agents_editor_dropped_tools_handler>},
    {"agents_editor_save", ipc::Sync, ipc::bind<&agents_editor_save_handler>},
    {"agents_provider_removal_blockers", ipc::Sync,
     ipc::bind<&agents_provider_removal_blockers_handler>},
};

}  // namespace kelvo::agent_editor
