#pragma once
// The media area: the players' sessions and transport (MPRIS on the session
// bus, or the bus at KELVO_MEDIA_BUS) and the media keys, posted on the
// display at KELVO_MEDIA_DISPLAY (default: the program's own).

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::media {

void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::media
