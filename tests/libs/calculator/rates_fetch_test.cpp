/*
 * Exercises rate downloads over real HTTP against a loopback server, first through fetch_rates
 * alone and then through CalculatorState. The fiat table is mandatory and the crypto prices are an
 * extra, so only a fiat failure makes the whole fetch fail. The refresh tests add a temporary data
 * directory and count requests per path, which shows when the state goes to the network and when
 * memory or disk is enough. Since a refresh runs in the background, they wait for it before they
 * look at counts or tables.
 */
#include "kelvo/calculator/rates_fetch.h"

#include <thread>

#include "kelvo/calculator/calculator_state.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "test_context.h"

namespace kelvo::calculator {
namespace {

using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;

constexpr const char* kFiatPath = "/v4/latest/USD";
constexpr const char* kCryptoPath = "/api/v3/simple/price";
// Mixes good entries with a lower-case code, a text value and a negative number, so one body shows
// how each is treated.
constexpr const char* kFiatBody =
    R"({"base":"USD","rates":{"USD":1,"EUR":0.5,"gbp":0.8,"BAD":"x","NEG":-2}})";

class RatesFetchTest : public ::testing::Test {
 protected:
  // Both services share one server and are told apart by path. The address is read at call time
  // from the running server.
  RatesServices services() const {
    return RatesServices{server_.url(), server_.url(), std::chrono::milliseconds(5000)};
  }
  LoopbackServer server_;
};

TEST_F(RatesFetchTest, MergesFiatAndCrypto) {
  server_.route(kFiatPath, {http_response(200, kFiatBody)});
  server_.route(
      kCryptoPath,
      {http_response(200, R"({"bitcoin":{"usd":50000},"ethereum":{"usd":0},"dogecoin":{"usd":-1},
                                    "solana":{"usd":100},"cardano":{}})")});
  const auto map = fetch_rates(services());
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(map->at("EUR"), 0.5);
  EXPECT_EQ(map->at("GBP"), 0.8);   // codes upper-cased
  EXPECT_EQ(map->at("NEG"), -2.0);  // stored as sent; never used as a rate
  // An entry whose value is not a number is dropped on its own, without failing the rest of the
  // table.
  EXPECT_EQ(map->count("BAD"), 0u);
  EXPECT_DOUBLE_EQ(map->at("BTC"), 0.00002);
  EXPECT_DOUBLE_EQ(map->at("SOL"), 0.01);
  for (const char* absent : {"ETH", "DOGE", "ADA"}) EXPECT_EQ(map->count(absent), 0u) << absent;
  // Taking the last request works because the crypto prices are asked for after the fiat table.
  const std::string request = server_.requests().back().raw;
  EXPECT_NE(
      request.find(
          "GET "
          "/api/v3/simple/price?ids=bitcoin,ethereum,binancecoin,solana,ripple,cardano,dogecoin,"
          "litecoin,polkadot,tron,chainlink,bitcoin-cash,stellar,tether,usd-coin&vs_currencies=usd "
          "HTTP/1.1"),
      std::string::npos)
      << request;
  EXPECT_NE(request.find("User-Agent: Kelvo/0.1.0 (+https://kelvo.org)\r\n"), std::string::npos)
      << request;
}

TEST_F(RatesFetchTest, FiatFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // A missing or non-object "rates" member is malformed, while an object without a single numeric
  // entry counts as empty. The 503 case carries a usable body to show that the status is checked
  // first.
  const Case cases[] = {
      {200, R"({"base":"USD"})", "malformed rates response"},
      {200, R"({"rates":[1,2]})", "malformed rates response"},
      {200, R"([1])", "malformed rates response"},
      {200, R"({"rates":{}})", "empty rates response"},
      {200, R"({"rates":{"EUR":"0.5","GBP":null}})", "empty rates response"},
      {503, R"({"rates":{"EUR":0.5}})", "HTTP status 503"},
      {404, "not found", "HTTP status 404"},
  };
  // Crypto answers properly throughout, so the failures below can only come from the fiat side.
  server_.route(kCryptoPath, {http_response(200, R"({"bitcoin":{"usd":1}})")});
  for (const auto& c : cases) {
    server_.route(kFiatPath, {http_response(c.status, c.body)});
    const auto map = fetch_rates(services());
    ASSERT_FALSE(map) << c.body;
    EXPECT_EQ(map.error(), c.message) << c.body;
  }
  server_.route(kFiatPath, {http_response(200, "<html>")});
  // For a body that is not JSON only the failure is checked, as the error text is left open.
  EXPECT_FALSE(fetch_rates(services()));
}

TEST_F(RatesFetchTest, CryptoFailuresLeaveTheFiatTable) {
  server_.route(kFiatPath, {http_response(200, kFiatBody)});
  // A bad status, unparsable text and JSON of the wrong shape are the three ways the optional part
  // can fail.
  const std::pair<int, std::string> failures[] = {
      {503, R"({"error":"busy"})"}, {200, "not json"}, {200, "[]"}};
  for (const auto& [status, body] : failures) {
    server_.route(kCryptoPath, {http_response(status, body)});
    const auto map = fetch_rates(services());
    ASSERT_TRUE(map) << body;
    EXPECT_EQ(map->count("BTC"), 0u);
    EXPECT_EQ(map->at("EUR"), 0.5);
  }
}

TEST_F(RatesFetchTest, UnreachableOrSilentServicesFail) {
  // Nothing is expected to listen on port 1, so the connection is refused.
  RatesServices closed{"http://127.0.0.1:1", "http://127.0.0.1:1", std::chrono::milliseconds(2000)};
  EXPECT_FALSE(fetch_rates(closed));
  // The server takes the request but does not reply, so only the client's timeout can end the
  // call. It is shortened to 300 ms to keep the test quick.
  server_.route(kFiatPath, {.stall = true});
  RatesServices silent = services();
  silent.timeout = std::chrono::milliseconds(300);
  EXPECT_FALSE(fetch_rates(silent));
  EXPECT_FALSE(fetch_rates(
      RatesServices{"ftp://127.0.0.1", "ftp://127.0.0.1", std::chrono::milliseconds(100)}));
}

class RatesRefreshTest : public RatesFetchTest {
 protected:
  void SetUp() override {
    server_.route(kFiatPath, {http_response(200, kFiatBody)});
    server_.route(kCryptoPath, {http_response(200, R"({"bitcoin":{"usd":50000}})")});
  }
  // No fetcher is set in the options, so the state downloads through the configured services.
  // Tests that need a rates file must save it before the first use of the state.
  std::unique_ptr<CalculatorState> make() {
    CalculatorOptions options;
    options.data_dir = dir_.path();
    options.services = services();
    return std::make_unique<CalculatorState>(std::move(options));
  }
  testing::TempDir dir_;
};

TEST_F(RatesRefreshTest, ManyConcurrentStaleEvaluationsFetchOnce) {
  auto state = make();
  std::vector<std::thread> threads;
  // The 12 threads make 120 evaluations with no rates present, all of them a reason to refresh,
  // yet one request per path must result.
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) (void)state->evaluate("100 EUR to USD");
    });
  }
  for (auto& t : threads) t.join();
  // Evaluations return without waiting for the download, so the counts are meaningful only once it
  // has ended.
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(server_.requests_to(kFiatPath), 1u);
  EXPECT_EQ(server_.requests_to(kCryptoPath), 1u);
  EXPECT_EQ(state->evaluate("100 EUR"),
            (CalcResult{"200 USD", "100 EUR to USD · rates just now old", CalcKind::Currency}));
  // 1 BTC is 50000 USD, and 50000 * 0.5 gives 25,000 EUR, so the conversion goes through the
  // dollar.
  EXPECT_EQ(state->evaluate("1 BTC to EUR"),
            (CalcResult{"25,000 EUR", "1 BTC to EUR · rates just now old", CalcKind::Currency}));
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(server_.requests_to(kFiatPath), 1u);
}

