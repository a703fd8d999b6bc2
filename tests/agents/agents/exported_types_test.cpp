// The agents area's inputs and enumerations in the catalogue, checked by the
// TypeScript compiler against what the commands read.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvo/agents/agents.h"
#include "kelvo/base/json.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::agents {
namespace {

// Installs the agents area into a registry that already manages a type catalogue and a fresh
// store, and checks that the agents store and response cache can then be fetched. It writes the
// catalogue out as TypeScript bindings, generates a source file of good and bad samples, and lets
// tsc judge them all through one exit code.
TEST(AgentsExportedTypesTest, InstallRegistersTheStoreTheCacheAndTheInputTypes) {
  kelvo::testing::TempDir dir;
  host::ManagedState registry;
  auto catalogue = std::make_shared<exported_types::TypeCatalogue>();
  registry.manage(catalogue);
  registry.manage(
      std::make_shared<storage::DataStore>(storage::DataStore::initialize(dir.path()).value()));
  host::AppPaths paths;
  std::map<std::string, std::string> variables;
  host::AsyncRuntime runtime({.worker_threads = 1, .blocking_threads = 1});
  ASSERT_TRUE(install(registry, host::InstallEnv{paths, variables, nullptr, runtime,
                                                 runtime.blocking(), runtime.coroutines()}));
  EXPECT_TRUE(registry.try_get<AgentsStore>());
  EXPECT_TRUE(registry.try_get<AgentResponseCache>());

  kelvo::testing::write_file(dir / "bindings.d.ts", exported_types::write_typescript(*catalogue));
  std::string check = "import type * as T from \"./bindings\";\n";
  int counter = 0;
  // Each sample becomes a constant v0, v1 and so on with a declared type, so tsc refuses a missing
  // required field, a wrong value and also a field the type doesn't know.
  const auto typed = [&](const std::string& type, const std::string& value) {
    check += "export const v" + std::to_string(counter++) + ": T." + type + " = " + value + ";\n";
  };
  // Leaves out the description and passes null for silent, so the bindings must allow an option to
  // be absent as well as null.
  typed("AgentCreateInput", R"({"name":"n","systemPrompt":"s","providerId":"p","modelId":"m",)"
                            R"("toolSelection":[],"inputSource":"shortcodeMiss","silent":null})");
  typed("AgentUpdateInput", R"({"id":"i","name":"n","systemPrompt":"s","providerId":"p",)"
                            R"("modelId":"m","toolSelection":["a"],"outputAction":"hud"})");
  typed("ThreadCreateInput", R"({"agentId":"a","retentionCap":50})");
  typed("MessageInsertInput", R"({"threadId":"t","role":"tool","content":null})");
  // tsc reports an error of its own when the line after @ts-expect-error compiles, so a binding
  // that is too loose fails the run too. The directive covers just the next line, which is why
  // each sample fits on one.
  for (const char* wrong : {
           R"(const a: T.SilentInputSource = "Selection";)",
           R"(const b: T.SilentOutputAction = "notify";)",
           R"(const c: T.MessageRole = "system";)",
           R"(const d: T.ThreadCreateInput = { title: "t" };)",
       })
    check += std::string("// @ts-expect-error\n") + wrong + "\n";
  kelvo::testing::write_file(dir / "check.ts", check);
  // Both output streams go to tsc.log, which the failure message prints along with the generated
  // source.
  const std::string command = "cd '" + dir.path().string() +
                              "' && tsc --strict --noEmit --pretty false check.ts >tsc.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << kelvo::testing::read_file(dir / "tsc.log") << check;
}

}  // namespace
}  // namespace kelvo::agents
