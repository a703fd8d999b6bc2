// The editor's records in the catalogue, beside the types they name, checked
// by the TypeScript compiler against replies shaped as the editor writes them.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvo/agent_editor/agent_editor.h"
#include "kelvo/agent_tools/agent_tools.h"
#include "kelvo/agents/agents.h"
#include "kelvo/ai_types/exported_types.h"
#include "kelvo/base/json.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::agent_editor {
namespace {

// Writes the type catalogue out as TypeScript declarations and has the compiler check editor
// replies, serialised from the C++ records, against them. The catalogue and data store go into the
// registry before the install calls that receive it, and the declarations are written only after
// all types are registered. The generated script also holds wrong values that must be rejected, so
// the test fails both when a type is too strict and when it is too loose.
TEST(AgentEditorExportedTypesTest, TheEditorsRepliesAreTypedByTheCatalogue) {
  kelvo::testing::TempDir dir;
  host::ManagedState registry;
  auto catalogue = std::make_shared<exported_types::TypeCatalogue>();
  // The registry shares this pointer with the test, so types added during the installs appear in
  // the declarations written below.
  registry.manage(catalogue);
  registry.manage(
      std::make_shared<storage::DataStore>(storage::DataStore::initialize(dir.path()).value()));
  host::AppPaths paths;
  std::map<std::string, std::string> variables;
  host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  const host::InstallEnv env{paths,   variables,          nullptr,
                             runtime, runtime.blocking(), runtime.coroutines()};
  ai_types::register_ai_types(*catalogue);
  agent_tools::install(registry, env);
  ASSERT_TRUE(agents::install(registry, env));
  install(registry, env);

  // The name must match the "./bindings" import in the generated script.
  kelvo::testing::write_file(dir / "bindings.d.ts", exported_types::write_typescript(*catalogue));
  AgentEditorViewModel view;
  view.providers = {{"ollama", "Ollama"}};
  agent_tools::ToolDescriptor tool{"web_search",
                                   "Web search",
                                   "Searches the web",
                                   kelvo::Json::object(),
                                   agent_tools::tool_source::Builtin{},
                                   "builtin:web_search"};
  agent_tools::ToolDescriptor mcp_tool{"read",
                                       "Read",
                                       "Reads",
                                       kelvo::Json::object(),
                                       agent_tools::tool_source::Mcp{"files"},
                                       "mcp:files:read"};
  view.tool_groups = {tool_group::Builtin{{tool}}, tool_group::Mcp{"files", {mcp_tool}}};
  // The empty optional puts a model with a missing value through the check as well.
  AgentEditorModelOptions models{{{"m", "Model", std::nullopt}}, "m"};
  AgentEditorDroppedTools dropped{{"builtin:web_search"}, "claude"};

  std::string check = "import type * as T from \"./bindings\";\n";
  // Each reply becomes an annotated object literal, so a missing, mistyped or unknown property is
  // a compile error.
  check += "export const view: T.AgentEditorViewModel = " + kelvo::Json(view).dump() + ";\n";
  check += "export const models: T.AgentEditorModelOptions = " + kelvo::Json(models).dump() + ";\n";
  check +=
      "export const dropped: T.AgentEditorDroppedTools = " + kelvo::Json(dropped).dump() + ";\n";
  // The directive makes tsc fail if the line after it has no error. It covers one line, so each
  // wrong value gets its own: a tier2 group without its extension id, and a form with only a name.
  for (const char* wrong : {
           R"(const a: T.AgentToolGroup = { kind: "tier2", tools: [] };)",
           R"(const b: T.AgentEditorForm = { name: "n" };)",
       })
    check += std::string("// @ts-expect-error\n") + wrong + "\n";
  kelvo::testing::write_file(dir / "check.ts", check);
  // Needs tsc on the PATH. Its output goes to a log, which the failure message prints along with
  // the script.
  const std::string command = "cd '" + dir.path().string() +
                              "' && tsc --strict --noEmit --pretty false check.ts >tsc.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << kelvo::testing::read_file(dir / "tsc.log") << check;
}

}  // namespace
}  // namespace kelvo::agent_editor
