#include "kelvo/host/managed_state.h"
#include "kelvo/locale/locale.h"
#include "kelvo/locale/locale_service.h"

namespace kelvo::locale {

void install(host::ManagedState& registry, const PreferredLanguages& languages) {
  registry.manage(std::make_shared<LocaleService>(detect(languages)));
}

}  // namespace kelvo::locale
