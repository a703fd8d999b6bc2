#pragma once
// The exchange-rate table: every entry is how many units of a currency are
// worth one US dollar.
//
// The rates file, "calculator/rates.json" in the application data directory,
// is one compact JSON object with exactly these members, in this order:
//   "rates"                  object: currency code (ASCII upper case) -> JSON number,
//                            units of that currency per one US dollar
//   "fetched_at_epoch_secs"  non-negative integer: Unix seconds at which the fetch finished
// Other members are skipped on reading; a duplicated member, a value of the
// wrong type or text that is not JSON makes the whole file unreadable.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::calculator {

using RatesMap = std::unordered_map<std::string, double>;

struct RatesCache {
  RatesMap rates;
  std::uint64_t fetched_at_epoch_secs = 0;  // 0 when the clock read earlier than the epoch

  RatesCache() = default;
  RatesCache(RatesMap map, std::chrono::system_clock::time_point now);

  static std::optional<RatesCache> load(const std::filesystem::path& path);
  // Writes a temporary file beside `path` and renames it over `path`, so a
  // crash never leaves a torn table behind.
  kelvo::Expected<void, std::string> save(const std::filesystem::path& path) const;
  // "just now", "5 min", "3 h", "2 d".
  std::string age_human(std::chrono::system_clock::time_point now) const;
  std::uint64_t age_secs(std::chrono::system_clock::time_point now) const;
};

// The crypto-currencies of the price service: (service id, currency code).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> CRYPTO_IDS = {{
    {"bitcoin", "BTC"},
    {"ethereum", "ETH"},
    {"binancecoin", "BNB"},
    {"solana", "SOL"},
    {"ripple", "XRP"},
    {"cardano", "ADA"},
    {"dogecoin", "DOGE"},
    {"litecoin", "LTC"},
    {"polkadot", "DOT"},
    {"tron", "TRX"},
    {"chainlink", "LINK"},
    {"bitcoin-cash", "BCH"},
    {"stellar", "XLM"},
    {"tether", "USDT"},
    {"usd-coin", "USDC"},
}};

// Adds 1 / price for every coin of `answer` with a positive "usd" price.
void merge_crypto_rates(RatesMap& rates, const kelvo::Json& answer);

// One query's read-only view of the table, shared by reference count.
class EngineRates {
 public:
  explicit EngineRates(RatesMap map) : map_(std::make_shared<const RatesMap>(std::move(map))) {}
  const RatesMap& map() const { return *map_; }
  // The rate of `code` in any ASCII case; a missing or non-positive entry is an error.
  kelvo::Expected<double, std::string> rate_for(std::string_view code) const;

 private:
  std::shared_ptr<const RatesMap> map_;
};

}  // namespace kelvo::calculator
