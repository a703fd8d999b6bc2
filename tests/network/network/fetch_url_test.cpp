// "fetch_url" through the application against a loopback server. A resolver
// answers chosen names with chosen addresses and every connection meant for a
// checked address is carried to the server, which records where it was meant
// to go: the guard's decisions are made on the addresses a real lookup would give.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/network/client_pool.h"
#include "kelvo/network/outbound_routes.h"
#include "loopback_server.h"
#include "quiet_child.h"
#include "test_app.h"

namespace kelvo::network {
namespace {

using kelvo::testing::http_response;
using kelvo::testing::redirect_response;
using kelvo::testing::Reply;

// Answers lookups from a table the test fills and logs each name it is asked for. Its mutex guards
// both during a lookup, and the route installed by SetUp borrows the same mutex for the list of
// connections.
class ChosenAnswers final : public NameResolver {
 public:
  kelvo::Expected<std::vector<std::string>, std::string> resolve(const std::string& host,
                                                                 std::uint16_t) override {
    std::lock_guard lock(mutex);
    // Logged before the table is searched, so names that fail are listed too. An empty list
    // therefore proves that no lookup was made at all.
    asked.push_back(host);
    auto it = answers.find(host);
    // A name absent from the table is a failed lookup, while a name present with an empty list is
    // a successful lookup without addresses. The two lead to different refusals, so keep them
    // apart.
    if (it == answers.end()) return kelvo::Unexpected(std::string("no such name"));
    return it->second;
  }
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> asked;
};

// Runs the real application with only its name lookup and its connections replaced. A request
// passes the guard with the address from the table, is logged in connected, and then lands on the
// loopback server whatever address it was meant for.
class FetchUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One name for each kind of answer: public, private, mixed and empty. inward.example lists a
    // public address first and a loopback one second, so a guard that looked only at the first
    // address would let it pass.
    resolver->answers = {{"public.example", {"93.184.216.34"}},
                         {"other.example", {"8.8.8.8"}},
                         {"nas.example", {"192.168.1.10"}},
                         {"inward.example", {"8.8.4.4", "127.0.0.1"}},
                         {"empty.example", {}}};
    auto routes = app.app().state().try_get<OutboundRoutes>();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with the
    // application's own routes in place.
    ASSERT_TRUE(routes);
    // Must happen before the first fetch. The last field stays empty because these tests use plain
    // http; the TLS fixture of the secret tests puts its certificate there.
    routes->replace({resolver,
                     [this](const std::string& address, std::uint16_t port) {
                       std::lock_guard lock(resolver->mutex);
                       connected.push_back(address + " " + std::to_string(port));
                       return std::pair<std::string, std::uint16_t>{"127.0.0.1", server.port()};
                     },
                     {}});
  }

  // Without a callerExtensionId in args the request counts as the host's own, which has no LAN
  // access in these tests.
  kelvo::testing::InvokeResult fetch(kelvo::Json args) {
    return app.invoke("main", "fetch_url", args);
  }
  // The display text of a refusal.
  std::string refusal(const kelvo::Json& args) {
    // EXPECT is used because ASSERT cannot return from a function that has a result. An unexpected
    // success returns an empty string, so the caller's comparison fails as well and no error is
    // read from a successful reply.
    auto reply = fetch(args);
    EXPECT_FALSE(reply) << args.dump();
    return reply ? "" : reply.error()["developerDetail"].get<std::string>();
  }
  // No port is written, so the default 80 applies and shows up in the connected entries.
  std::string url(std::string_view host, std::string_view path) {
    return "http://" + std::string(host) + std::string(path);
  }

  kelvo::testing::TestApp app;
  kelvo::testing::LoopbackServer server;
  // Shared with the installed routes, so a test can change answers or clear asked after SetUp and
  // the next lookup sees it.
  std::shared_ptr<ChosenAnswers> resolver = std::make_shared<ChosenAnswers>();
  // One entry for each connection opened, not for each request: a reused connection adds nothing.
  std::vector<std::string> connected;
};

