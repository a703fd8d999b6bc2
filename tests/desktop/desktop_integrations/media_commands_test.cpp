// The media commands through the application: decoding (the action's two
// forms) before the permission, then the players, on a bus that has none.

#include <gtest/gtest.h>

#include "private_dbus.h"
#include "support.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;

// Each step is shown by a call that would also fail at a later one, so the refusal it gets tells
// which check ran first.
TEST(MediaCommands, DecodingThenPermissionThenThePlayers) {
  PrivateDbus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  TestApp app(TestAppOptions{.variables = {{"KELVO_MEDIA_BUS", bus.address()}}});
  grant_permissions(app, "ext.none", {});
  auto& page = app.page("main");
  struct Case {
    const char* command;
    json args;
    std::string answer;  // the reply's JSON, or the refusal's detail
  };
  // Asking "vlc" what is playing gives null when it is absent, while controlling an absent player
  // is an error. "com.apple.music" is refused as unknown, and "nobody" from ext.none still gets
  // the permission refusal, so the permission is checked before the player's name.
  const std::vector<Case> cases = {
      {"media_list_sessions", json::object(), "[]"},
      {"media_get_now_playing", {{"playerId", nullptr}}, "null"},
      {"media_get_now_playing", {{"playerId", "vlc"}}, "null"},
      {"media_get_now_playing",
       {{"extensionId", "ext.none"}, {"playerId", "nobody"}},
       "Permission denied: Extension \"ext.none\" requires the \"media:control\" permission."},
      {"media_get_now_playing",
       {{"playerId", "com.apple.music"}},
       "Platform error: Unsupported platform operation: unknown media player 'com.apple.music'"},
      {"media_control",
       {{"action", "play"}, {"playerId", "spotify"}},
       "Platform error: OS API error: Spotify is not running"},
      {"media_control",
       {{"action", {{"next", nullptr}}}, {"playerId", "tv"}},
       "Platform error: OS API error: TV is not running"},
      {"media_control",
       {{"extensionId", "ext.none"}, {"action", "pause"}},
       "Permission denied: Extension \"ext.none\" requires the \"media:control\" permission."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto got = page.invoke(c.command, c.args);
    // One string column serves both outcomes: a success is compared as its JSON, a failure by its
    // detail.
    EXPECT_EQ(got ? got->dump() : refusal_detail(got), c.answer);
  }
  // Wrong case, a payload that is not null and two keys at once all fail to decode. ext.none lacks
  // the permission too, whose refusal is an object, so a plain string error proves that decoding
  // came first.
  for (const json& action :
       {json("Play"), json({{"next", 1}}), json({{"next", nullptr}, {"play", nullptr}})}) {
    SCOPED_TRACE(action.dump());
    const auto refused =
        page.invoke("media_control", {{"extensionId", "ext.none"}, {"action", action}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_string()) << refused.error().dump();
  }
}

}  // namespace
}  // namespace kelvo::testing
