// HEAD answers arrive as the server wrote them, interim 1xx answers are
// skipped, and a 3xx nobody follows is an answer like any other.

#include "http_exchange.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::http_response;
using kelvo::testing::redirect_response;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

TEST(HttpClientHead, KeepsEveryHeaderAsReceivedAndWaitsForNoBody) {
  struct Case {
    const char* name;
    std::string head;
    unsigned status;
    HttpHeaders headers;
  };
  const Case cases[] = {
      {"digits then letters",
       "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
       200,
       {{"Content-Length", "12abc"}}},
      {"a sign",
       "HTTP/1.1 200 OK\r\ncontent-length:+123\r\n\r\n",
       200,
       {{"content-length", "+123"}}},
      {"past 64 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
       200,
       {{"Content-Length", "18446744073709551616"}}},
      {"no length", "HTTP/1.1 200 OK\r\nX-Kind: archive\r\n\r\n", 200, {{"X-Kind", "archive"}}},
      {"two lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"v1\"\r\nContent-Length: 7\r\n\r\n",
       200,
       {{"Content-Length", "5"}, {"ETag", "\"v1\""}, {"Content-Length", "7"}}},
      {"not found",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n",
       404,
       {{"Content-Length", "9"}}},
      {"after an interim answer",
       std::string(kContinue) + "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n",
       200,
       {{"Content-Length", "3"}}},
  };
  TlsLoopback tls;
  ASSERT_TRUE(tls.server.listening());
  for (const auto& c : cases) {
    // The connection stays open and silent: a client waiting for the
    // declared body would run into the time-out instead of answering.
    tls.server.answer({c.head, true});
    const auto response = send_async(tls.request("/size", "HEAD"));
    ASSERT_TRUE(response) << c.name << ": " << message_of(response);
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->headers, c.headers) << c.name;
    EXPECT_TRUE(response->body.empty()) << c.name;
    EXPECT_EQ(tls.server.requests().back().method, "HEAD") << c.name;
  }
}

TEST(HttpClientHead, RefusesWhatIsNoAnswerHead) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\n",  // no colon
      "HTTP/1.1 200 OK\r\nBad Name: 5\r\n\r\n",       // a space in the name
      "HTTP/1.1 200 OK\r\nA: 1\r\n folded\r\n\r\n",   // a folded line
      "HTTP/1.1 2000 OK\r\n\r\n",                     // four digits
      "SPDY/3 200 OK\r\n\r\n",                        // not HTTP/1
      "HTTP/1.1 200 OK\r\nA: 1\r\n",                  // ends before the blank line
      "HTTP/1.1 200 OK\r\nA: " + std::string(70'000, 'x') + "\r\n\r\n",  // too long
  };
  kelvo::testing::LoopbackServer server;
  ASSERT_TRUE(server.listening());
  for (const auto& head : cases) {
    server.answer({head});
    HttpRequest request;
    request.method = "HEAD";
    request.url = server.url("/size");
    const auto response = send_async(request);
    ASSERT_FALSE(response) << head.substr(0, 40);
    EXPECT_EQ(response.error().kind, HttpErrorKind::Transport) << head.substr(0, 40);
  }
}

TEST(HttpClientHead, FollowsRedirectsAsAGetDoesAndStaysAHead) {
  TlsLoopback tls;
  ASSERT_TRUE(tls.server.listening());
  tls.server.route("/there", {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", true});
  for (const int status : {301, 302, 303, 307, 308}) {
    tls.server.route("/here", {redirect_response(status, "/there")});
    auto request = tls.request("/here", "HEAD");
    request.max_redirects = 1;
    const auto response = send_async(request);
    ASSERT_TRUE(response) << status << ": " << message_of(response);
    EXPECT_EQ(response->status, 200u) << status;
    EXPECT_EQ(response->final_url, tls.server.url("/there")) << status;
    EXPECT_EQ(tls.server.requests().back().method, "HEAD") << status;
  }

  // The same rules as for a GET: a plain-http hop is refused, and so is one hop too many.
  tls.server.route("/here", {redirect_response(302, "http://127.0.0.1:1/there")});
  auto insecure = tls.request("/here", "HEAD");
  insecure.max_redirects = 1;
  const auto refused = send_async(insecure);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::InsecureRedirect);
  tls.server.route("/here", {redirect_response(302, "/here")});
  const auto looping = send_async(insecure);
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().kind, HttpErrorKind::TooManyRedirects);
}

TEST(HttpClient, SkipsInterimAnswersAndReturnsUnfollowedRedirectsAsTheyAre) {
  struct Case {
    const char* name;
    std::string method;
    std::string answer;
    std::optional<unsigned> status;  // nothing: the request fails
    std::string body;
  };
  const Case cases[] = {
      {"GET after 100", "GET", std::string(kContinue) + http_response(200, "done"), 200, "done"},
      {"GET after two", "GET",
       std::string(kContinue) + "HTTP/1.1 102 Processing\r\n\r\n" + http_response(201, "made"), 201,
       "made"},
      {"POST after 100", "POST", std::string(kContinue) + http_response(200, "taken"), 200,
       "taken"},
      {"GET, only 100", "GET", std::string(kContinue), std::nullopt, ""},
      {"HEAD, only 100", "HEAD", std::string(kContinue), std::nullopt, ""},
      {"GET, redirect not followed", "GET", redirect_response(302, "/elsewhere"), 302, ""},
      {"HEAD, redirect not followed", "HEAD", redirect_response(302, "/elsewhere"), 302, ""},
  };
  TlsLoopback tls;
  ASSERT_TRUE(tls.server.listening());
  for (const auto& c : cases) {
    tls.server.answer({c.answer});
    for (const auto& sender : kSenders) {
      const auto response = sender.send(tls.request("/", c.method));
      ASSERT_EQ(response.has_value(), c.status.has_value())
          << c.name << ", " << sender.name << ": " << message_of(response);
      if (!c.status) {
        EXPECT_EQ(response.error().kind, HttpErrorKind::Transport) << c.name;
        continue;
      }
      EXPECT_EQ(response->status, *c.status) << c.name << ", " << sender.name;
      EXPECT_EQ(response->body, c.body) << c.name << ", " << sender.name;
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
