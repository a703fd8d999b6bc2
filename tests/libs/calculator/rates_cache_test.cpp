/*
 * Covers the exchange-rate table at rest: saving it to JSON, loading it back, describing its age,
 * merging crypto prices and looking up a rate. The file tests share a fixture that gives each test
 * its own temporary directory. Loading is strict and reports a damaged file as no table, while a
 * failed save has to leave the earlier file readable. Rates are units per US dollar, so a crypto
 * price in dollars is inverted before it is stored.
 */
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "kelvo/calculator/rates.h"
#include "temp_dir.h"

namespace kelvo::calculator {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Builds a time point from epoch seconds, so ages in the tests are exact and independent of the
// real clock.
system_clock::time_point at(std::int64_t secs) { return system_clock::time_point(seconds(secs)); }

class RatesFile : public ::testing::Test {
 protected:
  void write(const std::string& body) {
    // The stream would not create a missing parent directory, and the write would then be lost
    // without an error.
    std::filesystem::create_directories(path().parent_path());
    std::ofstream(path()) << body;
  }
  std::filesystem::path path() const { return dir_.rates_file(); }
  testing::TempDir dir_;
};

TEST_F(RatesFile, SaveWritesTheCompactFormAndLoadReadsItBack) {
  const RatesCache cache({{"EUR", 0.5}}, at(1700000000));
  ASSERT_TRUE(cache.save(path()));
  std::ifstream in(path());
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  // The exact text is compared, so member order and the lack of spaces are part of the format.
  EXPECT_EQ(body, R"({"rates":{"EUR":0.5},"fetched_at_epoch_secs":1700000000})");
  const auto loaded = RatesCache::load(path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rates, cache.rates);
  EXPECT_EQ(loaded->fetched_at_epoch_secs, 1700000000u);
  // Nothing but the final file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path().parent_path()), {}), 1);
}

TEST_F(RatesFile, ASaveThatCannotWriteKeepsTheOldFile) {
  ASSERT_TRUE(RatesCache({{"EUR", 0.5}}, at(1)).save(path()));
  // A file-size limit below the table's size makes the write itself fail, even for root.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  // Only the soft limit is lowered, because a process may raise that one again without privileges.
  // The signal is ignored beforehand since its default action would end the test process instead
  // of letting the write return an error.
  tiny.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved_anyway = static_cast<bool>(RatesCache({{"EUR", 0.9}}, at(2)).save(path()));
  // The limit is restored before the checks, as it applies to the whole process and would also hit
  // the test's own output files.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_FALSE(saved_anyway);
  EXPECT_EQ(RatesCache::load(path())->rates.at("EUR"), 0.5);
}

TEST_F(RatesFile, ACodeWithBadBytesIsSavedRepaired) {
  // This is the UTF-8 form of U+FFFD. A cut-off sequence such as E2 82 becomes one replacement,
  // while C0 AF becomes two and the encoded surrogate ED A0 80 three, one for each byte.
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {{"EU\x80", "EU" + r},
                                                                  {"\xc0\xaf", r + r},
                                                                  {"\xed\xa0\x80", r + r + r},
                                                                  {"EU\xe2\x82", "EU" + r}};
  for (const auto& [code, stored] : cases) {
    ASSERT_TRUE(RatesCache({{"EUR", 0.5}, {code, 2.0}}, at(1)).save(path()))
        << ::testing::PrintToString(code);
    const auto loaded = RatesCache::load(path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rates, (RatesMap{{"EUR", 0.5}, {stored, 2.0}}));
  }
}

TEST_F(RatesFile, UnreadableFilesCountAsNoFile) {
  // Both members are required, with numeric rates and a whole, non-negative time. Duplicate keys
  // are rejected at either level, and so is a text that ends before its closing brace.
  const std::string cases[] = {"",
                               "not json",
                               "[]",
                               R"({"rates":{"EUR":0.5}})",
                               R"({"fetched_at_epoch_secs":1})",
                               R"({"rates":{"EUR":"x"},"fetched_at_epoch_secs":1})",
                               R"({"rates":[],"fetched_at_epoch_secs":1})",
                               R"({"rates":{},"fetched_at_epoch_secs":-1})",
                               R"({"rates":{},"fetched_at_epoch_secs":1.5})",
                               R"({"rates":{},"rates":{},"fetched_at_epoch_secs":1})",
                               R"({"rates":{"EUR":1,"EUR":2},"fetched_at_epoch_secs":1})",
                               R"({"rates":{"EUR":0.5},"fetched_at_epoch_secs":1)"};
  for (const auto& body : cases) {
    write(body);
    EXPECT_EQ(RatesCache::load(path()), std::nullopt) << body;
  }
  std::filesystem::remove(path());
  EXPECT_EQ(RatesCache::load(path()), std::nullopt);
}

TEST_F(RatesFile, OtherMembersAreSkipped) {
  write(R"({"note":"x","rates":{"EUR":1,"BTC":0.00002},"fetched_at_epoch_secs":5})");
  const auto loaded = RatesCache::load(path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rates.size(), 2u);
}

TEST(RatesCacheAge, HumanText) {
  // Ages round down: 3599 s is 59 min, 86399 s is 23 h and 200000 s is 2 d. A negative age, as
  // after a clock change, reads as "just now".
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "just now"}, {59, "just now"}, {60, "1 min"},   {3599, "59 min"},  {3600, "1 h"},
      {86399, "23 h"}, {86400, "1 d"},   {200000, "2 d"}, {-500, "just now"}};
  const RatesCache cache({}, at(1000000));
  for (const auto& [age, text] : cases) EXPECT_EQ(cache.age_human(at(1000000 + age)), text) << age;
  // The stored time is unsigned, so a moment before the epoch is clamped to 0 and does not wrap
  // around.
  EXPECT_EQ(RatesCache({}, at(-5)).fetched_at_epoch_secs, 0u);
}

