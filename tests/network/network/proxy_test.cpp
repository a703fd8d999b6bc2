// Requests for extensions through a proxy (a Node.js one on 127.0.0.1,
// tests/network/peers/connect_proxy.mjs): a plain request is handed to it
// whole, an https one goes through its CONNECT tunnel with the certificate
// still checked against the host; hosts the settings exempt and targets on
// the local network go direct.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "chosen_answers.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "loopback_server.h"
#include "peer_process.h"
#include "temp_directory.h"
#include "test_app.h"
#include "tls_identity.h"

namespace kelvo::network {
namespace {

using kelvo::testing::http_response;

// Sends fetch_url through a TestApp whose outbound routes are replaced, so names resolve from a
// fixed table and a direct connection ends at the plain loopback server. Two records tell the
// routes apart: `connected` grows when the application opens a connection to a checked address
// itself, and the proxy's log grows when the proxy is asked. A test picks its proxies with
// use_proxies, fetches, then compares both records.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver->answers = {{"public.example", {"93.184.216.34"}},
                         {"refused.example", {"93.184.216.35"}},
                         {"nas.example", {"192.168.1.10"}}};
    // The two bodies differ, so the body of a reply alone shows which server produced it.
    plain.answer({.bytes = http_response(200, "plain")});
    secure.answer({.bytes = http_response(200, "secure")});
    app.app()
        .state()
        .try_get<extension_permissions::ExtensionPermissionRegistry>()
        ->register_permissions("ext", {"network", "network:lan"},
                               {{"network:lan", kelvo::Json::array({"nas.example:80"})}});
  }
  // Replaces the whole set of routes, so a test may call it again halfway; neither `connected` nor
  // the proxy's log is cleared by that. The tests fill the settings as the proxy for http, the
  // proxy for https and the exempt hosts.
  void use_proxies(platform::ProxySettings proxies) {
    app.app().state().try_get<OutboundRoutes>()->replace(
        {resolver,
         [this](const std::string& address, std::uint16_t port) {
           // The resolver's mutex is borrowed to guard `connected`; the tests read the list
           // without it, after fetch has returned.
           std::lock_guard lock(resolver->mutex);
           connected.push_back(address + " " + std::to_string(port));
           // The port asked for is only recorded: a connection meant for port 80 is carried to
           // whatever port the plain server got.
           return std::pair<std::string, std::uint16_t>{"127.0.0.1", plain.port()};
         },
         identity.certificate_pem, std::move(proxies)});
  }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy.port()); }
  kelvo::testing::InvokeResult fetch(const std::string& url) {
    return app.invoke("main", "fetch_url", {{"url", url}, {"callerExtensionId", "ext"}});
  }
  // Reads the log afresh on each call. A log that does not exist yet reads as an empty string, the
  // same as one without entries.
  std::string seen() const {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  kelvo::testing::TestApp app;
  kelvo::testing::TempDir work;
  std::filesystem::path log = work.path() / "proxy.log";
  // The certificate names public.example alone and is also the trust anchor given to the routes,
  // so the check passes for that host although the bytes flow through 127.0.0.1.
  kelvo::testing::TlsIdentity identity =
      kelvo::testing::make_self_signed_identity("DNS:public.example");
  kelvo::testing::LoopbackServer plain;
  kelvo::testing::LoopbackServer secure{{.tls = identity}};
  // Must stay below the two servers and the log path: members are initialised in order of
  // declaration, and the arguments read all three.
  NodePeer proxy{"connect_proxy.mjs",
                 {"--plain", std::to_string(plain.port()), "--tls", std::to_string(secure.port()),
                  "--log", log.string()}};
  std::shared_ptr<kelvo::testing::ChosenAnswers> resolver =
      std::make_shared<kelvo::testing::ChosenAnswers>();
  std::vector<std::string> connected;
};

TEST_F(ProxyTest, PlainRequestsAreHandedToTheProxyAndHttpsOnesTunnelled) {
  use_proxies({proxy_url(), proxy_url(), ""});
  auto reply = fetch("http://public.example/a?q=1");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["body"], "plain");
  ASSERT_EQ(plain.requests().size(), 1u);
  // The Host header names the target, not the proxy the request was handed to.
  EXPECT_EQ(plain.requests()[0].header("host"), "public.example");

  auto tunnelled = fetch("https://public.example/b");
  ASSERT_TRUE(tunnelled) << tunnelled.error();
  EXPECT_EQ((*tunnelled)["body"], "secure");
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0].path(), "/b");
  // The plain request is logged with its absolute URL and query. Of the https one the proxy sees
  // only host and port, since /b travels inside the tunnel.
  EXPECT_EQ(seen(), "GET http://public.example/a?q=1\nCONNECT public.example:443\n");
  EXPECT_TRUE(connected.empty());  // the proxy reached them, not a connection of ours

  // The 403 answers the CONNECT, so it comes out as a failed fetch and not as a reply with status
  // 403.
  auto refused = fetch("https://refused.example/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["developerDetail"],
            "Network error: the proxy refused the tunnel: HTTP 403");
}

TEST_F(ProxyTest, ExemptHostsAndLanTargetsGoDirect) {
  // Matches public.example despite the leading dot, the capitals and the space after the comma.
  use_proxies({proxy_url(), proxy_url(), "other.example, .Public.Example"});
  ASSERT_TRUE(fetch("http://public.example/"));
  ASSERT_TRUE(fetch("http://nas.example/"));  // a private address never leaves through a proxy
  // With no exemptions left, only the private address can be what keeps nas.example off the proxy.
  use_proxies({proxy_url(), proxy_url(), ""});
  ASSERT_TRUE(fetch("http://nas.example/"));
  // One entry per fetch, in order and across both settings.
  EXPECT_EQ(connected,
            (std::vector<std::string>{"93.184.216.34 80", "192.168.1.10 80", "192.168.1.10 80"}));
  EXPECT_EQ(seen(), "");
}

TEST_F(ProxyTest, ProxiesThisClientCannotSpeakFailTheRequest) {
  // The second message leaves the address out, so the password is not repeated in an error; 99999
  // lies above the highest port, 65535.
  const std::pair<std::string, std::string> cases[] = {
      {"socks5://127.0.0.1:1080",
       "unsupported proxy 'socks5://127.0.0.1:1080': only http:// proxies are spoken"},
      {"http://user:pw@127.0.0.1:3128", "unsupported proxy: credentials in its address"},
      {"http://127.0.0.1:99999", "invalid proxy 'http://127.0.0.1:99999'"},
  };
  for (const auto& [setting, message] : cases) {
    use_proxies({setting, "", ""});
    auto reply = fetch("http://public.example/");
    ASSERT_FALSE(reply) << setting;
    EXPECT_EQ(reply.error()["developerDetail"], "Network error: " + message) << setting;
  }
  // A proxy that cannot be used is not bypassed: the request fails without a direct attempt.
  EXPECT_TRUE(connected.empty());
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace kelvo::network
