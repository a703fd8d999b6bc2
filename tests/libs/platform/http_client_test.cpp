#include "kelvo/platform/http_client.h"

#include <cstdlib>
#include <fstream>

#include "kelvo/base/log.h"
#include "loopback_server.h"
#include "temp_directory.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;

// The last request as sent, or nothing before the first.
std::string last_request(const LoopbackServer& server) {
  const auto requests = server.requests();
  return requests.empty() ? std::string() : requests.back().raw;
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(10);
  return request;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HttpClient, SendsMethodTargetHeadersAndBodyAndReturnsStatusHeadersAndBytes) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  const std::string bytes("a\0b\xff", 4);
  server.answer({http_response(201, bytes, "X-Twice: one\r\nX-Twice: two\r\n")});
  HttpRequest request = get(server.url() + "/path?q=1#fragment");
  request.method = "POST";
  request.headers = {{"X-Probe", "1"}};
  request.body = "ping";
  request.user_agent = "Kelvo-Test/1";

  const auto response = http_send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->body, bytes);
  HttpHeaders twice;
  for (const auto& header : response->headers)
    if (header.first == "X-Twice") twice.push_back(header);
  EXPECT_EQ(twice, (HttpHeaders{{"X-Twice", "one"}, {"X-Twice", "two"}}));

  const std::string sent = last_request(server);
  EXPECT_TRUE(sent.starts_with("POST /path?q=1 HTTP/1.1\r\n")) << sent;
  for (const std::string& line :
       {"Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n",
        std::string("User-Agent: Kelvo-Test/1\r\n"), std::string("X-Probe: 1\r\n"),
        std::string("Content-Length: 4\r\n")})
    EXPECT_TRUE(contains(sent, line)) << line << " in " << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\nping")) << sent;
}

TEST(HttpClient, PlainGetSendsOnlyWhatItIsGiven) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(http_send(get(server.url())));
  const std::string bare = last_request(server);
  EXPECT_TRUE(bare.starts_with("GET / HTTP/1.1\r\n")) << bare;
  EXPECT_FALSE(contains(bare, "Content-Length")) << bare;
  EXPECT_FALSE(contains(bare, "User-Agent")) << bare;

  HttpRequest own_agent = get(server.url() + "?only=query");
  own_agent.user_agent = "default";
  own_agent.headers = {{"User-Agent", "own"}};
  ASSERT_TRUE(http_send(own_agent));
  const std::string sent = last_request(server);
  EXPECT_TRUE(sent.starts_with("GET /?only=query HTTP/1.1\r\n")) << sent;
  EXPECT_TRUE(contains(sent, "User-Agent: own\r\n")) << sent;
  EXPECT_FALSE(contains(sent, "default")) << sent;
}

