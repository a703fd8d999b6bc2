// A success's body handed to the caller piece by piece as it arrives, the
// caller stopping it, an error page kept in the response instead, the head's
// own limit, and header names that repeat.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_exchange.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::cut_response;
using kelvo::testing::Framing;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::pieces_of;
using kelvo::testing::replay;

struct Received {
  HttpResult result;
  std::vector<std::string> pieces;
};

Received fetch(const LoopbackServer& server, std::size_t stop_after = SIZE_MAX,
               std::size_t body_limit = 8u << 20) {
  Received out;
  HttpRequest request;
  request.url = server.url("/stream");
  request.body_limit = body_limit;
  request.on_body_data = [&](std::string_view piece) {
    out.pieces.emplace_back(piece);
    return out.pieces.size() < stop_after;
  };
  out.result = send_async(std::move(request));
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

TEST(HttpClientBodyPieces, ASuccessArrivesPieceByPieceInEveryFraming) {
  const std::string body = "data: one\n\ndata: two\n\ndata: three\n\n";
  for (const Framing framing : {Framing::Sized, Framing::Chunked, Framing::CloseDelimited}) {
    SCOPED_TRACE(static_cast<int>(framing));
    LoopbackServer server;
    server.answer(replay(200, "X-Head: 1\r\n", pieces_of(body, 6, 10ms), framing, false,
                         "X-Trailer: late\r\n"));
    const Received received = fetch(server);
    ASSERT_TRUE(received.result) << received.result.error().message;
    EXPECT_EQ(received.result->status, 200u);
    EXPECT_EQ(joined(received.pieces), body);
    EXPECT_GT(received.pieces.size(), 1u) << "handed over as it came, not at the end";
    EXPECT_EQ(received.result->body, "");
    for (const auto& [name, value] : received.result->headers) EXPECT_NE(name, "X-Trailer");
  }
}

TEST(HttpClientBodyPieces, TheCallerStopsTheReading) {
  LoopbackServer server;
  auto reply = replay(200, "", pieces_of("0123456789", 2, 10ms));
  reply.pieces.pop_back();
  reply.stall = true;  // never ends on its own
  server.answer(reply);
  const Received received = fetch(server, 2);
  ASSERT_TRUE(received.result) << received.result.error().message;
  EXPECT_EQ(received.pieces.size(), 2u);
}

TEST(HttpClientBodyPieces, AnErrorPageStaysInTheResponseUpToTheLimit) {
  const struct {
    const char* what;
    std::string reply;
    std::string body;
    bool complete;
  } cases[] = {
      {"whole", http_response(404, "missing"), "missing", true},
      {"longer than the limit", http_response(500, std::string(50, 'e')), std::string(20, 'e'),
       true},
      {"cut short", cut_response(503, "0123456789", 3), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server;
    server.answer({c.reply});
    const Received received = fetch(server, SIZE_MAX, 20);
    ASSERT_TRUE(received.result) << received.result.error().message;
    EXPECT_TRUE(received.pieces.empty());
    EXPECT_EQ(received.result->body, c.body);
    EXPECT_EQ(received.result->body_complete, c.complete);
  }
}

TEST(HttpClientBodyPieces, TheHeadHasALimitOfItsOwn) {
  LoopbackServer silent;
  silent.answer({.stall = true});
  HttpRequest late;
  late.url = silent.url("/");
  late.head_timeout = 100ms;
  const auto failed = send_async(late);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no answer head arrived within 100 ms");

  LoopbackServer slow_body;
  slow_body.answer(replay(200, "", pieces_of("abcdef", 1, 40ms)));
  HttpRequest streamed;
  streamed.url = slow_body.url("/");
  streamed.head_timeout = 100ms;
  const auto answered = send_async(streamed);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->body, "abcdef");
}

// A streamed body is watched by one timer for its whole length rather than
// one per read: it must end a wait exactly as the per-read timer of an
// answer read into memory does, after the same silence, and by the same limit.
TEST(HttpClientBodyPieces, AStreamedBodyFailsByTheSameLimitsAsOneReadWhole) {
  const auto silent_after = [](std::string_view sent) {
    auto reply = replay(200, "", pieces_of(sent, 2, 10ms));
    reply.pieces.pop_back();  // no last chunk: the answer never ends
    reply.stall = true;
    return reply;
  };
  struct Case {
    const char* what;
    kelvo::testing::Reply reply;
    std::chrono::milliseconds total;
    std::string failure;    // empty when the body arrives whole
    const char* delivered;  // what the streamed body's caller was handed; null: not checked
  };
  const Case cases[] = {
      {"silent after the head", silent_after(""), 0ms, "no data arrived for 200 ms", ""},
      {"silent midway", silent_after("abcd"), 0ms, "no data arrived for 200 ms", "abcd"},
      {"slow but moving", replay(200, "", pieces_of("abcdefghij", 1, 60ms)), 0ms, "", "abcdefghij"},
      {"moving past the total time", replay(200, "", pieces_of("abcdefghij", 1, 60ms)), 300ms,
       "The socket was closed due to a timeout", nullptr},
  };
  for (const bool tls : {false, true}) {
    for (const auto& c : cases) {
      for (const bool streamed : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (tls ? ", TLS" : "") +
                     (streamed ? ", streamed" : ", read whole"));
        TlsLoopback secure;
        LoopbackServer plain;
        LoopbackServer& server = tls ? secure.server : plain;
        server.answer(c.reply);
        HttpRequest request = tls ? secure.request("/") : HttpRequest{};
        request.url = server.url("/");
        request.timeout = c.total;
        request.idle_timeout = 200ms;
        std::string received;
        if (streamed) {
          request.on_body_data = [&](std::string_view piece) {
            received += piece;
            return true;
          };
        }
        const auto started = std::chrono::steady_clock::now();
        const auto response = send_async(std::move(request));
        const auto waited = std::chrono::steady_clock::now() - started;
        if (streamed && c.delivered) {
          EXPECT_EQ(received, c.delivered);
        }
        if (c.failure.empty()) {
          ASSERT_TRUE(response) << response.error().message;
          if (!streamed) {
            EXPECT_EQ(response->body, c.delivered);
          }
          continue;
        }
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message, c.failure);
        EXPECT_GE(waited, c.total.count() > 0 ? c.total : 200ms) << "ended before its limit";
        EXPECT_EQ(server.wait_for_client_closes(1).size(), 1u) << "the connection is closed";
      }
    }
  }
}

TEST(HttpClientBodyPieces, AHeaderNameMayRepeatAndItsFirstReplacesTheClients) {
  for (const auto& sender : kSenders) {
    SCOPED_TRACE(sender.name);
    LoopbackServer server;
    server.answer({http_response(200, "")});
    HttpRequest request;
    request.url = server.url("/");
    request.user_agent = "built-in";
    request.headers = {{"X-Tag", "a"}, {"user-agent", "mine"}, {"x-tag", "b"}};
    ASSERT_TRUE(sender.send(request));
    const auto seen = server.wait_for(1).at(0).headers;
    std::vector<std::string> tags, agents;
    for (const auto& [name, value] : seen) {
      if (name == "x-tag") tags.push_back(value);
      if (name == "user-agent") agents.push_back(value);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(agents, std::vector<std::string>{"mine"});
  }
}

}  // namespace
}  // namespace kelvo::platform
