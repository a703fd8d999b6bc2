// "fetch_url_with_secrets" through the application against a TLS loopback
// server standing for a public API: the declared secret reaches the peer in
// its header, and no form of it reaches the reply, an error or the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "kelvo/base/log.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/outbound_routes.h"
#include "loopback_server.h"
#include "secret_fetch.h"
#include "test_app.h"
#include "tls_identity.h"

namespace kelvo::network {
namespace {

using kelvo::testing::http_response;
using kelvo::testing::redirect_response;
using kelvo::testing::Reply;

// Made to be recognisable, since the tests search replies, errors and the log for this exact text.
constexpr std::string_view kToken = "sk-live-0123456789";
// The same token in encoded form, which the echoing server puts into its body. The two constants
// must be changed together.
constexpr std::string_view kTokenBase64 = "c2stbGl2ZS0wMTIzNDU2Nzg5";

// Gives one public and one private address. It keeps no state, so unlike the resolver of the other
// fixture it needs no lock.
class PublicNames final : public NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t) override {
    if (host == "api.example") return std::vector<std::string>{"93.184.216.34"};
    if (host == "nas.example") return std::vector<std::string>{"192.168.1.10"};
    return kelvo::Unexpected(std::string("no such name"));
  }
};

// Answers the keychain from a table of services.
class TableKeychain final : public KeychainReader {
 public:
  kelvo::Expected<platform::SecretBytes, SecretError> read(
      const std::string& service, const std::optional<std::string>&) override {
    // Stands for a user who declines the keychain prompt. Every other service name gets the same
    // value.
    if (service == "refused") return kelvo::Unexpected(SecretError::AccessDeniedByUser);
    // Shares no text with kToken, so a header holding it can only have been filled from the
    // keychain.
    const std::string value = "kc-value-42424242";
    return platform::SecretBytes(std::vector<std::uint8_t>(value.begin(), value.end()));
  }
};

// Describes a secret kept in a JSON file: the pointer selects one value inside it, such as /token.
kelvo::Json file_source(std::string_view path, std::string_view pointer) {
  return {{"type", "jsonFile"}, {"path", path}, {"pointer", pointer}};
}

// Builds one declared secret. Methods and path prefix are the same for all of them, so a test case
// varies only the source, host, header or template. The {secret} in the template marks where the
// value goes.
kelvo::Json reference(std::string_view name, kelvo::Json sources, kelvo::Json hosts,
                      std::string_view header, std::string_view template_text) {
  return {{"name", name},
          {"sources", std::move(sources)},
          {"hosts", std::move(hosts)},
          {"methods", {"GET", "POST"}},
          {"pathPrefixes", {"/v1"}},
          {"header", header},
          {"template", template_text}};
}

