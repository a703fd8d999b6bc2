// The URL parser and the form encoder, checked against Node's WHATWG URL and
// URLSearchParams.

#include "kelvo/base/web_url.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "kelvo/base/json.h"

namespace kelvo {
namespace {

using json = kelvo::Json;

// Hands the input as JSON text to a Node child process and parses what the script writes back. A
// non-zero exit is a non-fatal failure, so the parse still runs on whatever was printed.
json run_node(const json& input) {
  // Without the variable the script path is relative to the current directory, so the test must
  // then be started from the source root.
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  const std::string script =
      std::string(source ? source : ".") + "/tests/libs/base/interop/whatwg_url.js";
  const auto result = storage::testing::run_child({"node", script}, input.dump());
  EXPECT_EQ(result.exit_code, 0);
  return json::parse(result.out);
}

// Addresses a provider might give, and the parser's corners: each is parsed,
// serialized and given the flow's parameters as Node does.
const std::vector<std::string> kUrls = {
    "https://provider.example/oauth/authorize",
    "https://provider.example/authorize?prompt=consent",
    "https://provider.example/authorize?prompt=consent#frag ment",
    "https://provider.example/authorize?#",
    "https://provider.example/authorize?",
    "HTTPS://Provider.EXAMPLE:443/a/./b/../c/%2e%2E/d?x=1&y",
    "https://provider.example:8443",
    "https://provider.example:00443/x",
    "http://127.0.0.1:9/auth",
    "http://0x7f.1/auth",
    "http://127.1./auth",
    "https://[2001:db8:0:0:0:0:2:1]:444/p",
    "https://[::ffff:192.168.0.1]/p",
    "https://[0:0:1:0:0:0:0:0]/",
    "https://user:pa ss@provider.example/x",
    "https://a@b@provider.example/x",
    "https://:@provider.example/x",
    "https:\\\\provider.example\\a\\b",
    "https:provider.example/x",
    "  https://provider.example/x\t\n ",
    "https://provider.example/sp ace/\"q\"/<>/`{}/é/%zz?q=\"'<> é`#f\"<>` é",
    "https://bücher.example/x",
    "https://xn--bcher-kva.example/",
    "https://provider.example./x",
    "https://PROVIDER.example/%7Euser",
    "https://provider.example/a?b=c d&e=%20",
    // WebSocket servers: the same rules, their own default ports.
    "WSS://Socket.Example:443/feed?x=1#f",
    "wss://socket.example:80/",
    "ws://socket.example:80/a/../b",
    "ws://[::1]:8080",
    "ws:\\\\socket.example\\x",
    // Each refused by the parser.
    "/relative/path",
    "provider.example/authorize",
    "",
    "https://",
    "https://provider.example:65536/",
    "https://provider.example:8a/",
    "https://pro vider.example/",
    "https://provider%2eexample%25/",
    "https://[::1/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://256.0.0.1/",
    "https://1.2.3.4.5/",
    "https://@/x",
    "https://xn--a.example/",
    "ws://",
    "wss://sock et.example/",
};

// One Node run answers for all three lists. Its replies are matched to the inputs by index alone,
// so the lists must be sent in the same order as they are walked below.
TEST(WebUrlTest, ParsesSerializesAndEncodesAsNodeDoes) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> forms = {
      {{"redirect_uri", "kelvo://oauth/callback"}, {"scope", "read write"}},
      {{"a*-._", "~!'()%&=+"}, {"empty", ""}, {"é ü", "\x01\x7f"}},
  };
  json builds = json::array();
  // These pairs are written twice, here for form_urlencode and in the loop for Node. The two
  // copies must stay equal, or every build comparison fails for a reason that has nothing to do
  // with the encoder.
  const FormPairs added = {{"client_id", "c 1"}, {"scope", ""}};
  for (const auto& url : kUrls)
    builds.push_back({{"url", url}, {"pairs", {{"client_id", "c 1"}, {"scope", ""}}}});
  const json node = run_node({{"urls", kUrls}, {"forms", forms}, {"builds", builds}});

  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    SCOPED_TRACE(kUrls[i]);
    auto parsed = parse_web_url(kUrls[i]);
    // A null from Node means it refused the address, and then the parser must refuse it too. The
    // failure message dereferences parsed, but it is streamed only when the expectation fails,
    // which is when parsed holds a value.
    if (node["urls"][i].is_null()) {
      EXPECT_FALSE(parsed) << parsed->serialize();
      continue;
    }
    // A fatal assertion, because the lines after it dereference parsed.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serialize(), node["urls"][i].get<std::string>());
    // Taken by reference, so that the assignment below changes the URL that is serialized again.
    auto& query = parsed->query;
    const auto pairs = form_urlencode(added);
    // A missing query and an empty one are treated alike: the pairs become the whole query, with
    // no leading "&". With "prompt=consent" the result is "prompt=consent&client_id=c+1&scope=".
    // The old text is kept as the parser left it and is not encoded a second time.
    query = query && !query->empty() ? *query + "&" + pairs : pairs;
    EXPECT_EQ(parsed->serialize(), node["builds"][i].get<std::string>());
  }
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // The same names and values are copied into the type the encoder takes; the nested vectors
    // above serve the JSON sent to Node.
    FormPairs pairs(forms[i].begin(), forms[i].end());
    EXPECT_EQ(form_urlencode(pairs), node["forms"][i].get<std::string>());
  }
}