TEST(MergeCryptoRates, PositivePricesOnly) {
  RatesMap rates{{"EUR", 0.5}, {"BTC", 7.0}};
  merge_crypto_rates(rates, kelvo::Json::parse(R"({
      "bitcoin": {"usd": 50000}, "ethereum": {"usd": 0}, "dogecoin": {"usd": -1},
      "solana": {"eur": 3}, "cardano": {"usd": "1"}, "tether": {"usd": 1}, "unknown": {"usd": 2}})"));
  // The price of 50000 is inverted to 1 / 50000 and replaces the 7.0 that was there.
  EXPECT_DOUBLE_EQ(rates.at("BTC"), 0.00002);
  EXPECT_DOUBLE_EQ(rates.at("USDT"), 1.0);
  for (const char* code : {"ETH", "DOGE", "SOL", "ADA"}) EXPECT_EQ(rates.count(code), 0u) << code;
  EXPECT_EQ(rates.size(), 3u);
  // A document that is not an object leaves the table as it was.
  merge_crypto_rates(rates, kelvo::Json::parse("[1,2]"));
  EXPECT_EQ(rates.size(), 3u);
}

TEST(EngineRates, LookupInAnyCaseAndPositiveOnly) {
  const EngineRates rates({{"EUR", 0.9}, {"ZERO", 0.0}, {"NEG", -1.0}});
  for (const char* code : {"eur", "Eur", "EUR"})
    EXPECT_EQ(rates.rate_for(code).value(), 0.9) << code;
  // The message repeats the code as the caller wrote it, not in upper case. A stored zero or
  // negative rate gives the same error as a missing one.
  EXPECT_EQ(rates.rate_for("xyz").error(), "no exchange rate for xyz");
  EXPECT_EQ(rates.rate_for("zero").error(), "no exchange rate for zero");
  EXPECT_FALSE(rates.rate_for("NEG"));
}

}  // namespace
}  // namespace kelvo::calculator