// Sets up an extension "ext" with declared secrets, a home directory holding their file, and a TLS
// server that every connection is carried to. Log messages are collected for the length of each
// test so they can be searched for the token.
class FetchWithSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths starting with ~ in the declarations below are found under this directory, so the
    // credentials come from the test's own files.
    const auto home = app.root() / "home";
    // One usable token and two values that must be rejected: one of only seven characters and one
    // containing spaces.
    write(home / ".config/tool/credentials.json",
          R"({"token":")" + std::string(kToken) + R"(","short":"1234567","spaced":"has a space"})");
    auto routes = app.app().state().try_get<OutboundRoutes>();
    ASSERT_TRUE(routes);
    // The certificate is handed over with the routes because it is self-signed, and the TLS
    // handshake would otherwise fail. The address and port asked for are ignored, since these
    // tests look at what the server received.
    routes->replace({std::make_shared<PublicNames>(),
                     [this](const std::string&, std::uint16_t) {
                       return std::pair<std::string, std::uint16_t>{"127.0.0.1", server.port()};
                     },
                     identity.certificate_pem});
    const auto token = file_source("~/.config/tool/credentials.json", "/token");
    // Most entries differ from api-key in one respect, so a refusal can be traced to it.
    // same-header names the same header in other case, alt is bound to port 8443, and
    // keychain-then-file lists two sources in order of preference.
    const kelvo::Json refs = kelvo::Json::array({
        reference("api-key", {token}, {"api.example"}, "Authorization", "Bearer {secret}"),
        reference("alt", {token}, {"api.example:8443"}, "X-Api-Key", "{secret}"),
        reference("same-header", {token}, {"api.example"}, "authorization", "{secret}"),
        reference("short", {file_source("~/.config/tool/credentials.json", "/short")},
                  {"api.example"}, "X-Short", "{secret}"),
        reference("spaced", {file_source("~/.config/tool/credentials.json", "/spaced")},
                  {"api.example"}, "X-Spaced", "{secret}"),
        reference("missing", {file_source("~/.config/tool/absent.json", "/token")}, {"api.example"},
                  "X-Missing", "{secret}"),
        reference("keychain-then-file", {{{"type", "keychain"}, {"service", "weather-api"}}, token},
                  {"api.example"}, "X-Weather", "{secret}"),
        reference("keychain", {{{"type", "keychain"}, {"service", "weather-api"}}}, {"api.example"},
                  "X-Keychain", "{secret}"),
        reference("refused", {{{"type", "keychain"}, {"service", "refused"}}}, {"api.example"},
                  "X-Refused", "{secret}"),
        reference("lan", {token}, {"nas.example"}, "X-Lan", "{secret}"),
    });
    permissions()->register_permissions("ext", {"network", "network:secrets"},
                                        {{"network:secrets", refs}});
    permissions()->register_permissions("plain", {"network"}, {});
    // The earlier sink is kept for TearDown. The lock is there because messages may be logged from
    // threads other than the test's.
    previous_sink = kelvo::set_log_sink([this](const kelvo::LogRecord& record) {
      std::lock_guard lock(log_mutex);
      logged += record.message + "\n";
    });
  }
  // The installed sink captures this fixture, so it must be taken out before the fixture is
  // destroyed.
  void TearDown() override { kelvo::set_log_sink(previous_sink); }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::shared_ptr<extension_permissions::ExtensionPermissionRegistry> permissions() {
    return app.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
  }
  kelvo::testing::InvokeResult fetch(kelvo::Json args) {
    // Filled in only when absent, so a case can pass its own caller, including an empty one.
    if (!args.contains("callerExtensionId")) args["callerExtensionId"] = "ext";
    if (!args.contains("url")) args["url"] = "https://api.example/v1/echo";
    return app.invoke("main", "fetch_url_with_secrets", args);
  }
  std::string refusal(kelvo::Json args) {
    auto reply = fetch(args);
    EXPECT_FALSE(reply) << args.dump();
    if (reply) return "";
    // Checked for each refusal: the whole error is searched, not just the text that is returned
    // and compared.
    EXPECT_EQ(reply.error().dump().find(kToken), std::string::npos);
    return reply.error()["developerDetail"].get<std::string>();
  }
  // The request header echoed back in the body and in a header of the answer.
  void echo(std::string_view header, std::string_view content_type = "application/json") {
    // The handler runs after echo has returned, so it holds copies of both strings instead of the
    // views passed in.
    server.respond([header = std::string(header), content_type = std::string(content_type)](
                       const kelvo::testing::ServedRequest& request, const auto&) {
      const std::string value = request.header(header).value_or("");
      // The secret comes back in three places: plain in the body, encoded in the body, and in the
      // X-Echo header.
      return Reply{http_response(
          200, R"({"echo":")" + value + R"(","b64":")" + std::string(kTokenBase64) + "\"}",
          "Content-Type: " + content_type + "\r\nX-Echo: " + value + "\r\n")};
    });
  }

  kelvo::testing::TestApp app;
  // Must be declared before server, whose initialiser uses it; members are built in the order of
  // declaration. The name in it matches the host the tests request.
  kelvo::testing::TlsIdentity identity =
      kelvo::testing::make_self_signed_identity("DNS:api.example");
  kelvo::testing::LoopbackServer server{{.tls = identity}};
  kelvo::LogSink previous_sink;
  std::mutex log_mutex;
  std::string logged;
};

