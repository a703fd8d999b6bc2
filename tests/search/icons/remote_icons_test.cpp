// Remote icons end to end through "fetch_remote_icon" on an HTTPS server on
// 127.0.0.1 that counts its requests, reached as requests for the extension
// are: a resolver answers chosen names and connections meant for the checked
// addresses are carried to the server. Each picture format, the download
// rules (status, body cap, redirects, addresses), the cache and the caller rules.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chosen_answers.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/scoped_fetch.h"
#include "kelvo/thumbnail/image.h"
#include "loopback_server.h"
#include "remote_icon_cache.h"
#include "remote_icon_pictures.h"
#include "test_app.h"

namespace kelvo::remote_icons {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::chunked_response;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::redirect_response;

// Binary mode keeps the bytes as stored, since the GIF case compares them with the body that was
// served.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// With the error_code form a folder that does not exist yet gives an empty list instead of an
// exception, which the tests expecting no files rely on. The order of the names is unspecified, so
// callers use only the count.
std::vector<std::string> remote_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

class RemoteIconsTest : public ::testing::Test {
 protected:
  // Both extensions get plain network access and no LAN access, so the address tests meet the
  // strict policy and the cache test has two callers with equal rights.
  RemoteIconsTest() {
    auto& state = app.app().state();
    auto permissions = state.try_get<extension_permissions::ExtensionPermissionRegistry>();
    permissions->register_permissions("ext.a", {"network"}, {});
    permissions->register_permissions("ext.b", {"network"}, {});
    // One public, one loopback and one private answer. The address check sees these, not the place
    // where the server really listens.
    resolver->answers = {{"icons.example", {"93.184.216.34"}},
                         {"inward.example", {"127.0.0.1"}},
                         {"nas.example", {"192.168.1.5"}}};
    // Replaces name lookup, the connection target and the trusted certificate together: without
    // the last, the self-signed server would be refused even for icons.example.
    state.try_get<network::OutboundRoutes>()->replace(
        {resolver,
         [this](const std::string& address, std::uint16_t port) {
           // The lock covers connected, which this callback fills while a request is being made;
           // the tests read it after fetch has returned.
           std::lock_guard lock(resolver->mutex);
           connected.push_back(address + " " + std::to_string(port));
           return std::pair<std::string, std::uint16_t>{"127.0.0.1", server.port()};
         },
         identity.certificate_pem});
  }
  // The icon's address, or the error's display text.
  kelvo::Expected<std::string, std::string> fetch(const std::string& extension_id,
                                                  const std::string& url) {
    auto reply =
        app.invoke("main", "fetch_remote_icon", {{"extensionId", extension_id}, {"url", url}});
    if (!reply) return kelvo::Unexpected(reply.error()["developerDetail"].get<std::string>());
    return reply->get<std::string>();
  }
  std::string icon_url(std::string_view path) {
    return "https://icons.example" + std::string(path);
  }
  std::string expected_url(const std::string& extension_id, const std::string& url,
                           const std::string& extension) {
    // The key is built from the caller and the address as passed to fetch, so tests with redirects
    // or capitals must give that form and not the final one.
    return "kelvo-icon://localhost/remote-" + cache_key(extension_id, url) + "." + extension;
  }

