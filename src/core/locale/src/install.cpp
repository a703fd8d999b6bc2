#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/locale/locale.h"
#include "kelvo/locale/locale_service.h"
#include "kelvo/locale/preferred_languages.h"

namespace kelvo::locale {

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto languages = registry.try_get<PreferredLanguages>();
  if (!languages) languages = std::make_shared<EnvironmentLanguages>();
  registry.manage(std::make_shared<LocaleService>(detect(*languages)));
}

}  // namespace kelvo::locale
