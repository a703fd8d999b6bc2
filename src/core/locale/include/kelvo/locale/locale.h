#pragma once
// The locale area's front door: the LocaleService, detected once from the
// user's preferred languages: the PreferredLanguages the application manages,
// else the process environment's.

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
}  // namespace kelvo::host

namespace kelvo::locale {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::locale
