/*
 * Reads and controls media players over the D-Bus session bus using the MPRIS interface. A fixed
 * table maps the accepted ids to bus names; a query first asks the bus whether the player's name
 * is owned, then fetches its properties and turns them into a session record. Transport commands
 * go to a named player as MPRIS method calls, or, when no player is named, out as a media key
 * through the key synthesiser. The bus connection is made on first need and shared by the later
 * calls.
 */
#include "kelvo/platform/media.h"

#include <array>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/platform/key_synthesiser.h"

namespace kelvo::platform::media {

// The order must match the PlaybackStatus enumerators, because to_string() uses the enum value as
// an index.
inline constexpr std::string_view kPlaybackStatusNames[] = {"playing", "paused", "stopped"};
KELVO_ENUM_NAMES(PlaybackStatus, kPlaybackStatusNames);

namespace {

constexpr std::string_view kMprisPath = "/org/mpris/MediaPlayer2";
constexpr std::string_view kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Music and TV have no player on this system: they never run.
constexpr std::array kPlayers = {
    MediaPlayer{"com.apple.Music", "Music", "music", ""},
    MediaPlayer{"com.spotify.client", "Spotify", "spotify", "org.mpris.MediaPlayer2.spotify"},
    MediaPlayer{"com.apple.TV", "TV", "tv", ""},
    MediaPlayer{"org.videolan.vlc", "VLC", "vlc", "org.mpris.MediaPlayer2.vlc"},
};

// action_named() casts a position in this table to MediaTransportAction, so the names must stay in
// enumerator order.
constexpr std::array<std::string_view, 5> kActionNames = {"playPause", "play", "pause", "next",
                                                          "previous"};

std::optional<MediaTransportAction> action_named(std::string_view name) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i)
    if (kActionNames[i] == name) return static_cast<MediaTransportAction>(i);
  return std::nullopt;
}

// A missing key, a value of another type and an empty string all come back as nullopt, so callers
// need no separate check for blank text.
std::optional<std::string> text_entry(const std::vector<DbusDictEntry>& entries,
                                      std::string_view key) {
  const DbusValue* value = find_entry(entries, key);
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

// Microseconds, sent as "x" by most players and as another integer or a double by some.
std::optional<double> seconds_entry(const std::vector<DbusDictEntry>& entries,
                                    std::string_view key) {
  const DbusValue* value = find_entry(entries, key);
  if (!value) return std::nullopt;
  // get_if matches the exact stored type without converting, hence one test per numeric type. A
  // length of 215000000 becomes 215.0 seconds.
  if (const auto* n = std::get_if<std::int64_t>(value)) return static_cast<double>(*n) / 1e6;
  if (const auto* n = std::get_if<std::uint32_t>(value)) return static_cast<double>(*n) / 1e6;
  if (const auto* n = std::get_if<std::int32_t>(value)) return static_cast<double>(*n) / 1e6;
  if (const auto* n = std::get_if<double>(value)) return *n / 1e6;
  return std::nullopt;
}

std::string_view method_of(MediaTransportAction action) {
  switch (action) {
    case MediaTransportAction::PlayPause:
      return "PlayPause";
    case MediaTransportAction::Play:
      return "Play";
    case MediaTransportAction::Pause:
      return "Pause";
    case MediaTransportAction::Next:
      return "Next";
    case MediaTransportAction::Previous:
      return "Previous";
  }
  return "PlayPause";
}

// The media key that reaches whatever player the desktop gives it to; the
// play key toggles, so play and pause cannot be told apart this way.
std::string_view media_key_of(MediaTransportAction action) {
  switch (action) {
    case MediaTransportAction::Next:
      return "XF86AudioNext";
    case MediaTransportAction::Previous:
      return "XF86AudioPrev";
    default:
      return "XF86AudioPlay";
  }
}

PlatformError unknown_player(std::string_view id) {
  return PlatformError::unsupported("unknown media player '" + std::string(id) + "'");
}

PlatformError call_failed(const PlatformError& error) {
  return PlatformError::os_api("MPRIS call failed: " + error.message());
}

}  // namespace

std::string_view to_string(PlaybackStatus status) {
  return kPlaybackStatusNames[static_cast<std::size_t>(status)];
}

