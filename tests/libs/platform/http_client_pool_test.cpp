#include "kelvo/platform/http_connection_pool.h"

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "http_exchange.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::kept_response;
using kelvo::testing::LoopbackServer;
using kelvo::testing::Reply;

boost::asio::awaitable<std::vector<HttpResult>> one_after_another(
    std::vector<HttpRequest> requests) {
  std::vector<HttpResult> results;
  for (auto& request : requests) results.push_back(co_await http_send_async(std::move(request)));
  co_return results;
}

// The requests in turn, all on `loop`, which ends up with nothing left to run.
std::vector<HttpResult> send_on(boost::asio::io_context& loop, std::vector<HttpRequest> requests) {
  std::vector<HttpResult> results;
  boost::asio::co_spawn(loop, one_after_another(std::move(requests)),
                        [&](std::exception_ptr error, std::vector<HttpResult> done) {
                          if (error) std::rethrow_exception(error);
                          results = std::move(done);
                        });
  loop.restart();
  loop.run();
  return results;
}

// A server over plain TCP or TLS, and requests to it that share one pool.
struct PooledServer {
  explicit PooledServer(bool tls) : tls(tls) {
    if (tls) {
      secure.emplace();
    } else {
      plain.emplace();
    }
  }
  bool tls;
  std::optional<TlsLoopback> secure;
  std::optional<LoopbackServer> plain;
  std::shared_ptr<HttpConnectionPool> pool = std::make_shared<HttpConnectionPool>();

  LoopbackServer& server() { return tls ? secure->server : *plain; }
  HttpRequest request(const std::string& path, std::string method = "GET") {
    HttpRequest out;
    if (tls) {
      out = secure->request(path, std::move(method));
    } else {
      out.method = std::move(method);
      out.url = plain->url(path);
      out.timeout = std::chrono::seconds(30);
    }
    out.connection_pool = pool;
    return out;
  }
};

TEST(HttpConnectionPool, RequestsInTurnShareOneConnection) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    PooledServer served(tls);
    served.server().answer(kept_response(200, "kept"));
    boost::asio::io_context loop;
    const auto results = send_on(loop, {served.request("/a"), served.request("/b", "POST"),
                                        served.request("/c"), served.request("/d")});
    ASSERT_EQ(results.size(), 4u);
    for (const auto& result : results) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->body, "kept");
    }
    EXPECT_EQ(served.server().requests().size(), 4u);
    EXPECT_EQ(served.server().connections(), 1u);
    EXPECT_EQ(served.pool->idle_count(), 1u);
  }
}

// A kept TLS connection goes only to a request that trusts what it was
// verified against, on the loop it was opened on.
TEST(HttpConnectionPool, TlsConnectionsStayWithTheirTrustAnchorAndLoop) {
  PooledServer served(true);
  served.server().answer(kept_response(200, "kept"));
  auto other_anchor = served.request("/");
  // Still trusts the server, but is not the anchor the kept one was checked with.
  other_anchor.trust_anchor_pem +=
      kelvo::testing::make_self_signed_identity("DNS:other.test").certificate_pem;

  boost::asio::io_context loop;
  auto results = send_on(loop, {served.request("/"), other_anchor});
  ASSERT_TRUE(results.at(0) && results.at(1)) << message_of(results[1]);
  EXPECT_EQ(served.server().connections(), 2u);
  results = send_on(loop, {served.request("/"), other_anchor});
  ASSERT_TRUE(results.at(0) && results.at(1));
  EXPECT_EQ(served.server().connections(), 2u);

  {
    boost::asio::io_context another_loop;
    results = send_on(another_loop, {served.request("/")});
    ASSERT_TRUE(results.at(0)) << message_of(results[0]);
    EXPECT_EQ(served.server().connections(), 3u);
  }
  // The ended loop closed what it had kept, and the pool dropped it; this
  // loop's own are still there.
  results = send_on(loop, {served.request("/"), other_anchor});
  ASSERT_TRUE(results.at(0) && results.at(1));
  EXPECT_EQ(served.server().connections(), 3u);
  EXPECT_EQ(served.server().requests().size(), 7u);
  EXPECT_EQ(served.pool->idle_count(), 2u);
}

TEST(HttpConnectionPool, ConnectionTheServerClosedWhileIdleIsReplaced) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    PooledServer served(tls);
    served.server().answer(kept_response(200, "kept"));
    boost::asio::io_context loop;
    ASSERT_TRUE(send_on(loop, {served.request("/")}).at(0));
    served.server().close_idle();
    const auto results = send_on(loop, {served.request("/", "POST")});
    ASSERT_TRUE(results.at(0)) << message_of(results[0]);
    EXPECT_EQ(results[0]->body, "kept");
    EXPECT_EQ(served.server().connections(), 2u);
    EXPECT_EQ(served.server().requests().size(), 2u);
  }
}

// The server reads the request on the kept connection, then closes it
// unanswered: a request that may be repeated goes again on a new
// connection, one that may have been acted on fails.
TEST(HttpConnectionPool, RequestSentWholeOnAConnectionClosedUnansweredIsResentOnlyIfRepeatable) {
  struct Case {
    const char* method;
    bool resent;
  };
  for (const Case c : {Case{"POST", false}, Case{"PATCH", false}, Case{"GET", true}}) {
    SCOPED_TRACE(c.method);
    PooledServer served(true);
    served.server().route("/kept", kept_response(200, "kept"));
    served.server().route("/dropped", Reply{});
    boost::asio::io_context loop;
    ASSERT_TRUE(send_on(loop, {served.request("/kept")}).at(0));
    const auto results = send_on(loop, {served.request("/dropped", c.method)});
    EXPECT_FALSE(results.at(0));
    EXPECT_EQ(served.server().requests_to("/dropped"), c.resent ? 2u : 1u);
    EXPECT_EQ(served.server().connections(), c.resent ? 2u : 1u);
  }
}

}  // namespace
}  // namespace kelvo::platform
