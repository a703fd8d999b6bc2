// A registry that changes one installed extension step after step, for the
// crash-safety test to kill at any moment: disable, enable, a developer
// folder's registration, uninstall. Prints "ready" before the first step and
// "done" after the last.
//
//   kelvo-extension-crash-worker <data dir> <developer folder>

#include <cstdio>

#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"

using namespace kelvo;
using namespace kelvo::extension_lifecycle;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path data_dir = argv[1];
  auto store = storage::DataStore::initialize(data_dir);
  if (!store) return 3;
  host::ManagedState state;
  auto settings = std::make_shared<ExtensionSettings>();
  settings->store = host::JsonStore::open(data_dir / "settings.dat");
  state.manage(std::move(settings));
  state.manage(std::make_shared<ExtensionRegistryState>());
  auto directories = std::make_shared<ExtensionDirectories>(data_dir, data_dir / "resources");
  state.manage(directories);
  state.manage(std::make_shared<dynamic_commands::DynamicCommandRegistry>());
  state.manage(std::make_shared<storage::DataStore>(*store));
  state.manage(std::make_shared<search_engine::SearchState>(*store, search_engine::ItemList{},
                                                            search_engine::FavoriteSet{}));
  state.manage(std::make_shared<host::EventBus>());
  if (!discover_all(state)) return 4;

  std::puts("ready");
  std::fflush(stdout);
  if (!set_extension_enabled(state, "weather", false)) return 5;
  if (!set_extension_enabled(state, "weather", true)) return 6;
  if (!register_dev_extension(*directories, "alpha", argv[2])) return 7;
  if (!uninstall_extension(state, "weather")) return 8;
  std::puts("done");
  std::fflush(stdout);
  return 0;
}