  kelvo::testing::TestApp app;
  fs::path cache = host::app_paths_under(app.root()).data_dir / "icon_cache";
  // The certificate names icons.example alone, so another host fails the TLS check even when its
  // address is allowed. It stands before server, whose initialiser uses it.
  kelvo::testing::TlsIdentity identity =
      kelvo::testing::make_self_signed_identity("DNS:icons.example");
  LoopbackServer server{{.tls = identity}};
  std::shared_ptr<kelvo::testing::ChosenAnswers> resolver =
      std::make_shared<kelvo::testing::ChosenAnswers>();
  std::vector<std::string> connected;
};

TEST_F(RemoteIconsTest, EachFormatIsStoredAsASmallPngOrAnUnchangedGif) {
  struct Case {
    const char* name;
    std::string body;
    const char* extension;
    std::uint32_t width, height;
  };
  // The longer side is brought down to 128: 512 x 256 gives 128 x 64, and 129 x 10 gives 128 x 10
  // because 9.9 rounds to 10. Smaller pictures are not enlarged, and the GIF keeps its 300 x 300
  // because its bytes are not touched.
  const Case cases[] = {
      {"png", testing::png_picture(512, 256), "png", 128, 64},
      {"jpeg", testing::jpeg_picture(64, 64), "png", 64, 64},
      {"webp", testing::webp_picture(129, 10), "png", 128, 10},
      {"bmp", testing::bmp_picture_2x2(), "png", 2, 2},
      {"ico", testing::ico_with_png(32), "png", 32, 32},
      {"svg", testing::svg_document(200, 100), "png", 128, 64},
      {"gif", testing::gif_picture(300, 300), "gif", 300, 300},
  };
  for (const auto& c : cases) {
    // A path of its own gives each case a separate cache key, so no case is answered by the file
    // of an earlier one.
    const std::string path = std::string("/icon/") + c.name;
    server.route(path, {http_response(200, c.body)});
    const auto reply = fetch("ext.a", icon_url(path));
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(*reply, expected_url("ext.a", icon_url(path), c.extension)) << c.name;
    // What follows the address prefix is the bare file name inside the cache folder.
    const std::string stored =
        read_file(cache / reply->substr(std::string("kelvo-icon://localhost/").size()));
    if (std::string(c.extension) == "gif") {
      EXPECT_EQ(stored, c.body);
    } else {
      EXPECT_TRUE(stored.starts_with("\x89PNG")) << c.name;  // never the SVG text itself
    }
    const auto size = thumbnail::read_image_size(stored);
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
  }
  // One request for each case: looking at the stored result caused no second download.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(RemoteIconsTest, ARepeatIsAnsweredFromTheCacheAndEachExtensionHasItsOwnEntry) {
  server.route("/logo.png", {http_response(200, testing::png_picture(16, 16))});
  const std::string url = icon_url("/logo.png");
  const auto first = fetch("ext.a", url);
  ASSERT_TRUE(first) << first.error();
  // A fresh download would now produce a .gif address, so an equal reply below can only come from
  // the stored PNG.
  server.route("/logo.png", {http_response(200, testing::gif_picture(4, 4))});  // changed meanwhile
  const auto again = fetch("ext.a", url);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(server.requests().size(), 1u);

  // The key holds the extension id, so ext.b misses the entry of ext.a and downloads for itself,
  // leaving two files for one address.
  const auto other = fetch("ext.b", url);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(remote_files(cache).size(), 2u);
}

TEST_F(RemoteIconsTest, FailedDownloadsLeaveNoFileAndAreTriedAgain) {
  // 3 MiB against a limit of 2097152 bytes, which is 2 MiB.
  const std::string big(3 * 1024 * 1024, 'x');
  const std::string body_limit = "Validation error: Response body exceeds the 2097152 byte limit";
  const std::string undecodable = "Validation error: Remote icon could not be decoded: ";
  struct Case {
    const char* path;
    std::string response;
    std::string message;  // the whole message, or its start when it ends in ": "
  };
  const Case cases[] = {
      {"/missing", http_response(404, "gone"),
       "Validation error: Remote icon request returned HTTP 404"},
      {"/big", http_response(200, big), body_limit},
      {"/big-chunked-404", chunked_response(404, big), body_limit},
      {"/empty", http_response(200, ""), "Validation error: Remote icon is empty"},
      {"/text", http_response(200, "just some text"), undecodable},
      {"/broken.svg", http_response(200, "<svg xmlns='http://www.w3.org/2000/svg'><rect"),
       undecodable},
      {"/truncated.png", http_response(200, testing::png_picture(64, 64).substr(0, 60)),
       undecodable},
      {"/huge.png", http_response(200, testing::png_header_only(5000, 5000)),
       undecodable + "image is larger than the pixel limit"},
      {"/huge.gif", http_response(200, testing::gif_picture(5000, 5000)),
       undecodable + "image is larger than the pixel limit"},
      {"/to-http", redirect_response(302, "http://127.0.0.1:1/x.png"),
       "Validation error: This request must stay on https://"},
  };
  for (const auto& c : cases) {
    server.route(c.path, {c.response});
    const auto before = server.requests().size();
    // The second attempt must reach the server too: a remembered failure would leave the count at
    // one more instead of two.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto reply = fetch("ext.a", icon_url(c.path));
      ASSERT_FALSE(reply) << c.path;
      const auto& message = reply.error();
      // The decoder's own words follow this prefix and differ by format, so only the prefix is
      // looked for; other messages must match whole.
      if (c.message.ends_with(": ")) {
        EXPECT_NE(message.find(c.message), std::string::npos) << c.path << ": " << message;
      } else {
        EXPECT_EQ(message, c.message) << c.path;
      }
    }
    EXPECT_EQ(server.requests().size(), before + 2) << c.path;
  }
  EXPECT_TRUE(remote_files(cache).empty());
}

TEST_F(RemoteIconsTest, RedirectsAreFollowedOverHttpsUpToTen) {
  server.route("/icon.png", {http_response(200, testing::png_picture(8, 8))});
  server.route("/moved", {redirect_response(301, icon_url("/icon.png"))});
  const auto moved = fetch("ext.a", icon_url("/moved"));
  ASSERT_TRUE(moved) << moved.error();
  // The entry belongs to the address that was asked for, /moved, and not to the redirect's target.
  EXPECT_EQ(*moved, expected_url("ext.a", icon_url("/moved"), "png"));

  // A relative target that leads back to itself, so only the redirect limit can end the request.
  server.route("/loop", {redirect_response(302, "/loop")});
  const auto before = server.requests().size();
  const auto loop = fetch("ext.a", icon_url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "Too many redirects");
  EXPECT_EQ(server.requests().size(), before + 11);  // the request and ten redirects
}

