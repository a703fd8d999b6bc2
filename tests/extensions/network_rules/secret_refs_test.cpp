// The rules of declared secret references, as tables: the declaration and its
// wire forms, declared hosts, request targets, headers, pointers and sources.

#include "kelvo/network_rules/secret_refs.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

namespace kelvo::network_rules {
namespace {

// Answers a declaration of the wrong shape or grammar, such as a missing field, an unknown member
// or a pointer without its leading slash.
constexpr const char* kInvalid = "Invalid secret reference declaration";
constexpr const char* kDenied = "Secret source is denied";

// A declaration that passes, with one member replaced (or removed when null).
kelvo::Json declaration(std::string_view member = {}, kelvo::Json value = kelvo::Json()) {
  kelvo::Json decl = kelvo::Json::parse(R"({
    "name":"api-key",
    "sources":[{"type":"jsonFile","path":"~/.config/tool/credentials.json","pointer":"/token"}],
    "hosts":["api.example"],
    "header":"Authorization",
    "template":"Bearer {secret}"})");
  // An empty member name returns the passing declaration untouched, whatever the value is.
  if (!member.empty()) {
    // The discarded state marks removal, and a JSON null is stored like other values. The tables
    // need both, since a missing "methods" and a null "methods" are separate cases.
    if (value.is_discarded())
      decl.erase(std::string(member));
    else
      decl[std::string(member)] = std::move(value);
  }
  return decl;
}

// Reduces validation to "ok" or the error text. Both refusal texts carry the kind
// permission_denied, so the text alone tells them apart.
std::string outcome(const kelvo::Json& args) {
  auto decls = validate_network_secrets_args(args);
  if (decls) return "ok";
  EXPECT_EQ(decls.error().kind(), "permission_denied") << args.dump();
  return decls.error().text();
}

// Wraps the declaration through array() because the validator takes a list; bare braces around a
// single Json value may be read as a copy of it.
std::string one(const kelvo::Json& decl) { return outcome(kelvo::Json::array({decl})); }

// Each row changes one member of a declaration that otherwise passes, so a refusal can come from
// that member alone.
TEST(SecretDeclarations, RulesOfEachMember) {
  // Passed as a row's value, this makes declaration() erase the member.
  const kelvo::Json removed(kelvo::Json::value_t::discarded);
  // For the optional "methods" and "pathPrefixes", null is accepted but an empty list is refused,
  // so "no restriction given" can't be confused with "nothing allowed". Names take up to 32
  // characters: the row with 32 passes and the one with 33 fails. A template needs exactly one
  // {secret}, with no control or non-ASCII characters around it.
  const struct {
    const char* member;
    // Sources are tried as objects and as positional arrays. In the positional form each field
    // must have its place, so ["keychain","x",null,null] passes and ["keychain","x"] doesn't. In
    // the object form a keychain source may leave out account and pointer or set the pointer to
    // null. Three sources pass and four are refused.
    kelvo::Json value;
    const char* expected;
  } cases[] = {
      {"name", "a", "ok"},
      {"name", "-", "ok"},
      {"name", std::string(32, 'k'), "ok"},
      {"name", std::string(33, 'k'), kInvalid},
      {"name", "API", kInvalid},
      {"name", "my_key", kInvalid},
      {"name", "", kInvalid},
      {"name", 3, kInvalid},
      {"methods", removed, "ok"},
      {"methods", kelvo::Json::array(), kInvalid},
      {"methods", {"get"}, kInvalid},
      {"methods", {"GET", "PURGE", "OPTIONS"}, "ok"},
      {"methods", {""}, kInvalid},
      {"methods", nullptr, "ok"},
      {"pathPrefixes", {"/v1/"}, "ok"},
      {"pathPrefixes", nullptr, "ok"},
      {"pathPrefixes", kelvo::Json::array(), kInvalid},
      {"pathPrefixes", {""}, kInvalid},
      {"pathPrefixes", {"v1"}, kInvalid},
      {"pathPrefixes", {"/v1?x"}, kInvalid},
      {"pathPrefixes", {"/v1#a"}, kInvalid},
      {"pathPrefixes", {"/a\\b"}, kInvalid},
      {"pathPrefixes", {"/a\xc2\x85"}, kInvalid},  // U+0085
      {"header", "X-Api-Key", "ok"},
      {"header", "X-Forwarded-For", kInvalid},
      {"header", "Proxy-Authorization", kInvalid},
      {"header", "Host", kInvalid},
      {"header", "TE", kInvalid},
      {"header", "X Key", kInvalid},
      {"header", "", kInvalid},
      {"template", "{secret}", "ok"},
      {"template", "Bearer", kInvalid},
      {"template", "{secret}{secret}", kInvalid},
      {"template", "Bearer\t{secret}", kInvalid},
      {"template", "B\xc3\xa9 {secret}", kInvalid},
      {"hosts", kelvo::Json::array(), kInvalid},
      {"hosts", {"api.example", "*.example"}, kInvalid},
      {"sources", kelvo::Json::array(), kInvalid},
      {"sources", kelvo::Json::parse(R"([{"type":"keychain","service":"My API"},
          {"type":"keychain","service":"weather-api","account":"","pointer":null},
          {"type":"jsonFile","path":"~/Library/Application Support/Tool/auth.json","pointer":""}])"),
       "ok"},
      {"sources", kelvo::Json::parse(R"([{"type":"keychain","service":"a"},
          {"type":"keychain","service":"b"},{"type":"keychain","service":"c"},
          {"type":"keychain","service":"d"}])"),
       kInvalid},
      {"sources", kelvo::Json::parse(R"([{"type":"jsonFile","path":"/etc/x.json","pointer":""}])"),
       kDenied},
      {"sources", kelvo::Json::parse(R"([{"type":"jsonFile","path":"~/.x.json","pointer":"x"}])"),
       kInvalid},
      {"sources", kelvo::Json::parse(R"([{"type":"keychain","service":"Chrome Safe Storage"}])"),
       kDenied},
      {"sources", kelvo::Json::parse(R"([{"type":"keychain","service":"x","pointer":"/a~2"}])"),
       kInvalid},
      {"sources", kelvo::Json::parse(R"([{"type":"Keychain","service":"x"}])"), kInvalid},
      {"sources", kelvo::Json::parse(R"([{"service":"x"}])"), kInvalid},
      {"sources", kelvo::Json::parse(R"([{"type":"keychain","service":"x","extra":1}])"), kInvalid},
      {"sources", kelvo::Json::parse(R"([["keychain","x",null,null],["jsonFile","~/.k.json",""]])"),
       "ok"},
      {"sources", kelvo::Json::parse(R"([["keychain","x"]])"), kInvalid},
      {"extra", true, kInvalid},
  };
  for (const auto& [member, value, expected] : cases)
    EXPECT_EQ(one(declaration(member, value)), expected) << member << " " << value.dump();
}

