// A sign-in with the real program: the provider's redirect reaches the running
// `kelvo` through a second launch with the callback link, the page hears it
// as "kelvo:deep-link" (here through the window that hears links directly)
// and exchanges the code; the token lands sealed in the
// database under the key store's key.

#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>

#include "kelvo/base/json.h"

#include "child_process.h"
#include "kelvo/base/base64.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/launcher/deeplinks.h"
#include "kelvo/platform/http_client.h"
#include "kelvo_process.h"
#include "loopback_server.h"
#include "sqlite_shell.h"
#include "temp_directory.h"

namespace kelvo::oauth {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;
using process_testing::KelvoHome;

// Plays the browser and the page around a running program, then checks what reached the disk. The
// authorize URL is fetched from the loopback provider, the Location of its redirect is handed to a
// second launch, and the link heard on the event connection supplies the state and code for the
// exchange on the call connection. The same query splitter serves the provider's side and the
// callback. At the end the key file and the sealed column go to a separate script, so the
// encryption is checked without the program's own decryption.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const auto question = url.find('?');
  if (question == std::string::npos) return out;
  // A name that occurs twice keeps its last value, because each assignment overwrites the one
  // before.
  for (auto& [name, value] : launcher::parse_form_urlencoded(url.substr(question + 1)))
    out[name] = value;
  return out;
}

// Searches the whole tree for the key file and gives its bytes as lowercase hex, or an empty
// string when the file is absent or is not base64. Each byte becomes two digits: 0xA7 has the high
// half 10, which picks 'a', and the low half 7, which picks '7'.
std::string data_key_hex(const std::filesystem::path& root) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() == "data-encryption-v1") {
      auto key = base64_decode(testing::read_file(entry.path()));
      if (!key) return {};
      std::string out;
      static constexpr char kHex[] = "0123456789abcdef";
      for (auto b : *key) out += {kHex[b >> 4], kHex[b & 0xF]};
      return out;
    }
  return {};
}

TEST(SignInProcessTest, TheCallbackOfASecondLaunchIsExchangedAndStoredSealed) {
  KelvoHome home;
  auto kelvo = home.start_kelvo();
  ASSERT_TRUE(home.wait_for_socket()) << kelvo->wait(1s).err;

  std::string challenge;
  std::mutex mutex;
  testing::LoopbackServer provider;
  provider.respond([&](const testing::ServedRequest& request, const testing::Send&) {
    if (request.target.starts_with("/authorize")) {
      auto query = query_of(request.target);
      {
        std::lock_guard lock(mutex);
        challenge = query["code_challenge"];
      }
      // The state from the authorize URL goes back in the link, since the exchange has only the
      // state to name its flow.
      return testing::Reply{testing::redirect_response(
          302, "kelvo://oauth/callback?code=xyz&state=" + query["state"])};
    }
    // Whatever is not an authorize request gets the tokens, the token request included.
    return testing::Reply{testing::http_response(
        200, R"({"access_token":"SEALEDACCESS","refresh_token":"SEALEDREFRESH"})")};
  });

  auto calls = host::IpcSocketClient::connect(home.socket());
  auto events = host::IpcSocketClient::connect(home.socket());
  ASSERT_TRUE(calls && events);
  // Subscribed before the second launch, so the link cannot be announced before this connection
  // listens.
  ASSERT_TRUE(events->subscribe("hud"));
  auto started = calls->call("main", "oauth_start_flow",
                             {{"extensionId", "ext"},
                              {"providerId", "prov"},
                              {"clientId", "cid"},
                              {"authorizationUrl", provider.url() + "/authorize"},
                              {"tokenUrl", provider.url() + "/token"},
                              {"scopes", {"a"}},
                              {"flowId", "f1"}});
  ASSERT_TRUE(started) << started.error();
  // There are two layers of failure: the call itself may fail, or it may arrive and carry a
  // command that failed, which "ok" tells.
  ASSERT_EQ((*started)["ok"], true) << started->dump();
  const std::string state = (*started)["result"]["state"];

  platform::HttpRequest browser;
  browser.url = (*started)["result"]["authUrl"];
  auto redirect = platform::http_send(browser);
  ASSERT_TRUE(redirect) << redirect.error().message;
  std::string location;
  for (const auto& [name, value] : redirect->headers)
    if (name == "Location") location = value;
  ASSERT_TRUE(location.starts_with("kelvo://oauth/callback?")) << location;

  auto second = home.run("kelvo", {location});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  std::optional<std::string> link;
  // Other events may come first and are passed over. The 30 seconds apply to each line, not to the
  // whole wait, and a failed read ends the test.
  while (!link) {
    auto line = events->read_line(30s);
    ASSERT_TRUE(line) << line.error();
    const json event = json::parse(*line);
    if (event.value("event", "") == "kelvo:deep-link") link = event["payload"];
  }
  EXPECT_EQ(*link, location);

  auto callback = query_of(*link);
  auto exchanged = calls->call("main", "oauth_exchange_code",
                               {{"stateParam", callback["state"]}, {"code", callback["code"]}});
  ASSERT_TRUE(exchanged) << exchanged.error();
  ASSERT_EQ((*exchanged)["ok"], true) << exchanged->dump();
  EXPECT_EQ((*exchanged)["result"]["token"]["accessToken"], "SEALEDACCESS");
  // The exchange is the provider's latest request. The position of the code among the five fields
  // is checked too, not just its presence.
  const auto form = launcher::parse_form_urlencoded(provider.requests().back().body);
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[1].second, "xyz");

  const auto database = home.data_dir() / "kelvo_data.db";
  const auto sealed =
      storage::testing::sqlite3_cli(database, "SELECT access_token_enc FROM oauth_tokens;");
  ASSERT_TRUE(sealed.starts_with("enc:v1:")) << sealed;
  // The program is still running, so recent writes may sit in the write-ahead log and not yet in
  // the main file; searching the database alone could miss plain text.
  for (const auto& file : {database, std::filesystem::path(database.string() + "-wal")}) {
    const std::string bytes = testing::read_file(file);
    EXPECT_EQ(bytes.find("SEALEDACCESS"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("SEALEDREFRESH"), std::string::npos) << file;
  }
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/libs/storage/interop/field_cipher.js";
  const auto key = data_key_hex(home.root());
  // 32 bytes make 64 hex digits. This also catches the empty string that stands for a key file not
  // found.
  ASSERT_EQ(key.size(), 64u);
  // The shell ends its output with a newline, which is not part of the sealed value and is cut off
  // here.
  const auto opened = storage::testing::run_child({"node", script, "decrypt", key},
                                                  sealed.substr(0, sealed.size() - 1));
  ASSERT_EQ(opened.exit_code, 0);
  // The script's output is compared as base64, so the 12 bytes of the token appear as 16
  // characters.
  EXPECT_EQ(opened.out, base64_encode(std::vector<std::uint8_t>{'S', 'E', 'A', 'L', 'E', 'D', 'A',
                                                                'C', 'C', 'E', 'S', 'S'}));

  // An exit code of 0 means the program handled the signal and shut down by itself.
  kelvo->signal(SIGTERM);
  EXPECT_EQ(kelvo->wait().exit_code, 0);
}

}  // namespace
}  // namespace kelvo::oauth
