// The media players over MPRIS on a private bus, with fake players (Python)
// under the vlc and spotify names: sessions as playerctl, an independent
// client, sees them; the best session; transport; players that hang, fail
// or send odd metadata; and the media keys, recorded and, under a private
// X server, seen by sxhkd.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kelvo/base/json.h"
#include "kelvo/platform/key_input_x11.h"
#include "kelvo/platform/key_synthesiser.h"
#include "kelvo/platform/media.h"
#include "kelvo_process.h"
#include "private_dbus.h"
#include "private_xvfb.h"
#include "quiet_child.h"

namespace kelvo::testing {
namespace {

namespace media = platform::media;
using json = kelvo::Json;
using namespace std::chrono_literals;
using process_testing::Child;

// Runs the Python player as a child process and talks to it through its output: first the line
// "ready", then one line for each transport call it receives. Tests read these lines to learn what
// reached the player.
class FakePlayer {
 public:
  // Blocks until the child's first line arrives, so no test talks to the player before it has
  // reported itself. The bus address goes in as an argument, not through the environment.
  FakePlayer(const std::string& address, const std::string& name, std::vector<std::string> options)
      : child_("/usr/bin/python3", with_script(address, name, std::move(options)),
               {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"}) {
    ready_ = next_line() == "ready";
  }
  bool ready() const { return ready_; }
  // Takes one line off the child's output, so repeated calls walk through the calls in order. If
  // no line comes, the placeholder makes the comparison fail with readable text.
  std::string next_line() { return child_.read_line(10s).value_or("(nothing)"); }

 private:
  // Static because it runs in the initializer list, before any member exists.
  static std::vector<std::string> with_script(const std::string& address, const std::string& name,
                                              std::vector<std::string> options) {
    // The script path must come first: the interpreter takes its first plain argument as the
    // program and hands the rest to it.
    options.insert(options.begin(),
                   {KELVO_FAKE_MPRIS_PLAYER, "--address", address, "--name", name});
    return options;
  }
  Child child_;
  bool ready_ = false;
};

// Gives each test a bus of its own, the fake players on it, and ways to look at them through the
// code under test and through playerctl.
class MediaBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty address means that the bus did not start. Skipping in SetUp keeps the test body
    // from running at all.
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  }
  media::MediaPlayers players(std::shared_ptr<platform::KeySynthesiser> keys = nullptr) {
    return media::MediaPlayers(bus_.address(), std::move(keys));
  }
  // The reference stays good when more players start, because the vector holds pointers and the
  // objects do not move. It ends when fakes_ is cleared.
  FakePlayer& start(const std::string& name, std::vector<std::string> options) {
    fakes_.push_back(std::make_unique<FakePlayer>(bus_.address(), name, std::move(options)));
    // EXPECT rather than ASSERT, as a fatal assertion returns without a value and cannot be used
    // in a function that returns a reference.
    EXPECT_TRUE(fakes_.back()->ready()) << name;
    return *fakes_.back();
  }
  // The -a option makes playerctl report on every player it finds instead of just one.
  std::string playerctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-a"};
    all.insert(all.end(), args.begin(), args.end());
    Child child("/usr/bin/playerctl", all,
                {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    return child.wait(10s).out;
  }

  // Declared before fakes_, so it is destroyed after them: the players go away while their bus
  // still exists.
  PrivateDbus bus_;
  std::vector<std::unique_ptr<FakePlayer>> fakes_;
};

json sessions_json(const std::vector<media::MediaSessionInfo>& sessions) { return json(sessions); }

TEST_F(MediaBus, SessionsAgreeWithPlayerctl) {
  // MPRIS counts in microseconds: a length of 215000000 must come out as 215.0 seconds and a
  // position of 12500000 as 12.5. The two artists are joined to "A, B".
  start("spotify", {"--status", "Paused", "--title", "Song", "--artist", "A", "--artist", "B",
                    "--album", "Album", "--length", "215000000", "--position", "12500000"});
  start("vlc", {"--status", "Playing", "--title", "Film"});
  auto players = this->players();
  const auto sessions = players.list_sessions();
  EXPECT_EQ(
      sessions_json(sessions).dump(),
      R"([{"playerId":"com.spotify.client","playerName":"Spotify","status":"paused",)"
      R"("title":"Song","artist":"A, B","album":"Album","durationSeconds":215.0,)"
      R"("positionSeconds":12.5},)"
      R"({"playerId":"org.videolan.vlc","playerName":"VLC","status":"playing","title":"Film",)"
      R"("artist":null,"album":null,"durationSeconds":null,"positionSeconds":0.0}])");
  // Leaves the test here; the comparison with the expected JSON has already run by then.
  if (!on_path("playerctl")) GTEST_SKIP() << "no playerctl";
  // lc() puts the status in lower case, the spelling that to_string gives for the app's own
  // status.
  const std::string peer =
      playerctl({"metadata", "--format",
                 "{{playerName}}|{{lc(status)}}|{{xesam:title}}|{{artist}}|{{xesam:album}}"});
  for (const auto& session : sessions) {
    const std::string name = session.player_id == "org.videolan.vlc" ? "vlc" : "spotify";
    // Builds the line playerctl should print, with absent fields left empty. Here that gives
    // "spotify|paused|Song|A, B|Album" and "vlc|playing|Film||".
    const std::string line = name + "|" + std::string(media::to_string(session.status)) + "|" +
                             session.title.value_or("") + "|" + session.artist.value_or("") + "|" +
                             session.album.value_or("");
    // Searches the whole output instead of comparing line by line, so the order in which playerctl
    // names the players does not matter.
    EXPECT_NE(peer.find(line), std::string::npos) << line << "\nin\n" << peer;
  }
  // The best is the first playing one in the table's order, whatever the bus's order.
  auto best = players.get_now_playing(std::nullopt);
  // Two layers are opened: the result of the call, then the optional session inside it. Spotify
  // comes first in the listing but is paused, so VLC must win.
  ASSERT_TRUE(best && *best);
  EXPECT_EQ((*best)->player_id, "org.videolan.vlc");
}

// A stopped player is left out of the listing and of the best session, but is still answered when
// asked for by name.
TEST_F(MediaBus, NamedPlayersAndStatuses) {
  start("spotify", {"--status", "Stopped", "--title", "Left over"});
  auto players = this->players();
  EXPECT_TRUE(players.list_sessions().empty());
  EXPECT_FALSE(*players.get_now_playing(std::nullopt));
  struct Case {
    const char* id;
    std::string answer;  // the session's JSON, "null", or the error's display
  };
  // A short name matches in any case, and the full id works too. The title "Left over" must be
  // dropped for a stopped player. A known player that is not running gives null, while an unknown
  // name is an error.
  const std::vector<Case> cases = {
      {"SPOTIFY",
       R"({"playerId":"com.spotify.client","playerName":"Spotify","status":"stopped","title":null,)"
       R"("artist":null,"album":null,"durationSeconds":null,"positionSeconds":null})"},
      {"com.spotify.client",
       R"({"playerId":"com.spotify.client","playerName":"Spotify","status":"stopped","title":null,)"
       R"("artist":null,"album":null,"durationSeconds":null,"positionSeconds":null})"},
      {"vlc", "null"},
      {"tv", "null"},
      {"com.apple.music", "Unsupported platform operation: unknown media player 'com.apple.music'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = players.get_now_playing(std::string(c.id));
    // Tells three outcomes apart in one string: a session, a call that succeeded without one, and
    // an error.
    EXPECT_EQ(got ? (*got ? json(**got).dump() : "null") : got.error().display(), c.answer);
  }
}

// Values outside the norm must cost no more than the field or the session they belong to.
TEST_F(MediaBus, OddStatusesAndMetadata) {
  // MPRIS knows only Playing, Paused and Stopped. A player with another status is left out, even
  // when asked for by name below.
  start("spotify", {"--status", "Buffering", "--title", "T"});
  // The empty artist must be skipped before joining, so that the result is "Solo" and not ",
  // Solo".
  start("vlc", {"--status", "Playing", "--odd-metadata", "--artist", "", "--artist", "Solo"});
  auto players = this->players();
  const auto sessions = players.list_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].player_id, "org.videolan.vlc");
  EXPECT_EQ(sessions[0].title, std::nullopt);  // not a string
  EXPECT_EQ(sessions[0].artist, "Solo");
  // A very long value has to arrive whole, with nothing cut off.
  EXPECT_EQ(sessions[0].album->size(), 1000000u);
  EXPECT_FALSE(*players.get_now_playing(std::string("spotify")));
}

// Trouble in one player is treated in two ways: a listing passes over that player, while a call
// that names it returns the error.
TEST_F(MediaBus, AHungOrFailingPlayerCostsAtMostTheCallTimeOut) {
  start("spotify", {"--hang"});
  start("vlc", {"--status", "Playing", "--title", "Film"});
  auto players = this->players();
  const auto started = std::chrono::steady_clock::now();
  const auto sessions = players.list_sessions();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 5s);  // one call time-out, not one per call
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].player_name, "VLC");

  auto hung = players.send_transport(media::MediaTransportAction::Next, std::string("spotify"));
  ASSERT_FALSE(hung);
  // rfind with position 0 tests for a prefix. Only the start is compared, as the rest of the text
  // varies with the failure.
  EXPECT_EQ(hung.error().display().rfind("OS API error: MPRIS call failed: ", 0), 0u)
      << hung.error().display();

  // Ends both players, so that another one can take the vlc name on the same bus. The same players
  // object must then reach the new owner.
  fakes_.clear();
  start("vlc", {"--fail"});
  EXPECT_TRUE(players.list_sessions().empty());
  auto failed = players.get_now_playing(std::string("vlc"));
  ASSERT_FALSE(failed);
  // The text comes from the player's own error reply, so the message has to carry it through
  // instead of replacing it.
  EXPECT_NE(failed.error().message().find("player broken"), std::string::npos)
      << failed.error().message();
}