// The caller's own LAN policy decides: no address of this machine, a private
// one only when the extension declared it.
TEST_F(RemoteIconsTest, AddressesOfThisMachineAndTheLanAreRefusedBeforeConnecting) {
  server.answer({http_response(200, testing::png_picture(8, 8))});
  const std::string loopback =
      "Permission denied: Requests to loopback, link-local, or metadata "
      "address '";
  // The messages name the host as written in the address, even where the refusal comes from what
  // it resolved to: inward.example is quoted, not 127.0.0.1.
  const std::pair<std::string, std::string> cases[] = {
      {"https://inward.example/icon.png", loopback + "inward.example' are not allowed"},
      {"https://127.0.0.1/icon.png", loopback + "127.0.0.1' are not allowed"},
      {"https://127.0.0.2/icon.png", loopback + "127.0.0.2' are not allowed"},
      {"https://[::1]/icon.png", loopback + "[::1]' are not allowed"},
      {"https://nas.example/icon.png",
       "Permission denied: Requests to private address 'nas.example' require network:lan"},
  };
  for (const auto& [url, message] : cases) {
    const auto refused = fetch("ext.a", url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), message) << url;
  }
  EXPECT_TRUE(server.requests().empty());
  // The route callback records its call before anything is connected, so an empty list shows that
  // the refusal came earlier than the connection step.
  EXPECT_TRUE(connected.empty());
  EXPECT_TRUE(remote_files(cache).empty());

  // The LAN permission is tied to a host and port, and 443 is the default port of the https
  // address used below.
  app.app()
      .state()
      .try_get<extension_permissions::ExtensionPermissionRegistry>()
      ->register_permissions("ext.lan", {"network", "network:lan"},
                             {{"network:lan", kelvo::Json::array({"nas.example:443"})}});
  const auto declared = fetch("ext.lan", "https://nas.example/icon.png");
  EXPECT_FALSE(declared);  // the certificate names icons.example only: connected, then refused
  // The list was empty until now, so this one entry proves that the declared address passed the
  // policy check and was tried once.
  EXPECT_EQ(connected, std::vector<std::string>{"192.168.1.5 443"});
}

TEST_F(RemoteIconsTest, AddressesAreCheckedBeforeAnyRequest) {
  struct Case {
    std::string url;
    const char* message;
  };
  // The first four hosts would also be refused as loopback, so their messages show that scheme and
  // credentials are judged before the address. An empty user name with a password still counts as
  // credentials, and a missing host or missing slashes make the address invalid.
  const Case cases[] = {
      {"http://127.0.0.1/icon.png", "Remote icons must use https://"},
      {"ftp://127.0.0.1/icon.png", "Remote icons must use https://"},
      {"https://user@127.0.0.1/icon.png", "Remote icon URLs cannot contain credentials"},
      {"https://:secret@127.0.0.1/icon.png", "Remote icon URLs cannot contain credentials"},
      {"not a url", "Remote icon URL is invalid"},
      {"https://", "Remote icon URL is invalid"},
      {"https:///icon.png", "Remote icon URL is invalid"},
      {"https:icon.png", "Remote icon URL is invalid"},
      {"", "Remote icon URL is invalid"},
  };
  for (const auto& c : cases) {
    const auto reply = fetch("ext.a", c.url);
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error(), "Validation error: " + std::string(c.message)) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());

  server.route("/icon.png", {http_response(200, testing::png_picture(8, 8))});
  // Swaps the five letters of the scheme and keeps the rest from "://" on. The scheme is accepted
  // in capitals, but the key differs from that of the lower-case address.
  const std::string upper = "HTTPS" + icon_url("/icon.png").substr(5);
  const auto reply = fetch("ext.a", upper);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, expected_url("ext.a", upper, "png"));  // the key keeps the address as sent
}

// Calls the check directly with a registry of its own, without an application or server. store
// passes without being registered, while an unknown id, or one registered for another permission,
// is refused.
TEST(RemoteIconCaller, OnlyExtensionsWithTheNetworkPermission) {
  extension_permissions::ExtensionPermissionRegistry registry;
  registry.register_permissions("ext.net", {"network"}, {});
  registry.register_permissions("ext.clip", {"clipboard:read"}, {});
  const std::pair<const char*, bool> cases[] = {
      {"", false},       {"kelvo", false},    {"store", true},
      {"ext.net", true}, {"ext.clip", false}, {"ext.unknown", false},
  };
  for (const auto& [id, allowed] : cases) {
    const auto checked = network::check_remote_icon_caller(registry, id);
    EXPECT_EQ(checked.has_value(), allowed) << id;
    if (!checked) {
      EXPECT_EQ(checked.error().variant(), AppError::Variant::Permission) << id;
    }
  }
  EXPECT_EQ(network::check_remote_icon_caller(registry, "kelvo").error().text(),
            "Remote icons require an extension caller");
}

}  // namespace
}  // namespace kelvo::remote_icons
