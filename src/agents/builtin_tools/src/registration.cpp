#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/network.h"
#include "kelvo/ocr/ocr.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"
#include "search_tool.h"
#include "web_fetch.h"
#include "web_search.h"

namespace kelvo::builtin_tools {

Expected<void, std::string> install(host::ManagedState& state, const host::InstallEnv& env) {
  auto registry = state.try_get<agent_tools::ToolRegistry>();
  if (!registry) return Unexpected(std::string("ToolRegistry not managed"));
  auto store = state.try_get<storage::DataStore>();
  if (!store) return Unexpected(std::string("DataStore not managed"));
  auto keys = state.try_get<platform::KeystoreState>();
  if (!keys) return Unexpected(std::string("KeystoreState not managed"));
  auto search = state.try_get<search_engine::SearchState>();
  if (!search) return Unexpected(std::string("SearchState not managed"));
  auto clipboard = state.try_get<platform::Clipboard>();
  if (!clipboard) return Unexpected(std::string("Clipboard not managed"));
  const auto provider = make_system_clipboard(std::move(clipboard));
  const std::shared_ptr<BuiltinTool> tools[] = {
      make_calculator_tool(),
      make_clipboard_read_tool(provider, env.blocking),
      make_clipboard_write_tool(provider, env.blocking),
      make_fs_read_tool(env.blocking),
      make_fs_write_tool(env.blocking),
      make_ocr_image_tool(ocr::tesseract_recognizer(), env.blocking),
      make_shell_exec_tool(),
      make_web_fetch_tool({[&state] { return state.try_get<network::NetworkServices>(); }, *store,
                           keys, &env.blocking}),
      WebSearchTool::with_store(*store, keys, env.blocking,
                                {web_search_endpoints(env.variables), env.variables}),
      make_search_tool(std::move(search), env.clock, env.blocking),
  };
  for (const auto& tool : tools) {
    if (auto registered = registry->register_builtin(tool); !registered)
      return Unexpected(registered.error().message());
  }
  return {};
}

}  // namespace kelvo::builtin_tools
