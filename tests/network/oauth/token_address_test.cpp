// Where the token exchange may connect. The test gives private, link-local,
// metadata and public addresses to the loopback interface of a network
// namespace of its own and listens on them; a resolver answers chosen names
// with those addresses. A listener hears a connection only when the flow's
// extension may reach its address, and a refused exchange stores nothing.

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chosen_answers.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "kelvo/storage/data_store.h"
#include "loopback_server.h"
#include "quiet_child.h"
#include "sqlite_shell.h"
#include "test_app.h"
#include "tls_identity.h"

namespace kelvo::oauth {
namespace {

using json = kelvo::Json;
using testing::http_response;
using testing::LoopbackServer;

// Judges each token exchange by what the servers saw as well as by the error returned. The fixture
// starts one TLS server for each entry of the listener table and one more for a local provider,
// then gives the application a chosen resolver and two extensions with different permissions. An
// exchange starts a flow and redeems it at the token URL under test; the tests then count
// connections, requests and stored rows. The network namespace has to be entered before the first
// fixture is built, because the application is one of its members.
struct Listener {
  std::string address;
  std::uint16_t port;
};
const Listener kPrivate{"10.9.9.9", 8443};
const Listener kPrivateOtherPort{"10.9.9.9", 9443};
const Listener kUniqueLocal{"fd12::9", 8443};
const Listener kMetadata{"169.254.169.254", 443};
const Listener kOtherMetadata{"100.100.100.200", 443};
const Listener kMetadataV6{"fd00:ec2::254", 443};
const Listener kPublic{"93.184.216.34", 443};
// The order matters: servers are started in this order and later found by the same index. An entry
// added here also gets its address on the loopback interface and a server of its own.
const Listener kListeners[] = {kPrivate,       kPrivateOtherPort, kUniqueLocal, kMetadata,
                               kOtherMetadata, kMetadataV6,       kPublic};

// Moves the main thread, and every thread it starts from then on, into a new
// network namespace whose loopback interface holds the listeners' addresses.
// Before any test's application starts, so that all of its threads are inside.
bool enter_private_network() {
  // The static runs the setup once for the process, and later calls return the first outcome, a
  // failure included. A second unshare would leave the prepared addresses behind.
  static const bool entered = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
    // The loopback interface of a new network namespace starts down, so nothing could connect
    // until it is brought up.
    if (testing::run_quietly({"ip", "link", "set", "lo", "up"}) != 0) return false;
    for (const auto& listener : kListeners)
      if (testing::run_quietly({"ip", "addr", "replace", listener.address, "dev", "lo"}) != 0)
        return false;
    return true;
  }();
  return entered;
}

class TokenAddressTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is constructed. SetUp would be too late, since the
  // application member already exists by then.
  static void SetUpTestSuite() { enter_private_network(); }

  void SetUp() override {
    if (!enter_private_network()) GTEST_SKIP() << "needs root to make a network namespace";
    // One certificate serves all the servers. Its names cover the hosts that exchanges are
    // expected to reach; the metadata addresses are left out.
    const auto identity = testing::make_self_signed_identity(
        "IP:10.9.9.9,IP:93.184.216.34,IP:127.0.0.1,DNS:public.test,DNS:lan.test,DNS:localhost");
    local_ = std::make_unique<LoopbackServer>(testing::LoopbackServerOptions{.tls = identity});
    local_->answer({http_response(200, R"({"access_token":"a"})")});
    for (const auto& listener : kListeners) {
      auto& server =
          servers_.emplace_back(std::make_unique<LoopbackServer>(testing::LoopbackServerOptions{
              .tls = identity, .address = listener.address, .port = listener.port}));
      // A server that failed to listen would also count no connections, and the refusal test would
      // then pass without proving anything.
      ASSERT_TRUE(server->listening()) << listener.address;
      server->answer({http_response(200, R"({"access_token":"a"})")});
    }
    // Two names have answers of different kinds: mixed.test gives a public address before a
    // private one, and inward.test gives loopback before a private one. They show that a name is
    // judged by all its answers, not by a harmless first one.
    resolver_->answers = {{"private.test", {"10.9.9.9"}},
                          {"lan.test", {"10.9.9.9"}},
                          {"metadata.test", {"169.254.169.254"}},
                          {"public.test", {"93.184.216.34"}},
                          {"mixed.test", {"93.184.216.34", "10.9.9.9"}},
                          {"inward.test", {"127.0.0.1", "10.9.9.9"}},
                          {"localhost", {"127.0.0.1", "::1"}}};
    // The application already exists at this point, so its routes are replaced in place, before
    // the first exchange, with the chosen resolver and the test certificate.
    app_.app().state().try_get<network::OutboundRoutes>()->replace(
        {resolver_, {}, identity.certificate_pem, {}});
    auto permissions =
        app_.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
    // The first extension may use the network but not the LAN. The second may also reach the LAN,
    // but only at the two host and port pairs it declares.
    permissions->register_permissions("ext.web", {"network", "oauth:use"}, {});
    permissions->register_permissions(
        "ext.lan", {"network", "network:lan", "oauth:use"},
        {{"network:lan", json::array({"10.9.9.9:8443", "lan.test:8443"})}});
  }