TEST(HttpClient, RefusesWhatCannotGoOnTheWireSafelyWithoutConnecting) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  const std::string base = server.url();
  struct Case {
    std::string url;
    std::string method;
    HttpHeaders headers;
    HttpErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x",
       "GET",
       {},
       HttpErrorKind::UnsupportedUrl,
       "unsupported URL: ftp://127.0.0.1/x"},
      {"http://user:secret@127.0.0.1/", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {"http:///path", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {"http://127.0.0.1:/", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {"http://[::1/", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {"http://::1/", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {base + "/a b", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {base + "/a\r\nX-Injected: 1", "GET", {}, HttpErrorKind::UnsupportedUrl, ""},
      {base + "/", "FETCH", {}, HttpErrorKind::UnsupportedMethod, "unsupported method: FETCH"},
      {base + "/",
       "GET",
       {{"X-A", "1\r\nX-Injected: 1"}},
       HttpErrorKind::InvalidHeader,
       "invalid header: X-A"},
      {base + "/", "GET", {{"X-A\nX-B", "1"}}, HttpErrorKind::InvalidHeader, ""},
      {base + "/", "GET", {{"", "1"}}, HttpErrorKind::InvalidHeader, ""},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(c.url);
    request.method = c.method;
    request.headers = c.headers;
    const auto response = http_send(request);
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().kind, c.kind) << c.url;
    if (!c.message.empty()) {
      EXPECT_EQ(response.error().message, c.message);
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, BodyLimitTimeOutAndRefusedConnectionsFail) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  HttpRequest request = get(server.url());
  request.body_limit = 16;
  const std::string fits(16, 'x'), over(17, 'x');
  const auto to_eof = [](const std::string& body) {
    return "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + body;
  };
  const auto chunked = [](const std::string& body) {
    return "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n" +
           (std::stringstream() << std::hex << body.size()).str() + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  const std::pair<std::string, bool> answers[] = {
      {http_response(200, fits), true},
      {http_response(200, over), false},
      {to_eof(fits), true},
      {to_eof(over), false},
      {chunked(fits), true},
      {chunked(over), false},
  };
  for (const auto& [answer, allowed] : answers) {
    server.answer({answer});
    const auto response = http_send(request);
    ASSERT_EQ(response.has_value(), allowed) << answer;
    if (allowed) {
      EXPECT_EQ(response->body, fits);
    } else {
      EXPECT_EQ(response.error().kind, HttpErrorKind::Transport);
      EXPECT_TRUE(contains(response.error().message, "body limit")) << response.error().message;
    }
  }

  server.answer({.stall = true});
  request.timeout = std::chrono::milliseconds(200);
  const auto silent = http_send(request);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, HttpErrorKind::Transport);
  EXPECT_FALSE(silent.error().message.empty());

  const auto closed = http_send(get("http://127.0.0.1:1/"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, HttpErrorKind::Transport);
}

TEST(HttpClient, AFailedRequestIsLoggedWithoutItsSensitiveValues) {
  const std::string url = "http://127.0.0.1:1/x?token=tok-4";
  std::vector<LogRecord> records;
  auto previous = set_log_sink([&](const LogRecord& record) { records.push_back(record); });
  HttpRequest request = get(url);
  request.headers = {{"authorization", "Bearer tok-1"},
                     {"Cookie", "s=tok-2"},
                     {"X-Api-Key", "tok-3"},
                     {"X-Plain", "shown"}};
  request.sensitive_headers = {"x-api-key"};
  ASSERT_FALSE(http_send(request));
  set_log_sink(std::move(previous));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Debug);
  const std::string& line = records[0].message;
  EXPECT_TRUE(contains(line,
                       "GET http://127.0.0.1:1; authorization: [sensitive]; Cookie: [sensitive]; "
                       "X-Api-Key: [sensitive]; X-Plain: shown failed: "))
      << line;
  EXPECT_FALSE(contains(line, "tok-")) << line;
}

TEST(HttpClient, BracketedIpv6AddressesCarryTheirPort) {
  LoopbackServer server({.ipv6 = true});
  if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string port = std::to_string(server.port());
  ASSERT_TRUE(http_send(get("http://[::1]:" + port + "/six")));
  EXPECT_TRUE(last_request(server).starts_with("GET /six HTTP/1.1\r\n"));
  EXPECT_TRUE(contains(last_request(server), "Host: [::1]:" + port + "\r\n"))
      << last_request(server);
}

// Trust comes only from the system store; OpenSSL lets SSL_CERT_FILE stand in
// for it, so a test can trust its own certificate without touching the host.
class TrustedCertificateFile {
 public:
  explicit TrustedCertificateFile(const std::string& pem) {
    std::ofstream(dir_ / "trusted.pem") << pem;
    ::setenv("SSL_CERT_FILE", (dir_ / "trusted.pem").c_str(), 1);
  }
  ~TrustedCertificateFile() { ::unsetenv("SSL_CERT_FILE"); }

 private:
  kelvo::testing::TempDir dir_;
};

TEST(HttpClient, HttpsChecksTheCertificateChainAndTheHostName) {
  struct Case {
    const char* name;
    const char* subject_alt_name;
    bool trusted;
    bool answers;
  };
  const Case cases[] = {
      {"trusted, for this address", "IP:127.0.0.1", true, true},
      {"unknown issuer", "IP:127.0.0.1", false, false},
      {"trusted, for another name", "DNS:elsewhere.test", true, false},
  };
  for (const auto& c : cases) {
    const auto identity = kelvo::testing::make_self_signed_identity(c.subject_alt_name);
    LoopbackServer server({.tls = identity});
    ASSERT_TRUE(server.listening());
    server.answer({http_response(200, "secure")});
    std::optional<TrustedCertificateFile> trust;
    if (c.trusted) trust.emplace(identity.certificate_pem);

    const auto response = http_send(get(server.url() + "/tls"));
    ASSERT_EQ(response.has_value(), c.answers)
        << c.name << ": " << (response ? "" : response.error().message);
    if (c.answers) {
      EXPECT_EQ(response->body, "secure");
      EXPECT_TRUE(last_request(server).starts_with("GET /tls HTTP/1.1\r\n"));
    } else {
      EXPECT_EQ(response.error().kind, HttpErrorKind::Transport) << c.name;
      EXPECT_TRUE(server.requests().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
