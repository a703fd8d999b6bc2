// The LAN endpoint grammar, manifest policies and the authorisation of
// resolved targets, as tables.

#include "kelvo/network_rules/lan_policy.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

namespace kelvo::network_rules {
namespace {

// Answers a single address that parses but may not be declared. Public, loopback and link-local
// literals share this one text, so a row expecting it doesn't tell which of those rules refused
// the address.
constexpr const char* kLiteralReason =
    "literal endpoints must be private LAN addresses and cannot be loopback, link-local, "
    "multicast, or cloud metadata";
constexpr const char* kRangeReason =
    "CIDR must be canonical and must not include loopback or link-local addresses";

std::string described(const LanEndpoint& endpoint) {
  if (const auto* name = std::get_if<std::string>(&endpoint.host))
    return "name " + *name + " " + std::to_string(endpoint.port);
  // With the string case gone, the host must be a LanCidr; std::get throws if the variant holds
  // anything else.
  const auto& range = std::get<LanCidr>(endpoint.host);
  return "range " + range.network + "/" + std::to_string(range.prefix) + " " +
         std::to_string(endpoint.port);
}

// Gives accepted and refused entries one string form, so a single table can hold both. Refusals
// are also checked for their kind and shared prefix, which is then cut off to leave just the rule
// that failed.
std::string outcome(std::string_view entry) {
  auto endpoint = parse_endpoint(entry);
  if (endpoint) return described(*endpoint);
  EXPECT_EQ(endpoint.error().kind(), "validation_failure") << entry;
  const std::string prefix = "permissionArgs.network:lan ";
  const std::string message = endpoint.error().text();
  EXPECT_TRUE(message.starts_with(prefix)) << message;
  // The prefix check above doesn't stop the test, so a message shorter than the prefix makes
  // substr throw std::out_of_range here.
  return message.substr(prefix.size());
}

TEST(LanEndpointGrammar, AcceptsAndRefusesWithTheRuleThatFails) {
  // Without brackets the last colon starts the port: "fd12::1:80" is host fd12::1 with port 80,
  // and "a:b:80" fails on the host "a:b". Names lose their case and final dot, and non-ASCII
  // labels become punycode. Short or hex IPv4 forms such as 10.1 and 0x7f.1 are refused as hosts,
  // not expanded. A prefix of 33 is read and then refused as a range, while 256 is already refused
  // as a prefix.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"192.168.1.20:8080", "name 192.168.1.20 8080"},
      {"printer.local:631", "name printer.local 631"},
      {"Printer.Local.:631", "name printer.local 631"},
      {"[fd12:3456::/32]:443", "range fd12:3456::/32 443"},
      {"10.0.0.0/8:80", "range 10.0.0.0/8 80"},
      {"fd12::/16:80", "range fd12::/16 80"},
      {"[fd12::/16]:80", "range fd12::/16 80"},
      {"100.64.0.0/16:80", "range 100.64.0.0/16 80"},
      {"192.168.1.20:+80", "name 192.168.1.20 80"},
      {"fd12::1:80", "name fd12::1 80"},
      {"[fd12::1]:80", "name fd12::1 80"},
      {"B\xc3\xbc"
       "cher.local:80",
       "name xn--bcher-kva.local 80"},
      {"192.168.1.20", "missing port"},
      {"[fd12::1]80", "missing port"},
      {"[fd12::1]", "missing port"},
      {"[fd12::1:80", "IPv6 endpoints must use [address/prefix]:port"},
      {"192.168.1.20:0", "port must be between 1 and 65535"},
      {"192.168.1.20:", "port must be between 1 and 65535"},
      {"192.168.1.20:70000", "port must be between 1 and 65535"},
      {"192.168.1.20:8o", "port must be between 1 and 65535"},
      {"192.168.1.5/24:80", kRangeReason},
      {"10.0.0.0/33:80", kRangeReason},
      {"100.64.0.0/10:80", kRangeReason},  // holds 100.100.100.200
      {"[fd00::/8]:80", kRangeReason},     // holds fd00:ec2::254
      {"169.254.0.0/16:80", kRangeReason},
      {"127.0.0.0/8:80", kRangeReason},
      {"8.8.0.0/16:80", kRangeReason},
      {"10.0.0.0/:80", "CIDR prefix is invalid"},
      {"10.0.0.0/x:80", "CIDR prefix is invalid"},
      {"10.0.0.0/256:80", "CIDR prefix is invalid"},
      {"10.0.0/8:80", "CIDR address is invalid"},
      {"localhost:80", "host is invalid"},
      {"LOCALHOST.:80", "host is invalid"},
      {".:80", "host is invalid"},
      {":80", "host is invalid"},
      {"10.1:80", "host is invalid"},
      {"0x7f.1:80", "host is invalid"},
      {"a:b:80", "host is invalid"},
      {"bad host:80", "host is invalid"},
      {"8.8.8.8:53", kLiteralReason},
      {"127.0.0.1:80", kLiteralReason},
      {"169.254.169.254:80", kLiteralReason},
      {"[::1]:80", kLiteralReason},
      {"[fe80::1]:80", kLiteralReason},
      {"224.0.0.251:5353", kLiteralReason},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(outcome(entry), expected) << entry;
}

// The expected column holds either the number of endpoints or the full error text. One bad entry
// refuses the whole list, and duplicates are kept, so two equal entries and a range count as 3.
TEST(LanEndpointGrammar, ManifestArgumentShapes) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"null", "permissionArgs.network:lan must be an array"},
      {R"("a.local:80")", "permissionArgs.network:lan must be an array"},
      {"[]", "0"},
      {R"(["a.local:80", 5])", "permissionArgs.network:lan entries must be strings"},
      {R"(["a.local:80", "localhost:80"])", "permissionArgs.network:lan host is invalid"},
      {R"(["a.local:80", "a.local:80", "10.0.0.0/8:443"])", "3"},
  };
  for (const auto& [json, expected] : cases) {
    const auto value = kelvo::Json::parse(json);
    auto policy = LanPolicy::from_manifest(&value);
    EXPECT_EQ(policy ? std::to_string(policy->endpoints.size()) : policy.error().text(), expected)
        << json;
  }
  // A null pointer means the argument is absent and gives an empty policy, unlike a JSON null in
  // the table above, which is refused for not being an array.
  auto absent = LanPolicy::from_manifest(nullptr);
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->endpoints.empty());
}