// Checks each action from the call to the method name the player received, then the refusal for
// known players that are not running.
TEST_F(MediaBus, TransportReachesTheNamedPlayer) {
  auto& vlc = start("vlc", {"--status", "Paused"});
  auto players = this->players();
  struct Case {
    media::MediaTransportAction action;
    const char* method;
  };
  const std::vector<Case> cases = {
      {media::MediaTransportAction::PlayPause, "PlayPause"},
      {media::MediaTransportAction::Play, "Play"},
      {media::MediaTransportAction::Pause, "Pause"},
      {media::MediaTransportAction::Next, "Next"},
      {media::MediaTransportAction::Previous, "Previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(players.send_transport(c.action, std::string("VLC")));
    // Reading one line after each action ties the method to the action that caused it. An extra
    // call from one round would turn up as a wrong name in the next.
    EXPECT_EQ(vlc.next_line(), c.method);
  }
  for (const char* absent : {"spotify", "music"}) {
    auto refused = players.send_transport(media::MediaTransportAction::Play, std::string(absent));
    ASSERT_FALSE(refused);
    // A name that is known but absent from the bus is refused under its display name, chosen here
    // by its first letter.
    EXPECT_EQ(refused.error().display(), std::string("OS API error: ") +
                                             (absent[0] == 's' ? "Spotify" : "Music") +
                                             " is not running");
  }
}

TEST(MediaKeys, WithoutAPlayerOneMediaKeyIsPressed) {
  auto keys = std::make_shared<platform::RecordingKeySynthesiser>();
  // Nothing listens at this path, so no player can be found and the actions fall through to the
  // key synthesiser.
  media::MediaPlayers players(std::string("unix:path=/nonexistent/kelvo-bus"), keys);
  for (auto action : {media::MediaTransportAction::PlayPause, media::MediaTransportAction::Play,
                      media::MediaTransportAction::Pause, media::MediaTransportAction::Next,
                      media::MediaTransportAction::Previous})
    EXPECT_TRUE(players.send_transport(action, std::nullopt));
  // Five actions map to three keys: PlayPause, Play and Pause share the one play key, as it only
  // toggles. Exactly one entry per action also rules out double presses.
  EXPECT_EQ(keys->posted(),
            (std::vector<std::string>{"keysym:XF86AudioPlay", "keysym:XF86AudioPlay",
                                      "keysym:XF86AudioPlay", "keysym:XF86AudioNext",
                                      "keysym:XF86AudioPrev"}));
  // With neither a player nor a way to press keys, the action must report an error.
  keys->set_available(false);
  auto refused = players.send_transport(media::MediaTransportAction::Next, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "OS API error: failed to create media key event");
  // No bus: a listing has no sessions rather than an error.
  EXPECT_TRUE(players.list_sessions().empty());
}

// Follows the keys through a real X server to another program: sxhkd grabs them and runs a command
// for each, and the commands leave their marks in a file.
TEST(MediaKeys, AHotkeyDaemonSeesTheKeys) {
  if (!on_path("sxhkd")) GTEST_SKIP() << "no sxhkd";
  // Declared before the daemon, so that the display outlives the program connected to it.
  PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const auto folder =
      std::filesystem::temp_directory_path() / ("kelvo-media-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto seen = folder / "seen";
  // Each binding is a key name followed by an indented command. The stream closes with the
  // statement, so the daemon finds the file complete.
  std::ofstream(folder / "sxhkdrc")
      << "XF86AudioPlay\n  echo play >> " << seen.string() << "\nXF86AudioNext\n  echo next >> "
      << seen.string() << "\nXF86AudioPrev\n  echo prev >> " << seen.string() << "\n";
  media::MediaPlayers players(std::nullopt, platform::make_x11_key_synthesiser(xvfb.display()));
  // A file that does not exist yet reads as an empty string, which the loops below take as no
  // answer so far.
  const auto read_seen = [&] {
    std::ifstream in(seen);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // sxhkd grabs its keys once it has read its file: press until it answers, then start afresh.
  // A daemon that has not answered in three seconds is started once more, at most twice.
  std::optional<Child> daemon;
  bool grabbing = false;
  for (int start = 0; start < 3 && !grabbing; ++start) {
    // The previous daemon goes first, because X lets only one client hold the grab on a given key.
    daemon.reset();
    // sxhkd runs its commands through the shell named in SHELL, so this is set to a plain one.
    daemon.emplace("/usr/bin/sxhkd", std::vector<std::string>{"-c", (folder / "sxhkdrc").string()},
                   std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=" + xvfb.display(),
                                            "SHELL=/bin/sh"},
                   folder / "sxhkd.err");
    // Each press is followed by up to ten looks 10 ms apart, so thirty presses make up the three
    // seconds.
    for (int attempt = 0; attempt < 30 && !grabbing; ++attempt) {
      ASSERT_TRUE(players.send_transport(media::MediaTransportAction::Play, std::nullopt));
      for (int look = 0; look < 10 && !grabbing; ++look) {
        grabbing = !read_seen().empty();
        if (!grabbing) std::this_thread::sleep_for(10ms);
      }
    }
  }
  // The lambda is called only when the assertion fails, and adds the daemon's error output to the
  // message.
  ASSERT_TRUE(grabbing) << [&] {
    std::ifstream in(folder / "sxhkd.err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::this_thread::sleep_for(100ms);  // the answers to presses still on their way
  // Removing the file after the pause matters: a late command would create it again with an extra
  // "play", and the comparison below could never match.
  std::filesystem::remove(seen);
  for (auto action : {media::MediaTransportAction::Play, media::MediaTransportAction::Next,
                      media::MediaTransportAction::Previous})
    ASSERT_TRUE(players.send_transport(action, std::nullopt));
  // Each binding's command runs in a shell of its own, so their lines may land in any order.
  const auto seen_sorted = [&] {
    std::istringstream in(read_seen());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> expected = {"next", "play", "prev"};
  std::vector<std::string> lines;
  // Waits up to five seconds, 100 looks at 50 ms, and stops as soon as the lines match. If they
  // never do, the check after the loop shows what was there.
  for (int attempt = 0; attempt < 100 && lines != expected; ++attempt) {
    std::this_thread::sleep_for(50ms);
    lines = seen_sorted();
  }
  EXPECT_EQ(lines, expected);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvo::testing