// Accepts a plain string such as "next" or an object with that single key and a null value,
// {"next": null}. Anything else, including an object with two keys or a non-null value, gets the
// error that lists the valid names.
Expected<MediaTransportAction, std::string> read_transport_action(const kelvo::Json& json) {
  std::optional<MediaTransportAction> named;
  if (json.is_string()) {
    named = action_named(json.get<std::string>());
  } else if (json.is_object() && json.size() == 1 && json.begin().value().is_null()) {
    named = action_named(json.begin().key());
  }
  if (named) return *named;
  return Unexpected("unknown variant " + kelvo::dump_lossy(json) +
                    ", expected one of `playPause`, `play`, `pause`, `next`, `previous`");
}

KELVO_FIELDS(MediaSessionInfo, player_id, player_name, status, title, artist, album,
             duration_seconds, position_seconds);
KELVO_FIELDS_TO_JSON(MediaSessionInfo);

std::span<const MediaPlayer> players() { return kPlayers; }

// Short ids match in any letter case, bundle ids only exactly: "SPOTIFY" is found,
// "COM.SPOTIFY.CLIENT" is not. The result points into the static table, so it stays valid and must
// not be freed.
const MediaPlayer* resolve_player(std::string_view id) {
  for (const auto& player : kPlayers)
    if (ascii::iequals(player.short_id, id) || player.bundle_id == id) return &player;
  return nullptr;
}

// The outer loop runs over statuses, so a playing session wins over a paused one listed earlier,
// and ties go to the first in the list. Given paused A, playing B and playing C, the result is B.
// Stopped sessions are not chosen.
std::optional<MediaSessionInfo> pick_best(std::vector<MediaSessionInfo> sessions) {
  for (auto wanted : {PlaybackStatus::Playing, PlaybackStatus::Paused})
    for (auto& session : sessions)
      if (session.status == wanted) return std::move(session);
  return std::nullopt;
}

std::optional<MediaSessionInfo> session_from_properties(
    const MediaPlayer& player, const std::vector<DbusDictEntry>& properties) {
  const auto status = text_entry(properties, "PlaybackStatus");
  MediaSessionInfo session{std::string(player.bundle_id), std::string(player.display_name)};
  // An absent status compares unequal to every text here, so it ends in the nullopt branch just
  // like an unrecognised one.
  if (status == "Playing") {
    session.status = PlaybackStatus::Playing;
  } else if (status == "Paused") {
    session.status = PlaybackStatus::Paused;
  } else if (status == "Stopped") {
    // Nothing is assigned to status on this path; it keeps the value MediaSessionInfo starts with.
    return session;  // a stopped player tells nothing of a track
  } else {
    return std::nullopt;
  }
  // Gives `entries` an object to refer to when Metadata is missing or not a dictionary; the
  // lookups below then simply find nothing.
  static const std::vector<DbusDictEntry> kNone;
  const DbusValue* metadata_value = find_entry(properties, "Metadata");
  const auto* metadata = metadata_value ? std::get_if<DbusDict>(metadata_value) : nullptr;
  const auto& entries = metadata ? metadata->entries : kNone;
  session.title = text_entry(entries, "xesam:title");
  if (const DbusValue* artists = find_entry(entries, "xesam:artist")) {
    // Artists may arrive as a list or as one string. Empty names are skipped without leaving a
    // stray separator: "A", "", "B" becomes "A, B".
    std::string joined;
    if (const auto* list = std::get_if<std::vector<std::string>>(artists)) {
      for (const auto& artist : *list) {
        if (artist.empty()) continue;
        joined += (joined.empty() ? "" : ", ") + artist;
      }
    } else if (const auto* one = std::get_if<std::string>(artists)) {
      joined = *one;
    }
    if (!joined.empty()) session.artist = std::move(joined);
  }
  session.album = text_entry(entries, "xesam:album");
  session.duration_seconds = seconds_entry(entries, "mpris:length");
  // Position is a property of the player itself, next to Metadata, so it is looked up in
  // `properties` and not in `entries`.
  session.position_seconds = seconds_entry(properties, "Position");
  return session;
}

MediaPlayers::MediaPlayers(std::optional<std::string> bus_address,
                           std::shared_ptr<KeySynthesiser> keys,
                           std::chrono::milliseconds call_timeout)
    : bus_address_(std::move(bus_address)), keys_(std::move(keys)), call_timeout_(call_timeout) {}

MediaPlayers::~MediaPlayers() = default;