TEST_F(FetchWithSecretsTest, SecretReachesThePeerAndNoFormOfItTheReply) {
  // Has the server send back exactly the header into which api-key puts its secret.
  echo("authorization");
  auto reply = fetch({{"secretRefs", {"api-key"}},
                      {"method", "POST"},
                      {"body", "payload"},
                      {"headers", {{"X-Own", "1"}}}});
  ASSERT_TRUE(reply) << reply.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The template "Bearer {secret}" is filled in completely on the wire; redaction applies to what
  // comes back, not to what is sent.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(requests[0].header("x-own"), "1");
  EXPECT_EQ(requests[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(requests[0].body, "payload");
  // The server echoed "Bearer " followed by the token, and the whole of it is replaced, prefix
  // included. The encoded form of the bare token is replaced too.
  EXPECT_EQ((*reply)["body"], R"({"echo":"[REDACTED]","b64":"[REDACTED]"})");
  EXPECT_EQ((*reply)["headers"]["x-echo"], "[REDACTED]");
  EXPECT_EQ((*reply)["status"], 200);
  EXPECT_EQ((*reply)["ok"], true);
  // Searches the complete reply, so a leak in a field not compared above would still be found.
  EXPECT_EQ(reply->dump().find(kToken), std::string::npos);
  // The sink writes under the same lock, and a message could still arrive while the text is
  // searched.
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(logged.find(kToken), std::string::npos);
}

TEST_F(FetchWithSecretsTest, RequestsNoDeclarationAllowsAreRefused) {
  // The server would answer each of these requests, so a refusal has to be the application's own.
  server.answer({http_response(200, "fine")});
  // Scheme, host, port, user info, method and path mismatches share this one text, which does not
  // tell the caller which rule was missed.
  const std::string target = "Permission denied: Secret request target is denied";
  const std::string count =
      "Permission denied: Secret request requires one to four distinct references";
  // Each entry overrides only what it tests; fetch fills in the rest. Two are easy to misread:
  // "get" is refused because methods are compared exactly here, unlike in fetch_url, and /v1ary is
  // refused because a path prefix has to end at a segment boundary.
  const struct {
    kelvo::Json args;
    std::string expected;
  } cases[] = {
      {{{"callerExtensionId", "kelvo"}, {"secretRefs", {"api-key"}}},
       "Permission denied: Secret requests require an extension caller"},
      {{{"callerExtensionId", ""}, {"secretRefs", {"api-key"}}},
       "Permission denied: Secret requests require an extension caller"},
      {{{"callerExtensionId", "plain"}, {"secretRefs", {"api-key"}}},
       "Permission denied: Extension \"plain\" requires the \"network:secrets\" permission."},
      {{{"secretRefs", kelvo::Json::array()}}, count},
      {{{"secretRefs", {"api-key", "alt", "short", "spaced", "missing"}}}, count},
      {{{"secretRefs", {"api-key", "api-key"}}}, count},
      {{{"secretRefs", {"nope"}}}, "Permission denied: Unknown secret reference"},
      {{{"secretRefs", {"api-key"}}, {"url", "http://api.example/v1/echo"}}, target},
      {{{"secretRefs", {"api-key"}}, {"url", "https://93.184.216.34/v1/echo"}}, target},
      {{{"secretRefs", {"api-key"}}, {"url", "https://u:p@api.example/v1/echo"}}, target},
      {{{"secretRefs", {"api-key"}}, {"url", "https://api.example:8443/v1/echo"}}, target},
      {{{"secretRefs", {"alt"}}, {"url", "https://api.example/v1/echo"}}, target},
      {{{"secretRefs", {"api-key"}}, {"method", "get"}}, target},
      {{{"secretRefs", {"api-key"}}, {"method", "PUT"}}, target},
      {{{"secretRefs", {"api-key"}}, {"url", "https://api.example/web"}}, target},
      {{{"secretRefs", {"api-key"}}, {"url", "https://api.example/v1ary"}}, target},
      {{{"secretRefs", {"api-key", "same-header"}}},
       "Permission denied: Secret request header is denied"},
      {{{"secretRefs", {"api-key"}}, {"headers", {{"authorization", "mine"}}}},
       "Permission denied: Secret request header is denied"},
      {{{"secretRefs", {"api-key"}}, {"headers", {{"X-Forwarded-For", "1.2.3.4"}}}},
       "Permission denied: Secret request header is denied"},
      {{{"secretRefs", {"short"}}}, "Permission denied: Invalid secret value"},
      {{{"secretRefs", {"spaced"}}}, "Permission denied: Invalid secret value"},
      {{{"secretRefs", {"missing"}}}, "Permission denied: Secret source is unavailable"},
      {{{"secretRefs", {"keychain"}}},
       "Permission denied: Secret source is unsupported on this platform"},
      {{{"secretRefs", {"lan"}}, {"url", "https://nas.example/v1/x"}},
       "Permission denied: Secret request failed"},
  };
  // The label is the full argument object, since many cases expect the same text.
  for (const auto& [args, expected] : cases) EXPECT_EQ(refusal(args), expected) << args.dump();
  // None of the refused requests got as far as the server, not even those that failed on the
  // secret's value or source.
  EXPECT_TRUE(server.requests().empty());
  // The allowed forms of the same request pass.
  for (const char* url : {"https://API.example/v1", "https://api.example/v1/items?x=1"}) {
    // The host is compared without regard to case, /v1 itself satisfies its prefix, and a query
    // string does not disturb the path check.
    auto allowed = fetch({{"secretRefs", {"api-key"}}, {"url", url}});
    EXPECT_TRUE(allowed) << url << " " << allowed.error();
  }
  // The keychain source is unsupported here, as the keychain case above shows, so the file listed
  // after it supplies the value.
  auto fallback = fetch({{"secretRefs", {"keychain-then-file"}}});
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(server.requests().back().header("x-weather"), std::string(kToken));
}

TEST_F(FetchWithSecretsTest, AnswersAreTheRepliesUnfollowedAndBounded) {
  // The target is itself an allowed URL of the same host, so only the rule against following
  // redirects keeps it from being requested.
  server.route("/v1/moved", {redirect_response(302, "https://api.example/v1/echo")});
  server.route("/v1/broken", {http_response(500, "oops")});
  // The token is placed behind image bytes. The reply is refused as a whole rather than handed
  // back with parts replaced.
  server.route("/v1/image", {http_response(200, "\x89PNG\r\n\x1a\n" + std::string(kToken),
                                           "Content-Type: image/png\r\n")});
  // The same limit as for fetch_url: a body of exactly 10485760 bytes passes and one more byte
  // fails.
  const std::size_t cap = 10'485'760;
  server.route("/v1/exact",
               {http_response(200, std::string(cap, 'a'), "Content-Type: text/plain\r\n")});
  server.route("/v1/over",
               {http_response(200, std::string(cap + 1, 'a'), "Content-Type: text/plain\r\n")});
  server.route("/v1/stall", {.stall = true});
  // The reference and the URL are set after extra is taken over, so extra can add fields such as
  // timeoutMs but cannot change these two.
  const auto call = [&](std::string_view path, kelvo::Json extra = kelvo::Json::object()) {
    extra["secretRefs"] = {"api-key"};
    extra["url"] = "https://api.example" + std::string(path);
    return fetch(extra);
  };
  auto moved = call("/v1/moved");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["status"], 302);
  // The 302 is returned as the reply, and the server saw no request for its target.
  EXPECT_EQ(server.requests_to("/v1/echo"), 0u);
  auto broken = call("/v1/broken");
  // An HTTP error status still counts as a successful call; only ok, status and statusText show
  // it.
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ((*broken)["ok"], false);
  EXPECT_EQ((*broken)["statusText"], "Internal Server Error");
  auto image = call("/v1/image");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error()["developerDetail"], "Permission denied: Secret request failed");
  auto exact = call("/v1/exact");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["body"].get_ref<const std::string&>().size(), cap);
  auto over = call("/v1/over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error()["developerDetail"],
            "Permission denied: Secret response exceeds the size limit");
  // The short timeout keeps the test quick; the server never finishes this answer, so only the
  // timeout can end the call.
  auto stalled = call("/v1/stall", {{"timeoutMs", 200}});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error()["developerDetail"], "Permission denied: Secret request timed out");
}

TEST_F(FetchWithSecretsTest, KeychainValuesAndStickyRefusals) {
  // Without this replacement the keychain reference ends in the "unsupported on this platform"
  // refusal, as the refusal table shows.
  app.app().state().try_get<SecretRuntime>()->replace_keychain(std::make_shared<TableKeychain>(),
                                                               std::chrono::seconds(60));
  echo("x-keychain");
  auto read = fetch({{"secretRefs", {"keychain"}}});
  ASSERT_TRUE(read) << read.error();
  // Proves the value came from the table above and reached the peer in the declared header.
  EXPECT_EQ(server.requests().back().header("x-keychain"), "kc-value-42424242");
  // Searching for just the beginning of the value also catches a reply in which only part of it
  // was replaced.
  EXPECT_EQ(read->dump().find("kc-value"), std::string::npos);
  // Asked twice because the refusal has to hold for a repeated request, with the same text and not
  // a general failure.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(refusal({{"secretRefs", {"refused"}}}),
              "Permission denied: Secret source access was denied by the user");
}

}  // namespace
}  // namespace kelvo::network