// Redirect targets as a Location header gives them, against the address that answered.
TEST(WebUrlTest, ResolvesReferencesAndParsesHostsAsNodeDoes) {
  // The base has a port, a path, a query and a fragment, so each reference shows which parts it
  // keeps. "next" gives /dir/next on port 8443, "?only=query" keeps /dir/page, and the empty
  // reference keeps path and query but drops the fragment. "https:rel" shares the base's scheme
  // and is relative, while "http:rel" names the host "rel".
  const std::string base = "https://a.example:8443/dir/page?q=1#f";
  const std::vector<std::string> references = {
      "next",
      "./next",
      "../up",
      "/root",
      "//other.example/x",
      "?only=query",
      "#frag",
      "",
      "http://b.example/abs",
      "https:rel",
      "http:rel",
      "\\\\other.example\\x",
      "  spaced ",
      "a/../../../b",
      "HTTPS://C.EXAMPLE",
      "//[::1]:81/",
      "//bad host/",
      "//[::1/",
      "ftp://x/",
      "/%2e%2e/x",
      "..",
      "?",
      "//",
  };
  const std::vector<std::string> hosts = {
      "example.com",
      "EXAMPLE.com.",
      "B\xc3\xbc"
      "cher.example",
      "xn--bcher-kva.example",
      "0x7f.1",
      "2130706433",
      "127.1",
      "1.2.3.4.5",
      "256.0.0.1",
      "[::1]",
      "[1:2::3]",
      "exa mple",
      "%41.example",
      "a..b",
      "xn--a.example",
      "",
  };
  json relatives = json::array();
  for (const auto& reference : references)
    relatives.push_back({{"base", base}, {"input", reference}});
  // The lists of the first test are sent empty, so this run only resolves references and parses
  // hosts.
  const json node = run_node({{"urls", json::array()},
                              {"forms", json::array()},
                              {"builds", json::array()},
                              {"relatives", relatives},
                              {"hosts", hosts}});
  const auto parsed_base = parse_web_url(base);
  ASSERT_TRUE(parsed_base);
  for (std::size_t i = 0; i < references.size(); ++i) {
    SCOPED_TRACE(references[i]);
    auto resolved = resolve_web_url(*parsed_base, references[i]);
    const auto& expected = node["relatives"][i];
    if (expected.is_null() || !expected.get<std::string>().starts_with("http")) {
      EXPECT_TRUE(!resolved || !resolved->is_web()) << resolved->serialize();
      continue;
    }
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->serialize(), expected.get<std::string>());
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(hosts[i]);
    auto host = parse_web_host(hosts[i]);
    if (node["hosts"][i].is_null()) {
      EXPECT_FALSE(host) << *host;
      continue;
    }
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, node["hosts"][i].get<std::string>());
  }
}

}  // namespace
}  // namespace kelvo
