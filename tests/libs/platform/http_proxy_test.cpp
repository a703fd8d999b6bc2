/*
 * Asks proxy_for which proxy a scheme and host get under settings built by hand, and compares the
 * answer with an address or with none. Unusable settings must come back as errors, which differ
 * from a successful answer of no proxy. The last test fills the settings from process variables,
 * so it removes them again before it ends.
 */
#include "kelvo/platform/http_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvo::platform {
namespace {

TEST(HttpProxy, TheSchemesProxyUnlessTheHostIsExempt) {
  // The fields are the http proxy, the https proxy and the exemptions. Stray spaces, capitals and
  // a leading dot are deliberate: ".Corp.Example" must exempt both corp.example and
  // x.corp.example.
  const ProxySettings settings{"http://plain.proxy:3128/", "secure.proxy",
                               " a.example ,.Corp.Example,10.0.0.7,[::1] "};
  struct Case {
    const char* scheme;
    const char* host;
    std::optional<HttpProxy> proxy;
  };
  // A setting without a port is expected to get 1080, and the scheme and closing slash of the
  // first are dropped.
  const HttpProxy plain{"plain.proxy", "3128"}, secure{"secure.proxy", "1080"};
  const Case cases[] = {
      {"http", "public.example", plain},       {"https", "public.example", secure},
      {"http", "a.example", std::nullopt},     {"http", "A.Example.", std::nullopt},
      {"http", "b.a.example", std::nullopt},   {"http", "ba.example", plain},
      {"https", "corp.example", std::nullopt}, {"https", "x.corp.example", std::nullopt},
      {"http", "10.0.0.7", std::nullopt},      {"http", "10.0.0.70", plain},
      {"http", "[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = proxy_for(settings, c.scheme, c.host);
    ASSERT_TRUE(chosen) << c.host << ": " << chosen.error();
    EXPECT_EQ(*chosen, c.proxy) << c.scheme << " " << c.host;
  }
  // An empty https setting means a direct connection and does not borrow the http proxy.
  EXPECT_EQ(*proxy_for({"p:1", "", ""}, "https", "x"), std::nullopt);
  EXPECT_EQ(*proxy_for({"p:1", "", "*"}, "http", "x"), std::nullopt);
  EXPECT_EQ(*proxy_for({"[fd00::1]:8080", "", ""}, "http", "x"), (HttpProxy{"fd00::1", "8080"}));
}

TEST(HttpProxy, AddressesThisClientCannotUseAreErrors) {
  for (const char* setting : {"socks5://p:1080", "https://p:443", "http://u:pw@p:1", "http://:80",
                              "http://p:0", "http://p:65536", "http://p:x", "[fd00::1"}) {
    const auto chosen = proxy_for({setting, "", ""}, "http", "x");
    EXPECT_FALSE(chosen) << setting;
  }
}

TEST(HttpProxy, SettingsComeFromTheEnvironmentAsCommandLineToolsReadThem) {
  ::setenv("http_proxy", "http://lower:1", 1);
  ::setenv("HTTP_PROXY", "http://ignored:1", 1);
  ::unsetenv("https_proxy");
  ::setenv("HTTPS_PROXY", "http://upper:2", 1);
  ::unsetenv("no_proxy");
  ::setenv("NO_PROXY", "local", 1);
  // Where both spellings are set, the lower-case one wins; the upper-case one serves where the
  // other is absent.
  const auto settings = proxy_settings_from_environment();
  EXPECT_EQ(settings.http, "http://lower:1");
  EXPECT_EQ(settings.https, "http://upper:2");
  EXPECT_EQ(settings.no_proxy, "local");
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  EXPECT_EQ(proxy_settings_from_environment().http, "");
}

}  // namespace
}  // namespace kelvo::platform
