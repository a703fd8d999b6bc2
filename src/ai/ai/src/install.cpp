#include <stdexcept>

#include "exported_types.h"
#include "kelvo/ai/ai.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::ai {

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto data = registry.try_get<storage::DataStore>();
  auto keys = registry.try_get<platform::KeystoreState>();
  if (!data || !keys)
    throw std::logic_error("the AI credentials need the managed DataStore and KeystoreState");
  registry.manage(std::make_shared<AiCredentials>(
      std::move(data), std::move(keys),
      host::host_state<host::StorePlugin>(registry, "StorePlugin")));
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_credential_types(*catalogue);
}

}  // namespace kelvo::ai
