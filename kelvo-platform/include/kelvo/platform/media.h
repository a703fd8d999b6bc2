#pragma once
// The sessions of the known media players and their transport, over MPRIS
// on the D-Bus session bus: the fixed player table (its ids and order are
// what callers use), the session a player's properties make, the choice of
// the best session, and the transport calls. Without a player id a
// transport action is one media-key press. Every bus call waits at most the
// call time-out, so a hung player costs its caller that and no more.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/platform/dbus_session.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {
class KeySynthesiser;
}

namespace kelvo::platform::media {

enum class PlaybackStatus { Playing, Paused, Stopped };
std::string_view to_string(PlaybackStatus status);

enum class MediaTransportAction { PlayPause, Play, Pause, Next, Previous };
// "playPause" ... "previous", or an object whose only key is one of those,
// with null: a form no enumeration's names state.
Expected<MediaTransportAction, std::string> read_transport_action(const kelvo::Json& json);
KELVO_VALUE_READER(MediaTransportAction, read_transport_action);

struct MediaSessionInfo {
  std::string player_id;
  std::string player_name;
  PlaybackStatus status = PlaybackStatus::Stopped;
  std::optional<std::string> title{};
  std::optional<std::string> artist{};
  std::optional<std::string> album{};
  std::optional<double> duration_seconds{};
  std::optional<double> position_seconds{};
};
void to_json(kelvo::Json& out, const MediaSessionInfo& session);

struct MediaPlayer {
  std::string_view bundle_id;
  std::string_view display_name;
  std::string_view short_id;
  std::string_view bus_name;  // empty: no such player on this system
};

// Music, Spotify, TV and VLC, in this order.
std::span<const MediaPlayer> players();
// By short id ignoring ASCII case, or by bundle identifier exactly.
const MediaPlayer* resolve_player(std::string_view id);
// The first playing session, else the first paused one.
std::optional<MediaSessionInfo> pick_best(std::vector<MediaSessionInfo> sessions);
// The session of org.mpris.MediaPlayer2.Player's properties; none for a
// status other than Playing, Paused or Stopped.
std::optional<MediaSessionInfo> session_from_properties(
    const MediaPlayer& player, const std::vector<DbusDictEntry>& properties);

class MediaPlayers {
 public:
  // `bus_address` unset: the session bus of the environment. `keys` posts the media keys.
  MediaPlayers(std::optional<std::string> bus_address, std::shared_ptr<KeySynthesiser> keys,
               std::chrono::milliseconds call_timeout = std::chrono::seconds(2));
  ~MediaPlayers();

  // The running players' sessions that are not stopped; a player whose
  // query fails is logged and skipped.
  std::vector<MediaSessionInfo> list_sessions();
  Expected<std::optional<MediaSessionInfo>, PlatformError> get_now_playing(
      const std::optional<std::string>& player_id);
  Expected<void, PlatformError> send_transport(MediaTransportAction action,
                                               const std::optional<std::string>& player_id);

 private:
  Expected<DbusSession*, PlatformError> bus();
  Expected<bool, PlatformError> is_running(const MediaPlayer& player);
  Expected<std::optional<MediaSessionInfo>, PlatformError> query_player(const MediaPlayer& player);

  std::optional<std::string> bus_address_;
  std::shared_ptr<KeySynthesiser> keys_;
  std::chrono::milliseconds call_timeout_;
  std::mutex mutex_;  // guards the connection's creation
  std::unique_ptr<DbusSession> session_;
};

}  // namespace kelvo::platform::media