TEST(LanPolicy, UserHostsThatNoLongerParseGrantNothing) {
  LanPolicy policy;
  policy.merge_user_hosts(
      {{"printer.local", 631}, {"localhost", 80}, {"10.0.0.0/8", 80}, {"8.8.8.8", 53}});
  // Must stop the test on a wrong count, since the next lines index both elements.
  ASSERT_EQ(policy.endpoints.size(), 2u);
  EXPECT_EQ(described(policy.endpoints[0]), "name printer.local 631");
  EXPECT_EQ(described(policy.endpoints[1]), "range 10.0.0.0/8 80");
}

// An endpoint admits a target when the port matches and every resolved address is acceptable to
// it. One bad address among good ones refuses the request, because the connection could go to any
// of them.
TEST(LanPolicy, AuthorizesOnlyWhatAnEndpointAdmitsWhole) {
  LanPolicy policy;
  policy.merge_user_hosts({{"nas.local", 5000}, {"10.0.0.0/8", 80}});
  const struct {
    const char* host;
    std::uint16_t port;
    std::vector<std::string> resolved;
    bool allowed;
  } cases[] = {
      {"NAS.local.", 5000, {"192.168.1.9"}, true},
      {"nas.local", 5001, {"192.168.1.9"}, false},
      {"nas.local", 5000, {"192.168.1.9", "127.0.0.1"}, false},
      {"nas.local", 5000, {"192.168.1.9", "203.0.114.9"}, false},  // a name admits no public one
      {"nas.local", 5000, {}, false},
      {"box", 80, {"10.1.2.3"}, true},
      {"box", 80, {"10.1.2.3", "10.200.0.1"}, true},
      {"box", 80, {"10.1.2.3", "fd12::1"}, false},
      {"box", 80, {"192.168.0.1"}, false},
      {"box", 80, {"::ffff:10.1.2.3"}, false},  // another family than the range's
  };
  for (const auto& c : cases) {
    auto result = policy.authorize(c.host, c.port, c.resolved);
    EXPECT_EQ(result.has_value(), c.allowed) << c.host << ":" << c.port;
  }
  // Matching ignores case, but the message repeats the host as the caller wrote it.
  auto refused = policy.authorize("NAS.local", 81, {"192.168.1.9"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), "permission_denied");
  EXPECT_EQ(refused.error().text(),
            "LAN endpoint 'NAS.local:81' is not declared in permissionArgs.network:lan");
  EXPECT_FALSE(LanPolicy{}.authorize("nas.local", 5000, {"192.168.1.9"}));
}

TEST(LanPolicy, RangeHelpers) {
  EXPECT_TRUE(is_network_address("10.0.0.0", 8));
  EXPECT_FALSE(is_network_address("10.0.0.1", 8));
  EXPECT_TRUE(is_network_address("0.0.0.0", 0));
  EXPECT_FALSE(is_network_address("10.0.0.0", 0));
  EXPECT_TRUE(is_network_address("fd12::", 16));
  EXPECT_TRUE(cidr_contains_unsafe("0.0.0.0", 0));
  // The check covers the whole range, not its first address: fd00::/8 reaches fd00:ec2::254, while
  // fd12::/16 lies beside it.
  EXPECT_TRUE(cidr_contains_unsafe("fd00::", 8));
  EXPECT_FALSE(cidr_contains_unsafe("fd12::", 16));
  EXPECT_FALSE(cidr_contains_unsafe("10.0.0.0", 8));
}

}  // namespace
}  // namespace kelvo::network_rules