  LoopbackServer& listener(const Listener& wanted) {
    for (std::size_t i = 0; i < std::size(kListeners); ++i)
      if (kListeners[i].address == wanted.address && kListeners[i].port == wanted.port)
        return *servers_[i];
    throw std::logic_error("no such listener");
  }

  // Takes the state straight from the started flow, so the authorization URL is not visited. A
  // start that fails is recorded and returned in place of the exchange's result.
  testing::InvokeResult exchange(const std::string& extension_id, const std::string& token_url) {
    auto started = page_.invoke("oauth_start_flow", {{"extensionId", extension_id},
                                                     {"providerId", "p"},
                                                     {"clientId", "c"},
                                                     {"authorizationUrl", "https://p.example/a"},
                                                     {"tokenUrl", token_url},
                                                     {"scopes", json::array()},
                                                     {"flowId", "f"}});
    EXPECT_TRUE(started) << started.error();
    if (!started) return started;
    return page_.invoke("oauth_exchange_code",
                        {{"stateParam", (*started)["state"]}, {"code", "x"}});
  }

  // Counts the rows with the sqlite3 shell on the database file, so the answer does not pass
  // through the application. The text returned ends with a newline.
  std::string stored_tokens() {
    const auto database = app_.app().state().try_get<storage::DataStore>()->path();
    return storage::testing::sqlite3_cli(database, "SELECT count(*) FROM oauth_tokens;");
  }

  // Members are destroyed in reverse order, so the application goes before the resolver and the
  // servers it may still be using.
  std::vector<std::unique_ptr<LoopbackServer>> servers_;
  std::unique_ptr<LoopbackServer> local_;  // a provider run on this machine
  std::shared_ptr<testing::ChosenAnswers> resolver_ = std::make_shared<testing::ChosenAnswers>();
  testing::TestApp app_;
  // Has to stay below the application, which must be constructed before a page can be taken from
  // it.
  testing::TestPage& page_ = app_.page("main");
};

TEST_F(TokenAddressTest, RefusedAddressesInAnySpellingAreNeverConnectedTo) {
  const std::string lan = "Permission denied: Requests to private address '";
  const std::string never =
      "Permission denied: Requests to loopback, link-local, or metadata address '";
  struct Case {
    std::string extension_id;
    std::string token_url;
    std::string refusal;
  };
  const Case cases[] = {
      {"ext.web", "https://10.9.9.9:8443/token", lan + "10.9.9.9' require network:lan"},
      {"ext.web", "https://012.011.011.011:8443/token", lan + "10.9.9.9' require network:lan"},
      {"ext.web", "https://168364297:8443/token", lan + "10.9.9.9' require network:lan"},
      {"ext.web", "https://[::ffff:10.9.9.9]:8443/token",
       lan + "[::ffff:a09:909]' require network:lan"},
      {"ext.web", "https://[fd12::9]:8443/token", lan + "[fd12::9]' require network:lan"},
      {"ext.web", "https://private.test:8443/token", lan + "private.test' require network:lan"},
      {"ext.web", "https://mixed.test:8443/token", lan + "mixed.test' require network:lan"},
      {"unregistered", "https://private.test:8443/token",
       lan + "private.test' require network:lan"},
      {"ext.web", "https://169.254.169.254/token", never + "169.254.169.254' are not allowed"},
      {"ext.web", "https://169.254.169.254./token", never + "169.254.169.254' are not allowed"},
      {"ext.web", "https://0xa9fea9fe/token", never + "169.254.169.254' are not allowed"},
      {"ext.web", "https://[::ffff:169.254.169.254]/token",
       never + "[::ffff:a9fe:a9fe]' are not allowed"},
      {"ext.web", "https://metadata.test/token", never + "metadata.test' are not allowed"},
      {"ext.web", "https://100.100.100.200/token", never + "100.100.100.200' are not allowed"},
      {"ext.web", "https://[fd00:ec2::254]/token", never + "[fd00:ec2::254]' are not allowed"},
      {"ext.web", "https://inward.test:8443/token", never + "inward.test' are not allowed"},
      // A declared LAN endpoint opens neither another port nor a never-allowed address.
      {"ext.lan", "https://10.9.9.9:9443/token",
       "Permission denied: LAN endpoint '10.9.9.9:9443' is not declared in "
       "permissionArgs.network:lan"},
      {"ext.lan", "https://private.test:8443/token",
       "Permission denied: LAN endpoint 'private.test:8443' is not declared in "
       "permissionArgs.network:lan"},
      {"ext.lan", "https://169.254.169.254/token", never + "169.254.169.254' are not allowed"},
      {"ext.lan", "https://[::ffff:169.254.169.254]/token",
       never + "[::ffff:a9fe:a9fe]' are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension_id + " " + c.token_url);
    auto refused = exchange(c.extension_id, c.token_url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["kind"], "permission_denied");
    EXPECT_EQ(refused.error()["developerDetail"], c.refusal);
  }
  // The resolver has no answer for this name, so the failure is a network error and not a refused
  // permission.
  auto unknown = exchange("ext.web", "https://unknown.test/token");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error()["developerDetail"],
            "Network error: DNS resolution failed for 'unknown.test'");
  // Connections are counted rather than requests, so even one opened and dropped before any HTTP
  // would show.
  for (const auto& server : servers_) EXPECT_EQ(server->connections(), 0u) << server->url();
  EXPECT_EQ(stored_tokens(), "0\n");
}

