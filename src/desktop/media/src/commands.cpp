// The media commands: the running players' sessions, one session, and the
// transport. Each asks the permission registry first (a call without an
// extension id acts for the host itself). They wait on the players over
// the bus, at most two seconds a call, on the main thread: a "pause" sent
// after a "play" must take effect after it.

#include "kelvo/platform/media.h"

#include "kelvo/base/json.h"

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/media/commands.h"

namespace kelvo::media {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using platform::media::MediaPlayers;
using platform::media::MediaSessionInfo;
constexpr std::string_view kMediaPermission = "media:control";

struct MediaCallerArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(MediaCallerArgs, extension_id);

struct MediaNowPlayingArgs {
  std::optional<std::string> extension_id;
  std::optional<std::string> player_id;
};
KELVO_FIELDS(MediaNowPlayingArgs, extension_id, player_id);

struct MediaControlArgs {
  std::optional<std::string> extension_id;
  platform::media::MediaTransportAction action = platform::media::MediaTransportAction::PlayPause;
  std::optional<std::string> player_id;
};
KELVO_FIELDS(MediaControlArgs, extension_id, action, player_id);

// Every failure of the players reaches the caller as a platform failure with its full text.
AppError media_platform_err(const platform::PlatformError& error) {
  return AppError::platform(error.display());
}

ipc::Answer<std::vector<MediaSessionInfo>> media_list_sessions(
    const MediaCallerArgs& args, ExtensionPermissionRegistry& permissions, MediaPlayers& players) {
  if (auto allowed = permissions.check(args.extension_id, kMediaPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  return players.list_sessions();
}

ipc::Answer<kelvo::Json> media_get_now_playing(const MediaNowPlayingArgs& args,
                                               ExtensionPermissionRegistry& permissions,
                                               MediaPlayers& players) {
  if (auto allowed = permissions.check(args.extension_id, kMediaPermission); !allowed)
    return Unexpected(std::move(allowed).error());
  auto session = players.get_now_playing(args.player_id);
  if (!session) return Unexpected(media_platform_err(session.error()));
  return *session ? kelvo::Json(**session) : kelvo::Json(nullptr);
}

ipc::Answer<void> media_control(const MediaControlArgs& args,
                                ExtensionPermissionRegistry& permissions, MediaPlayers& players) {
  if (auto allowed = permissions.check(args.extension_id, kMediaPermission); !allowed)
    return allowed;
  auto sent = players.send_transport(args.action, args.player_id);
  if (!sent) return Unexpected(media_platform_err(sent.error()));
  return {};
}

}  // namespace

const ipc::CommandSet kMediaCommands = {
    {"media_control", ipc::Sync, ipc::bind<&media_control>},
    {"media_get_now_playing", ipc::Sync, ipc::bind<&media_get_now_playing>},
    {"media_list_sessions", ipc::Sync, ipc::bind<&media_list_sessions>},
};

}  // namespace kelvo::media
