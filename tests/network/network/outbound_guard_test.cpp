// The URL checks and target decisions every hop of a request passes.

#include "kelvo/network/outbound_guard.h"

#include <gtest/gtest.h>

namespace kelvo::network {
namespace {

// Turns a check into text, so that a table can hold success and the exact error message in one
// column.
std::string outcome(const Check& check) { return check ? "ok" : check.error().text(); }

TEST(OutboundGuard, UrlChecksOnText) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/a", "ok"},
      {"http://8.8.8.8/", "ok"},
      {"http://foo.localhost/", "ok"},  // decided by what it resolves to
      {"ftp://example.com/", "URL scheme 'ftp' is not allowed. Only http and https are permitted."},
      {"not a url", "Invalid URL: not a url"},
      {"http://LOCALHOST./", "Requests to localhost are not allowed"},
      {"http://localhost../", "Requests to localhost are not allowed"},
      {"http://127.0.0.1/", "Requests to private or loopback address '127.0.0.1' are not allowed"},
      {"http://2130706433/", "Requests to private or loopback address '127.0.0.1' are not allowed"},
      {"http://0x7f.0.0.1/", "Requests to private or loopback address '127.0.0.1' are not allowed"},
      {"http://0177.1/", "Requests to private or loopback address '127.0.0.1' are not allowed"},
      {"http://[::1]/", "Requests to private or loopback address '::1' are not allowed"},
      {"http://[::ffff:7f00:1]/",
       "Requests to private or loopback address '::ffff:7f00:1' are not allowed"},
      {"http://192.168.1.10:8080/",
       "Requests to private or loopback address '192.168.1.10' are not allowed"},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(outcome(validate_url_for_ssrf(url)), expected) << url;
}

// The host loses its final dots and capitals, while path and query stay as they are. A port other
// than the scheme's default is kept.
TEST(OutboundGuard, CanonicalHostIsBareAndLowerCase) {
  auto url = parse_web_url("http://Example.COM../x?y");
  ASSERT_TRUE(url);
  auto canonical = canonicalize_request_url(*url);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(canonical->serialize(), "http://example.com/x?y");
  auto same = canonicalize_request_url(*parse_web_url("https://example.com:8443/"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->serialize(), "https://example.com:8443/");
}

TEST(OutboundGuard, ResolvedTargets) {
  // Grants nas.local on port 80 only, the port that every case below uses.
  network_rules::LanPolicy policy;
  policy.merge_user_hosts({{"nas.local", 80}});
  // An empty policy is not the same as none. With a null policy a private address fails for want
  // of network:lan; with an empty one the permission is there but the endpoint is not declared.
  const network_rules::LanPolicy empty;
  const struct {
    const char* host;
    std::vector<std::string> addresses;
    const network_rules::LanPolicy* policy;
    const char* expected;
  } cases[] = {
      {"example.com", {"93.184.216.34"}, nullptr, "ok"},
      {"example.com",
       {"8.8.8.8", "127.0.0.1"},
       nullptr,
       "Requests to loopback, link-local, or metadata address 'example.com' are not allowed"},
      {"meta",
       {"169.254.169.254"},
       &policy,
       "Requests to loopback, link-local, or metadata address 'meta' are not allowed"},
      {"nas.local",
       {"192.168.1.10"},
       nullptr,
       "Requests to private address 'nas.local' require network:lan"},
      {"nas.local", {"192.168.1.10"}, &policy, "ok"},
      {"nas.local",
       {"192.168.1.10"},
       &empty,
       "LAN endpoint 'nas.local:80' is not declared in permissionArgs.network:lan"},
      {"public.example", {"8.8.8.8"}, &empty, "ok"},
      {"nat64",
       {"64:ff9b::a00:1"},
       nullptr,
       "Requests to private address 'nat64' require network:lan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(authorize_resolved_target(c.host, 80, c.addresses, c.policy)), c.expected)
        << c.host;
}

// An origin is scheme, host and port. An explicit :443 equals the https default and keeps the
// credentials, but a change in any one of the three drops them.
TEST(OutboundGuard, CredentialsStayWithTheirOrigin) {
  const struct {
    const char* from;
    const char* to;
    bool kept;
  } cases[] = {
      {"https://a.example/x", "https://a.example:443/y", true},
      {"https://a.example/x", "https://b.example/y", false},
      {"http://a.example/x", "https://a.example/x", false},
      {"https://a.example/x", "https://a.example:8443/x", false},
  };
  for (const auto& c : cases) {
    // The header names are in mixed case because they have to be recognised in any spelling.
    HeaderMap headers{{"AUTHORIZATION", "Bearer t"},
                      {"Cookie", "c=1"},
                      {"proxy-authorization", "p"},
                      {"Accept", "*/*"}};
    strip_sensitive_redirect_headers(*parse_web_url(c.from), *parse_web_url(c.to), headers);
    // Either all four headers are left or just Accept, which is not a credential and survives
    // every redirect.
    EXPECT_EQ(headers.size(), c.kept ? 4u : 1u) << c.from << " -> " << c.to;
    EXPECT_EQ(headers.count("Accept"), 1u);
  }
}

}  // namespace
}  // namespace kelvo::network