TEST_F(FetchUrlTest, ReplyCarriesStatusHeadersAndTextBody) {
  // The headers cover three cases: an ordinary one, a repeated one and one with bytes outside
  // ASCII.
  server.route("/a", {http_response(201, R"({"x":1})",
                                    "Content-Type: application/json; charset=utf-8\r\n"
                                    "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
                                    "X-Binary: caf\xc3\xa9\r\n")});
  auto reply = fetch({{"url", url("public.example", "/a")}});
  ASSERT_TRUE(reply) << reply.error();
  // Comparing the whole dump also pins what is left out. The later Set-Cookie replaces the earlier
  // one, X-Binary is missing, header names are lower case, and content-length is 7 for the seven
  // bytes of {"x":1}.
  EXPECT_EQ(reply->dump(),
            R"({"body":"{\"x\":1}","headers":{"connection":"close","content-length":"7",)"
            R"("content-type":"application/json; charset=utf-8",)"
            R"("set-cookie":"b=2"},"ok":true,"status":201,"statusText":"Created"})");
  // The connection goes to the address that was checked, while the Host header still carries the
  // name from the URL.
  EXPECT_EQ(connected, std::vector<std::string>{"93.184.216.34 80"});
  EXPECT_EQ(server.requests().at(0).header("host"), "public.example");
}

TEST_F(FetchUrlTest, TargetsAreDecidedOnTheirResolvedAddresses) {
  // A working answer stands ready for whatever path is asked, so a refusal below cannot come from
  // the server.
  server.answer({http_response(200, "fine")});
  EXPECT_EQ(refusal({{"url", url("nas.example", "/")}}),
            "Permission denied: Requests to private address 'nas.example' require network:lan");
  EXPECT_EQ(refusal({{"url", url("inward.example", "/")}}),
            "Permission denied: Requests to loopback, link-local, or metadata address "
            "'inward.example' are not allowed");
  // An address written directly in the URL gets the same decision and text as a name that resolves
  // to it.
  EXPECT_EQ(refusal({{"url", url("192.168.1.10", "/")}}),
            "Permission denied: Requests to private address '192.168.1.10' require network:lan");
  EXPECT_EQ(refusal({{"url", url("unknown.example", "/")}}),
            "DNS resolution failed for 'unknown.example'");
  EXPECT_EQ(refusal({{"url", url("empty.example", "/")}}),
            "DNS resolution returned no addresses for 'empty.example'");
  EXPECT_EQ(refusal({{"url", "ftp://public.example/"}}),
            "URL scheme 'ftp' is not allowed. Only http and https are permitted.");
  EXPECT_EQ(refusal({{"url", "http://exa mple.com/"}}), "Invalid URL: http://exa mple.com/");
  // All seven refusals above were made before a connection was opened.
  EXPECT_TRUE(connected.empty());

  // The refused names above were looked up, so the log has to be emptied before the next check can
  // mean anything.
  resolver->asked.clear();
  // 93*16777216 + 184*65536 + 216*256 + 34 = 1572395042. The host is read as an IPv4 address, so
  // it needs no lookup and is connected to in its dotted form.
  auto literal = fetch({{"url", "http://1572395042/"}});  // 93.184.216.34 as one number
  ASSERT_TRUE(literal) << literal.error();
  EXPECT_TRUE(resolver->asked.empty());
  EXPECT_EQ(connected, std::vector<std::string>{"93.184.216.34 80"});
}

TEST_F(FetchUrlTest, MethodsMatchIgnoringCaseAndOthersAreRefused) {
  server.answer({http_response(200, "")});
  for (const char* method : {"post", "Delete", "OPTIONS"}) {
    auto reply = fetch({{"url", url("public.example", "/")}, {"method", method}});
    ASSERT_TRUE(reply) << reply.error();
  }
  const auto requests = server.requests();
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[2].method, "OPTIONS");
  // The last entry would put an extra header line into the request if it were written out as
  // given. It must fail validation just like a method that is merely not offered.
  for (const char* method : {"TRACE", "CONNECT", "GET\r\nX: y"}) {
    auto refused = fetch({{"url", url("public.example", "/")}, {"method", method}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["kind"], "validation_failure");
  }
}

TEST_F(FetchUrlTest, RedirectsAreFollowedHopByHop) {
  // "next" is resolved against /start and becomes /next on the same host.
  server.route("/start", {redirect_response(303, "next")});  // relative
  server.route("/next", {redirect_response(307, "http://other.example/keep")});
  // Resolved against the current hop, not the first URL, so this leads to /end on other.example.
  server.route("/keep", {redirect_response(308, "/end")});
  server.route("/end", {http_response(200, "done")});
  // The chain is POST /start, GET /next, GET /keep, GET /end. The 303 comes first, so the later
  // 307 and 308 have only a bare GET left to repeat.
  auto reply = fetch({{"url", url("public.example", "/start")},
                      {"method", "POST"},
                      {"body", "payload"},
                      {"headers", {{"Authorization", "Bearer secret"}, {"X-Kept", "1"}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["body"], "done");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "payload");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret");
  // A 303 turns POST into GET without the body; 307 and 308 keep what there is.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, "GET") << i;
    EXPECT_EQ(requests[i].body, "") << i;
  }
  EXPECT_EQ(requests[1].header("authorization"), "Bearer secret");  // same origin
  EXPECT_EQ(requests[2].header("authorization"), std::nullopt);     // another origin
  // The last hop stays on other.example, yet the header is not put back: once dropped, it is gone
  // for the rest of the chain.
  EXPECT_EQ(requests[3].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[3].header("x-kept"), "1");
  // Each hop opens its own connection, to the address of the host it names. The first two go to
  // public.example and the last two to other.example.
  EXPECT_EQ(connected, (std::vector<std::string>{"93.184.216.34 80", "93.184.216.34 80",
                                                 "8.8.8.8 80", "8.8.8.8 80"}));
}

// curl follows redirects by the same rules: a POST answered 301, 302 or 303
// goes on as GET without its body, 307 and 308 repeat it, a HEAD stays a
// HEAD, and Authorization and Cookie stay with their origin. Both run the
// same chains on the same server; what each hop received is compared.
TEST_F(FetchUrlTest, RedirectChainsAreSentAsCurlSendsThem) {
  if (!kelvo::testing::on_path("curl")) GTEST_SKIP() << "curl is not installed";
  struct Case {
    int status;
    const char* method;
    bool cross_origin;
  };
  const Case cases[] = {{301, "POST", true},  {302, "POST", true}, {303, "POST", true},
                        {307, "POST", true},  {308, "POST", true}, {307, "POST", false},
                        {301, "HEAD", false}, {302, "GET", true}};
  // Method, body and the credentials each hop of the latest run received.
  const auto hops_since = [&](std::size_t first) {
    // For the first case the list is "POST /chain1 [payload] Bearer secret s=1" and then "GET
    // /chain1/end [] - -", where a dash stands for a header that did not arrive.
    std::vector<std::string> hops;
    const auto requests = server.requests();
    // The server's record keeps growing through the test, so the caller passes the count taken
    // before its run to skip earlier requests.
    for (std::size_t i = first; i < requests.size(); ++i)
      hops.push_back(requests[i].method + " " + requests[i].path() + " [" + requests[i].body +
                     "] " + requests[i].header("authorization").value_or("-") + " " +
                     requests[i].header("cookie").value_or("-"));
    return hops;
  };
  int index = 0;
  for (const auto& c : cases) {
    // A path of its own for each case keeps the routes of one case from answering another.
    const std::string path = "/chain" + std::to_string(++index);
    const std::string next = (c.cross_origin ? "http://other.example" : "") + path + "/end";
    server.route(path, {redirect_response(c.status, next)});
    server.route(path + "/end", {http_response(200, "done")});
    const std::string label = std::to_string(c.status) + " " + c.method;

    auto before = server.requests().size();
    kelvo::Json args = {{"url", url("public.example", path)},
                        {"method", c.method},
                        {"headers", {{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}}}};
    if (std::string(c.method) == "POST") args["body"] = "payload";
    ASSERT_TRUE(fetch(args)) << label;
    const auto ours = hops_since(before);

    before = server.requests().size();
    // The --connect-to value has an empty host and port in front, which matches every target. Both
    // example names thus reach the loopback server without a lookup, and curl still treats them as
    // separate origins.
    std::vector<std::string> curl = {"curl",
                                     "-s",
                                     "-o",
                                     "/dev/null",
                                     "-L",
                                     "--connect-to",
                                     "::127.0.0.1:" + std::to_string(server.port()),
                                     "-H",
                                     "Authorization: Bearer secret",
                                     "-H",
                                     "Cookie: s=1"};
    // --data makes curl send a POST by itself. Forcing the method with -X instead would keep it on
    // the redirected request too and spoil the comparison.
    if (std::string(c.method) == "POST") curl.insert(curl.end(), {"--data", "payload"});
    if (std::string(c.method) == "HEAD") curl.push_back("-I");
    curl.push_back(url("public.example", path));
    ASSERT_EQ(kelvo::testing::run_quietly(curl), 0) << label;
    EXPECT_EQ(ours, hops_since(before)) << label;
    // Two equal lists could also both be empty or stop at the first hop, so the number of hops is
    // checked separately.
    ASSERT_EQ(ours.size(), 2u) << label;
  }
}

TEST_F(FetchUrlTest, RedirectLimitsAndOddAnswers) {
  // Routes /r0 to /r10 each point to the next number. The line after the loop replaces /r10 with a
  // final answer, leaving exactly ten redirects from /r0.
  for (int i = 0; i < 11; ++i)
    server.route("/r" + std::to_string(i), {redirect_response(302, "/r" + std::to_string(i + 1))});
  server.route("/r10", {http_response(200, "ten")});
  auto ten = fetch({{"url", url("public.example", "/r0")}});
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ((*ten)["body"], "ten");
  // Now /r10 redirects as well, which makes eleven. The limit is hit before /r11, which has no
  // route, could matter.
  server.route("/r10", {redirect_response(302, "/r11")});
  EXPECT_EQ(refusal({{"url", url("public.example", "/r0")}}), "Too many redirects");

  // A redirect target goes through the same address check as the first URL, so a public host
  // cannot lead the request inward.
  server.route("/inward", {redirect_response(301, "http://inward.example/")});
  EXPECT_EQ(refusal({{"url", url("public.example", "/inward")}}),
            "Permission denied: Requests to loopback, link-local, or metadata address "
            "'inward.example' are not allowed");
  server.route("/bare", {http_response(302, "")});
  EXPECT_EQ(refusal({{"url", url("public.example", "/bare")}}),
            "Redirect response has no Location header");
  server.route("/binary", {http_response(302, "", "Location: /caf\xc3\xa9\r\n")});
  EXPECT_EQ(refusal({{"url", url("public.example", "/binary")}}),
            "Redirect Location is not valid UTF-8");
  // The bracket of the IPv6 host is never closed, so the target cannot be parsed.
  server.route("/broken", {http_response(302, "", "Location: http://[::1/\r\n")});
  EXPECT_EQ(refusal({{"url", url("public.example", "/broken")}}), "Redirect Location is invalid");
  // Only the five redirect codes are followed: a 304 or a 300 is the answer.
  for (int status : {300, 304}) {
    // A Location is sent on purpose: it must be the status, not the header, that decides whether
    // to follow.
    server.route("/odd", {http_response(status, "", "Location: /end\r\n")});
    auto odd = fetch({{"url", url("public.example", "/odd")}});
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ((*odd)["status"], status);
    EXPECT_EQ((*odd)["ok"], false);
  }
}

TEST_F(FetchUrlTest, BodiesAreCappedAtTenMebibytes) {
  // 10 * 1024 * 1024 bytes. A body of exactly this size passes and one more byte is refused.
  const std::size_t cap = 10'485'760;
  server.route("/exact",
               {http_response(200, std::string(cap, 'a'), "Content-Type: text/plain\r\n")});
  auto exact = fetch({{"url", url("public.example", "/exact")}});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["body"].get_ref<const std::string&>().size(), cap);
  const std::string over = "Validation error: Response body exceeds the 10485760 byte limit";
  // Only the header claims 10485761 bytes and no body follows, so the refusal has to come from the
  // declared length.
  server.route("/declared", {"HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n", true});
  EXPECT_EQ(refusal({{"url", url("public.example", "/declared")}}), over);
  // A chunked reply announces no total, so here the cap can only be noticed by counting bytes as
  // they arrive.
  server.route("/chunked",
               {kelvo::testing::chunked_response(200, std::string(cap + 1, 'b'), 1 << 16)});
  EXPECT_EQ(refusal({{"url", url("public.example", "/chunked")}}), over);
}

TEST_F(FetchUrlTest, LanPolicyOfTheCallerOpensItsEndpoints) {
  auto permissions =
      app.app().state().try_get<extension_permissions::ExtensionPermissionRegistry>();
  // The permission alone is not enough: its arguments list the host and port pairs the extension
  // may reach. Only nas.example on port 80 is declared.
  permissions->register_permissions("ext", {"network", "network:lan"},
                                    {{"network:lan", kelvo::Json::array({"nas.example:80"})}});
  permissions->register_permissions("plain", {"network"}, {});
  permissions->register_permissions("offline", {}, {});
  resolver->answers["printer.example"] = {"192.168.1.20"};
  server.answer({http_response(200, "lan")});

  auto declared = fetch({{"url", url("nas.example", "/")}, {"callerExtensionId", "ext"}});
  ASSERT_TRUE(declared) << declared.error();
  // The caller holds network:lan, so the refusal names the undeclared endpoint rather than the
  // missing permission seen for other callers.
  EXPECT_EQ(refusal({{"url", url("printer.example", "/")}, {"callerExtensionId", "ext"}}),
            "Permission denied: LAN endpoint 'printer.example:80' is not declared in "
            "permissionArgs.network:lan");
  // The host is given with capitals and a trailing dot, and must still match printer.example in
  // the request below.
  auto approved = app.invoke(
      "main", "lan_hosts_add",
      {{"extensionId", "ext"}, {"host", "Printer.Example."}, {"port", 80}, {"label", "Printer"}});
  ASSERT_TRUE(approved) << approved.error();
  // The same request that was refused above now passes without registering the extension again.
  auto now_allowed = fetch({{"url", url("printer.example", "/")}, {"callerExtensionId", "ext"}});
  ASSERT_TRUE(now_allowed) << now_allowed.error();

  EXPECT_EQ(refusal({{"url", url("nas.example", "/")}, {"callerExtensionId", "plain"}}),
            "Permission denied: Requests to private address 'nas.example' require network:lan");
  // Even a public address needs the network permission when an extension is the caller.
  EXPECT_EQ(refusal({{"url", url("public.example", "/")}, {"callerExtensionId", "offline"}}),
            "Permission denied: Extension \"offline\" requires the \"network\" permission.");
  // The store never gets LAN access: its policy is empty.
  permissions->register_permissions("store", {"network", "network:lan"},
                                    {{"network:lan", kelvo::Json::array({"nas.example:80"})}});
  EXPECT_EQ(refusal({{"url", url("nas.example", "/")}, {"callerExtensionId", "store"}}),
            "Permission denied: LAN endpoint 'nas.example:80' is not declared in "
            "permissionArgs.network:lan");
}

// A pooled client keeps its connection for the next request to its exact
// target; another answer for the name, or an eviction, opens a new one.
TEST_F(FetchUrlTest, RequestsToOneTargetShareTheirClientsConnection) {
  app.app()
      .state()
      .try_get<extension_permissions::ExtensionPermissionRegistry>()
      ->register_permissions("ext", {"network"}, {});
  // Unlike the replies of the other tests, this one leaves the connection open, which reuse
  // depends on.
  server.answer(kelvo::testing::kept_response(200, "kept"));
  const kelvo::Json args = {{"url", url("public.example", "/")}, {"callerExtensionId", "ext"}};
  for (int i = 0; i < 3; ++i) {
    auto reply = fetch(args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["body"], "kept");
  }
  // Three requests, one connection and one connected entry.
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(connected, std::vector<std::string>{"93.184.216.34 80"});

  // The name is looked up again even though an open connection exists. The new address makes a
  // different target, so the old connection is not used for it.
  resolver->answers["public.example"] = {"93.184.216.35"};
  ASSERT_TRUE(fetch(args));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(connected.back(), "93.184.216.35 80");

  // Two clients are evicted: one for the address ending in .34 and one for .35.
  EXPECT_EQ(app.app().state().try_get<ScopedHttpClientPool>()->evict_extension("ext"), 2u);
  ASSERT_TRUE(fetch(args));
  EXPECT_EQ(server.connections(), 3u);
  ASSERT_TRUE(fetch({{"url", url("public.example", "/")}}));  // the host's own client
  // The target is the same as in the request before, but the caller differs, and clients are not
  // shared between callers.
  EXPECT_EQ(server.connections(), 4u);
}

}  // namespace
}  // namespace kelvo::network
