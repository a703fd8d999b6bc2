#pragma once
// The locale area's front door: the LocaleService, detected once from the
// user's preferred languages.

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::locale {

class PreferredLanguages;

void install(host::ManagedState& registry, const PreferredLanguages& languages);

}  // namespace kelvo::locale