// The lock covers creating the session, not the calls made on it afterwards. A failed connect
// leaves session_ null, so the next caller tries again. The returned pointer is still owned by
// this object.
Expected<DbusSession*, PlatformError> MediaPlayers::bus() {
  std::lock_guard lock(mutex_);
  if (!session_) {
    auto connected = DbusSession::connect(bus_address_);
    if (!connected) return Unexpected(call_failed(connected.error()));
    session_ = std::move(*connected);
  }
  return session_.get();
}

// Asking the bus who owns the name avoids addressing the player directly, which could make D-Bus
// start it. Players with an empty bus name are answered before any connection is made.
Expected<bool, PlatformError> MediaPlayers::is_running(const MediaPlayer& player) {
  if (player.bus_name.empty()) return false;
  KELVO_TRY(auto* session, bus());
  auto owned = session->call({"org.freedesktop.DBus",
                              "/org/freedesktop/DBus",
                              "org.freedesktop.DBus",
                              "NameHasOwner",
                              {std::string(player.bus_name)},
                              call_timeout_});
  if (!owned) return Unexpected(call_failed(owned.error()));
  // An empty reply, or one that does not begin with a boolean, counts as not running.
  const auto* flag = owned->empty() ? nullptr : std::get_if<bool>(&owned->front());
  return flag && *flag;
}

Expected<std::optional<MediaSessionInfo>, PlatformError> MediaPlayers::query_player(
    const MediaPlayer& player) {
  KELVO_TRY(const bool running, is_running(player));
  // Not running is an empty result here and not an error; errors are kept for bus calls that fail.
  if (!running) return std::optional<MediaSessionInfo>();
  KELVO_TRY(auto* session, bus());
  auto all = session->call({std::string(player.bus_name),
                            std::string(kMprisPath),
                            "org.freedesktop.DBus.Properties",
                            "GetAll",
                            {std::string(kPlayerInterface)},
                            call_timeout_});
  if (!all) return Unexpected(call_failed(all.error()));
  const auto* properties = all->empty() ? nullptr : std::get_if<DbusDict>(&all->front());
  if (!properties) return std::optional<MediaSessionInfo>();
  return session_from_properties(player, properties->entries);
}

std::vector<MediaSessionInfo> MediaPlayers::list_sessions() {
  std::vector<MediaSessionInfo> sessions;
  for (const auto& player : kPlayers) {
    auto queried = query_player(player);
    // One failing player is logged and skipped so that the others are still listed. The caller
    // therefore cannot tell a failed query from a player that is not running.
    if (!queried) {
      kelvo::log_warn("kelvo_platform::media", "[media] " + std::string(player.display_name) +
                                                   " query failed: " + queried.error().display());
      continue;
    }
    if (*queried && (*queried)->status != PlaybackStatus::Stopped)
      sessions.push_back(std::move(**queried));
  }
  return sessions;
}

Expected<std::optional<MediaSessionInfo>, PlatformError> MediaPlayers::get_now_playing(
    const std::optional<std::string>& player_id) {
  // Without an id the choice is made among playing and paused sessions only. A player asked for by
  // id can also be reported while stopped.
  if (!player_id) return pick_best(list_sessions());
  const MediaPlayer* player = resolve_player(*player_id);
  if (!player) return Unexpected(unknown_player(*player_id));
  return query_player(*player);
}

Expected<void, PlatformError> MediaPlayers::send_transport(
    MediaTransportAction action, const std::optional<std::string>& player_id) {
  if (!player_id) {
    // Success on this path means that the key was sent, not that a player reacted to it. A missing
    // synthesiser and a refused key give the same error.
    if (!keys_ || !keys_->press_keysym(media_key_of(action)))
      return Unexpected(PlatformError::os_api("failed to create media key event"));
    return {};
  }
  const MediaPlayer* player = resolve_player(*player_id);
  if (!player) return Unexpected(unknown_player(*player_id));
  KELVO_TRY(const bool running, is_running(*player));
  // Unlike in a query, a player that is not running is an error here, since the command would have
  // no receiver.
  if (!running)
    return Unexpected(PlatformError::os_api(std::string(player->display_name) + " is not running"));
  KELVO_TRY(auto* session, bus());
  auto sent = session->call({std::string(player->bus_name),
                             std::string(kMprisPath),
                             std::string(kPlayerInterface),
                             std::string(method_of(action)),
                             {},
                             call_timeout_});
  // Only the call's failure matters; the contents of a successful reply are not looked at.
  if (!sent) return Unexpected(call_failed(sent.error()));
  return {};
}

}  // namespace kelvo::platform::media
