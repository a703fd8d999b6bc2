// Bodies as they arrive: the idle limit on a silent answer, the per-chunk
// report, and a body of a few MiB streamed to a file.

#include <fstream>
#include <iterator>
#include <thread>

#include "http_exchange.h"
#include "temp_directory.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::chunked_response;
using kelvo::testing::cut_response;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::Reply;
using kelvo::testing::Send;
using kelvo::testing::ServedRequest;

constexpr std::chrono::milliseconds kIdle{200};

// Every 50 ms a little more, for well over the idle limit in all.
Reply trickle(const ServedRequest&, const Send& send) {
  constexpr int kPieces = 12;
  send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces) + "\r\n\r\n");
  for (int piece = 0; piece < kPieces; ++piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!send("x")) break;
  }
  return {"", false};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HttpClientStreaming, AnIdleLimitEndsASilentAnswerButNotASlowOne) {
  struct Case {
    const char* name;
    std::string method;
    Reply reply;
    bool answers;
  };
  const Case cases[] = {
      {"silent after the request", "GET", {"", true}, false},
      {"head, then silence", "GET", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true}, false},
      {"body stops midway", "GET", {cut_response(200, "0123456789", 4), true}, false},
      {"HEAD, part of the head", "HEAD", {"HTTP/1.1 200 OK\r\nContent-", true}, false},
      {"slow but moving", "GET", {"", false}, true},
  };
  for (const bool tls : {false, true}) {
    TlsLoopback secure;
    LoopbackServer plain;
    LoopbackServer& server = tls ? secure.server : plain;
    ASSERT_TRUE(server.listening());
    for (const auto& c : cases) {
      if (c.answers) {
        server.respond(trickle);
      } else {
        server.answer(c.reply);
      }
      for (const auto& sender : kSenders) {
        HttpRequest request = tls ? secure.request("/", c.method) : HttpRequest{};
        request.method = c.method;
        request.url = server.url("/");
        request.timeout = std::chrono::milliseconds(0);  // only the idle limit ends the wait
        request.idle_timeout = kIdle;
        const auto response = sender.send(request);
        const std::string where = std::string(c.name) + ", " + sender.name + (tls ? ", TLS" : "");
        ASSERT_EQ(response.has_value(), c.answers) << where << ": " << message_of(response);
        if (c.answers) {
          EXPECT_EQ(response->body, std::string(12, 'x')) << where;
        } else {
          EXPECT_EQ(response.error().kind, HttpErrorKind::Transport) << where;
          EXPECT_EQ(response.error().message, "no data arrived for 200 ms") << where;
        }
      }
    }
  }
}

TEST(HttpClientStreaming, NoTotalTimeOutAndNoIdleLimitStillAnswer) {
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  server.answer({http_response(200, "unbounded")});
  HttpRequest request;
  request.url = server.url("/");
  request.timeout = std::chrono::milliseconds(0);
  for (const auto& sender : kSenders) {
    const auto response = sender.send(request);
    ASSERT_TRUE(response) << sender.name << ": " << message_of(response);
    EXPECT_EQ(response->body, "unbounded");
  }
}

TEST(HttpClientStreaming, ReportsEachStoredChunkWithTheDeclaredLength) {
  std::string body(300'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    const char* name;
    std::string answer;
    std::uint64_t declared;
  };
  const Case cases[] = {
      {"Content-Length", http_response(200, body), body.size()},
      {"chunked", chunked_response(200, body, 40'000), 0},
      {"to the end of the stream", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, 0},
  };
  kelvo::testing::TempDir dir;
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  for (const auto& c : cases) {
    server.answer({c.answer});
    for (const bool to_file : {false, true}) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
      HttpRequest request;
      request.url = server.url("/");
      request.timeout = std::chrono::seconds(30);
      request.on_body_chunk = [&](std::uint64_t received, std::uint64_t declared) {
        reports.emplace_back(received, declared);
      };
      if (to_file) request.body_file = dir / "body";
      const auto response = send_async(request);
      const std::string where = std::string(c.name) + (to_file ? ", to a file" : ", in memory");
      ASSERT_TRUE(response) << where << ": " << message_of(response);
      EXPECT_EQ(to_file ? read_file(dir / "body") : response->body, body) << where;
      ASSERT_FALSE(reports.empty()) << where;
      EXPECT_EQ(reports.back().first, body.size()) << where;
      for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, c.declared) << where;
        if (i > 0) {
          EXPECT_GT(reports[i].first, reports[i - 1].first) << where;
        }
      }
    }
  }
}

TEST(HttpClientStreaming, AFewMebibytesStreamToTheFileIntact) {
  constexpr std::size_t kSize = 5u << 20;
  constexpr std::size_t kPiece = 100'000;
  std::string body(kSize, '\0');
  std::uint32_t state = 12345;
  for (char& byte : body) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  TlsLoopback tls;
  ASSERT_TRUE(tls.server.listening());
  tls.server.respond([&](const ServedRequest&, const Send& send) {
    send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    for (std::size_t at = 0; at < kSize; at += kPiece)
      if (!send(std::string_view(body).substr(at, kPiece))) break;
    return Reply{"", false};
  });
  kelvo::testing::TempDir dir;
  auto request = tls.request("/archive");
  request.body_limit = kSize;
  request.body_file = dir / "archive";
  request.idle_timeout = std::chrono::seconds(20);
  std::size_t reports = 0;
  request.on_body_chunk = [&](std::uint64_t, std::uint64_t declared) {
    ++reports;
    EXPECT_EQ(declared, kSize);
  };
  const auto response = send_async(request);
  ASSERT_TRUE(response) << message_of(response);
  EXPECT_EQ(response->status, 200u);
  EXPECT_TRUE(response->body.empty());
  EXPECT_GT(reports, 1u);
  EXPECT_TRUE(read_file(dir / "archive") == body) << "the file differs from what was sent";
}

TEST(HttpClientStreaming, AnErrorPageNeverReachesTheBodyFile) {
  kelvo::testing::TempDir dir;
  LoopbackServer server;
  ASSERT_TRUE(server.listening());
  for (const unsigned status : {404u, 500u, 302u}) {
    server.answer({http_response(status, std::string(300'000, 'e'))});
    HttpRequest request;
    request.url = server.url("/");
    request.timeout = std::chrono::seconds(30);
    request.body_file = dir / "body";
    std::size_t reports = 0;
    request.on_body_chunk = [&](std::uint64_t, std::uint64_t) { ++reports; };
    const auto response = send_async(request);
    ASSERT_TRUE(response) << status << ": " << message_of(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(read_file(dir / "body"), "") << status;
    EXPECT_EQ(reports, 0u) << status;
  }
}

}  // namespace
}  // namespace kelvo::platform