TEST_F(RatesRefreshTest, AFreshFileMeansNoRequestAtAll) {
  // The value 0.25 differs from the server's 0.5, so the answer below proves that the rate came
  // from disk.
  RatesCache({{"USD", 1.0}, {"EUR", 0.25}}, std::chrono::system_clock::now())
      .save(dir_.rates_file())
      .value();
  auto state = make();
  EXPECT_EQ(state->evaluate("1 USD to EUR"),
            (CalcResult{"0.25 EUR", "1 USD to EUR · rates just now old", CalcKind::Currency}));
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RatesRefreshTest, AFailedFetchKeepsMemoryAndDisk) {
  const auto file = dir_.rates_file();
  // Thirty hours is beyond even the longest time-to-live that can be configured, which is 24
  // hours.
  RatesCache({{"USD", 1.0}, {"EUR", 0.25}},
             std::chrono::system_clock::now() - std::chrono::hours(30))
      .save(file)
      .value();
  server_.route(kFiatPath, {http_response(503, "{}")});
  auto state = make();
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(server_.requests_to(kFiatPath), 1u);
  // The outdated table is still loaded and kept, since old rates with a stated age are better than
  // none.
  EXPECT_EQ(state->rates_snapshot().first->map().at("EUR"), 0.25);
  EXPECT_EQ(RatesCache::load(file)->rates.at("EUR"), 0.25);
  // Still stale: the next call tries again at once.
  server_.route(kFiatPath, {http_response(200, kFiatBody)});
  state->ensure_rates_fresh();
  state->wait_for_refresh_for_testing();
  EXPECT_EQ(server_.requests_to(kFiatPath), 2u);
  EXPECT_EQ(state->rates_snapshot().first->map().at("EUR"), 0.5);
  // BTC was not in the old file, so its presence shows that the new table replaced the one on
  // disk.
  EXPECT_EQ(RatesCache::load(file)->rates.count("BTC"), 1u);
}

}  // namespace
}  // namespace kelvo::calculator