// Covers the outer list and how declarations relate to each other, which the one-member rows above
// can't reach. An empty list is refused as well.
TEST(SecretDeclarations, ArgumentShapes) {
  EXPECT_EQ(outcome(kelvo::Json::array()), kInvalid);
  EXPECT_EQ(outcome(declaration()), kInvalid);  // an object, not an array
  EXPECT_EQ(outcome(kelvo::Json::array({declaration(), declaration()})), kInvalid);  // name twice
  // Differs from the base in its name alone, which is enough for the pair to pass; hosts, headers
  // and sources may repeat.
  kelvo::Json renamed = declaration("name", "other");
  auto both = validate_network_secrets_args(kelvo::Json::array({declaration(), renamed}));
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(both->size(), 2u);
  // Absent methods are filled in with the defaults, while absent path prefixes stay unset, so code
  // using them must handle the missing value.
  EXPECT_EQ((*both)[0].methods, default_methods());
  EXPECT_FALSE((*both)[0].path_prefixes);
  // The seven values in field order stand for the object.
  auto positional = validate_network_secrets_args(kelvo::Json::parse(
      R"([["k",[["jsonFile","~/.k.json","/t"]],["API.example."],["POST"],["/v1"],"X-Key","{secret}"]])"));
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ((*positional)[0].hosts, std::vector<std::string>{"API.example."});  // as written
  EXPECT_EQ((*positional)[0].methods, std::vector<std::string>{"POST"});
  // std::get throws unless the positional "jsonFile" tag produced a JsonFileSource, so this checks
  // the kind of source along with its pointer.
  EXPECT_EQ(std::get<JsonFileSource>((*positional)[0].sources[0]).pointer, "/t");
  // The first broken declaration answers.
  kelvo::Json broken = kelvo::Json::array(
      {declaration("sources", kelvo::Json::parse(R"([{"type":"keychain","service":"AirPort"}])")),
       declaration("name", "BAD")});
  // The two declarations fail with different texts, which shows which one answered; in the
  // opposite order the result would be kInvalid.
  EXPECT_EQ(outcome(broken), kDenied);
}

