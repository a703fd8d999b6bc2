/*
 * Creates the media players from two environment variables and hands them to the state registry.
 * An empty KELVO_MEDIA_BUS is passed on as no address, while KELVO_MEDIA_DISPLAY is forwarded even
 * when empty.
 */
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/media/media.h"
#include "kelvo/platform/key_input_x11.h"
#include "kelvo/platform/media.h"

namespace kelvo::media {

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  std::optional<std::string> bus;
  if (auto address = env.variable("KELVO_MEDIA_BUS"); !address.empty()) bus = address;
  registry.manage(std::make_shared<platform::media::MediaPlayers>(
      std::move(bus), platform::make_x11_key_synthesiser(env.variable("KELVO_MEDIA_DISPLAY"))));
}

}  // namespace kelvo::media