TEST_F(TokenAddressTest, PublicAndDeclaredAddressesAreReachedAtTheAddressChecked) {
  auto exchanged = exchange("ext.web", "https://public.test/token");
  ASSERT_TRUE(exchanged) << exchanged.error();
  EXPECT_EQ((*exchanged)["token"]["accessToken"], "a");
  EXPECT_EQ(listener(kPublic).requests_to("/token"), 1u);
  // A second lookup before connecting could give another address than the one that passed the
  // check.
  EXPECT_EQ(resolver_->asked, std::vector<std::string>{"public.test"});  // looked up once

  for (const char* url : {"https://lan.test:8443/token", "https://10.9.9.9:8443/token"}) {
    SCOPED_TRACE(url);
    auto declared = exchange("ext.lan", url);
    ASSERT_TRUE(declared) << declared.error();
  }
  // Both URLs end at the same server, one through the resolver and one as a literal.
  EXPECT_EQ(listener(kPrivate).requests_to("/token"), 2u);
  // The first request came by name, and its Host header keeps that name although the connection
  // went to the resolved address.
  EXPECT_EQ(listener(kPrivate).requests().front().header("host"), "lan.test:8443");

  // A provider on this machine stays reachable, by its name too, and without network:lan.
  const std::string port = std::to_string(local_->port());
  for (const std::string& url : {"https://localhost:" + port + "/token", local_->url("/token")}) {
    SCOPED_TRACE(url);
    auto local = exchange("ext.web", url);
    ASSERT_TRUE(local) << local.error();
  }
  EXPECT_EQ(local_->requests_to("/token"), 2u);
  // Five exchanges leave two rows: three by ext.web and two by ext.lan, all for provider "p", so
  // later tokens replace earlier ones.
  EXPECT_EQ(stored_tokens(), "2\n");  // one per extension and provider
}

TEST_F(TokenAddressTest, ARedirectOfTheTokenEndpointIsNotFollowed) {
  // Replaces the token reply set during setup. A 307 keeps the method and body, so following it
  // would send the code on to the metadata address.
  listener(kPublic).route("/token",
                          {testing::redirect_response(307, "https://169.254.169.254/token")});
  auto redirected = exchange("ext.web", "https://public.test/token");
  ASSERT_FALSE(redirected);
  // The redirect counts as a failed token reply, not as a refused permission: its target is not
  // even considered.
  EXPECT_EQ(redirected.error()["kind"], "oauth_failure");
  EXPECT_EQ(redirected.error()["developerDetail"],
            "OAuth error: Token exchange failed (307 Temporary Redirect): ");
  EXPECT_EQ(listener(kMetadata).connections(), 0u);
  EXPECT_EQ(stored_tokens(), "0\n");
}

}  // namespace
}  // namespace kelvo::oauth