// Parsing lowercases the name, drops trailing dots, converts to punycode and fills in port 443, so
// "API.Example.." and "api.example" give the same host.
TEST(SecretHosts, GrammarOfDeclaredHosts) {
  // Anything that reads as an IP address is refused, including the short 127.1 and the hex
  // 0x7f.0.0.1, which would otherwise look like names. The label of 64 letters is one over the DNS
  // limit of 63. A port may start with a plus sign but needs digits after it, from 1 to 65535.
  const struct {
    std::string text;
    const char* expected;  // "host port" or "refused"
  } cases[] = {
      {"api.example", "api.example 443"},
      {"API.Example..", "api.example 443"},
      {"api.example:8443", "api.example 8443"},
      {"api.example:+8443", "api.example 8443"},
      {"localhost", "localhost 443"},
      {"b\xc3\xbc"
       "cher.example",
       "xn--bcher-kva.example 443"},
      {"api.example:0", "refused"},
      {"api.example:", "refused"},
      {"api.example:+", "refused"},
      {"api.example:-1", "refused"},
      {"api.example:65536", "refused"},
      {"api.example:80:80", "refused"},
      {"*.example", "refused"},
      {"https://api.example", "refused"},
      {"127.0.0.1", "refused"},
      {"127.1", "refused"},
      {"0x7f.0.0.1", "refused"},
      {"[::1]", "refused"},
      {"user@api.example", "refused"},
      {"my_host.example", "refused"},
      {"bad-.example", "refused"},
      {std::string(64, 'a') + ".example", "refused"},
      {"api example", "refused"},
      {"api.example\xe2\x80\x83", "refused"},  // an em space
      {"", "refused"},
      {".", "refused"},
  };
  for (const auto& [text, expected] : cases) {
    auto host = parse_secret_host(text);
    if (host) {
      EXPECT_EQ(host->host + " " + std::to_string(host->port), expected) << text;
    } else {
      EXPECT_EQ(host.error().text(), "Invalid secret target") << text;
      // Fails for a row that should have passed but was refused. Both sides are C strings, so
      // EXPECT_STREQ is needed to compare the text and not the pointers.
      EXPECT_STREQ("refused", expected) << text;
    }
  }
}

TEST(SecretTargets, OnlyHttpsToNamedHosts) {
  const struct {
    const char* url;
    const char* expected;  // "host port path" or "refused"
  } cases[] = {
      {"https://API.example/v1/x?q=1#f", "api.example 443 /v1/x"},
      {"https://api.example:8443", "api.example 8443 /"},
      {"https://api.example/a/../b/%7e", "api.example 443 /b/%7e"},
      {"http://api.example/", "refused"},
      {"https://@api.example/", "refused"},
      {"https://u:p@api.example/", "refused"},
      {"https://192.168.1.10/", "refused"},
      {"https://[::1]/", "refused"},
      {"not a url", "refused"},
  };
  for (const auto& [url, expected] : cases) {
    auto target = SecretTarget::parse(url);
    if (target)
      EXPECT_EQ(target->host + " " + std::to_string(target->port) + " " + target->path, expected)
          << url;
    else
      EXPECT_STREQ("refused", expected) << url;
  }
}

TEST(SecretHeaders, ForbiddenAndInjectedNames) {
  for (const char* name : {"X-Forwarded-For", "proxy-authorization", "Host", "TE", "via"})
    EXPECT_TRUE(forbidden_header(name)) << name;
  // The empty name isn't on the forbidden list; a declaration with an empty header is refused by
  // its own rule in the table above.
  for (const char* name : {"Authorization", "X-Api-Key", "Cookie", ""})
    EXPECT_FALSE(forbidden_header(name)) << name;
  const std::vector<std::string> injected = {"Authorization"};
  EXPECT_TRUE(check_extension_headers({{"Accept", "x"}}, injected));
  // Header names are case-insensitive in HTTP, so "authorization" must collide with the injected
  // "Authorization"; otherwise an extension could send its own value beside the secret.
  EXPECT_EQ(check_extension_headers({{"authorization", "x"}}, injected).error(),
            SecretError::HeaderDenied);
  // Forbidden headers are refused even when no secret is injected.
  EXPECT_EQ(check_extension_headers({{"Connection", "x"}}, {}).error(), SecretError::HeaderDenied);
}

TEST(SecretSourceRules, PointersPathsAndServices) {
  // In a JSON pointer the empty string selects the whole document and "/" selects the member whose
  // key is empty, so they are different and both valid.
  for (const char* pointer : {"", "/token", "/a~1b/~0c", "/"})
    EXPECT_TRUE(validate_pointer(pointer)) << pointer;
  // A tilde must be followed by 0 or 1, which stand for "~" and "/"; a trailing tilde is an
  // unfinished escape.
  for (const char* pointer : {"token", "/a~2", "/a~"})
    EXPECT_EQ(validate_pointer(pointer).error(), SecretError::InvalidDeclaration) << pointer;

  for (const char* path :
       {"~/.config/gh/hosts.json", "~/Library/Application Support/Tool/auth.json", "~/.k.json"})
    EXPECT_TRUE(validate_json_file_path(path)) << path;
  // Being under the home directory isn't enough: ~/x.json and ~/Documents/key.json are refused,
  // while the hidden ~/.k.json passes. Dot segments, doubled slashes, wildcards and colons are
  // refused, and the extension must be lower case.
  for (const char* path : {"/etc/x.json", "~/Documents/key.json", "~/.config/../x.json",
                           "~/.tool/*.json", "~/.tool/key.JSON", "~/.tool//key.json",
                           "~/./key.json", "key.json", "~/.a:b.json", "~/x.json"})
    EXPECT_EQ(validate_json_file_path(path).error(), SecretError::SourceDenied) << path;

  for (const char* service : {"My API", "weather-api", "kel"})
    EXPECT_TRUE(validate_keychain_source(service, std::nullopt, std::nullopt)) << service;
  // Reserved names match whatever their case, as "Chrome SAFE STORAGE" shows. "kelvo-anything" is
  // refused for how it starts, while the shorter "kel" passes above.
  for (const char* service :
       {"Chrome SAFE STORAGE", "com.apple.account", "AirPort", "KELVO-BROWSER-BRIDGE",
        "org.kelvo.app", "kelvo-anything", "", "a\nb"})
    EXPECT_EQ(validate_keychain_source(service, std::nullopt, std::nullopt).error(),
              SecretError::SourceDenied)
        << service;
  // An empty account is accepted, unlike an empty service, but a control character such as DEL is
  // refused in either.
  EXPECT_TRUE(validate_keychain_source("x", std::string(), std::nullopt));
  EXPECT_EQ(validate_keychain_source("x", std::string("a\x7f"), std::nullopt).error(),
            SecretError::SourceDenied);
}

}  // namespace
}  // namespace kelvo::network_rules
