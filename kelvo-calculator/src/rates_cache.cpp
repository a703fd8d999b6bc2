/*
 * Stores the exchange-rate table with its fetch time as a JSON file, and answers questions about
 * its age and single rates. save and load share one layout, an object with "rates" and
 * "fetched_at_epoch_secs", so a change to one needs the other. Rates are units per US dollar, and
 * lookups use upper-case codes.
 */
#include <set>
#include <vector>

#include "kelvo/base/atomic_file.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/small_file.h"
#include "kelvo/calculator/rates.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

std::uint64_t epoch_secs(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Times before the epoch become 0, since a negative count would wrap to a huge unsigned value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Parses `text`, refusing objects that name a member twice.
std::optional<kelvo::Json> parse_strict(const std::string& text) {
  // One set of names per open object, so {"a":{"a":1}} passes while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto callback = [&](int, kelvo::Json::parse_event_t event, kelvo::Json& parsed) {
    using Event = kelvo::Json::parse_event_t;
    if (event == Event::object_start) keys.emplace_back();
    if (event == Event::object_end && !keys.empty()) keys.pop_back();
    if (event == Event::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  kelvo::Json parsed = kelvo::parse_json_or_discarded(text, callback);
  if (parsed.is_discarded() || duplicate) return std::nullopt;
  return parsed;
}

}  // namespace

RatesCache::RatesCache(RatesMap map, std::chrono::system_clock::time_point now)
    : rates(std::move(map)), fetched_at_epoch_secs(epoch_secs(now)) {}

// All or nothing: a single rate that is not a number rejects the whole table. Zero and negative
// rates do load; rate_for turns them away at lookup.
std::optional<RatesCache> RatesCache::load(const std::filesystem::path& path) {
  const auto text = read_small_file(path);
  if (!text) return std::nullopt;
  const auto json = parse_strict(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto rates = json->find("rates");
  const auto fetched = json->find("fetched_at_epoch_secs");
  if (rates == json->end() || fetched == json->end()) return std::nullopt;
  // A negative or fractional time is refused here, before the conversion to an unsigned integer
  // below.
  if (!rates->is_object() || !fetched->is_number_unsigned()) return std::nullopt;
  RatesCache cache;
  for (const auto& [code, value] : rates->items()) {
    if (!value.is_number()) return std::nullopt;
    cache.rates[code] = value.get<double>();
  }
  cache.fetched_at_epoch_secs = fetched->get<std::uint64_t>();
  return cache;
}

kelvo::Expected<void, std::string> RatesCache::save(const std::filesystem::path& path) const {
  // Starts as an object so that an empty table still passes the is_object check in load.
  kelvo::Json map = kelvo::Json::object();
  for (const auto& [code, rate] : rates) map[code] = rate;
  // The codes come from a rates service: a bad byte in one must not lose the table.
  const std::string body = "{\"rates\":" + kelvo::dump_lossy(map) +
                           ",\"fetched_at_epoch_secs\":" + std::to_string(fetched_at_epoch_secs) +
                           "}";
  // A crash leaves the old table or the new one, never a torn file.
  if (auto written = kelvo::write_file_atomically(path, body); !written) {
    return kelvo::Unexpected(written.error().message());
  }
  return {};
}

std::uint64_t RatesCache::age_secs(std::chrono::system_clock::time_point now) const {
  const std::uint64_t n = epoch_secs(now);
  // A fetch time in the future, as after the clock is set back, counts as age 0 instead of
  // wrapping round.
  return n > fetched_at_epoch_secs ? n - fetched_at_epoch_secs : 0;
}

// Division rounds down: 7199 seconds give "1 h", and 7200 give "2 h".
std::string RatesCache::age_human(std::chrono::system_clock::time_point now) const {
  const std::uint64_t age = age_secs(now);
  if (age < 60) return "just now";
  if (age < 3600) return std::to_string(age / 60) + " min";
  if (age < 86400) return std::to_string(age / 3600) + " h";
  return std::to_string(age / 86400) + " d";
}

// Adds coins to an existing table, replacing entries with the same code. A coin that is absent or
// malformed is skipped and the others still merge.
void merge_crypto_rates(RatesMap& rates, const kelvo::Json& answer) {
  if (!answer.is_object()) return;
  for (const auto& [id, code] : CRYPTO_IDS) {
    const auto coin = answer.find(std::string(id));
    if (coin == answer.end() || !coin->is_object()) continue;
    const auto usd = coin->find("usd");
    if (usd == coin->end() || !usd->is_number()) continue;
    const double price = usd->get<double>();
    // Written as a negation so that NaN is skipped along with zero and negative prices.
    if (!(price > 0)) continue;
    // The service quotes dollars per coin, the table holds coins per dollar: a price of 50000 is
    // stored as 0.00002.
    rates[std::string(code)] = 1.0 / price;
  }
}

// Only the requested code is upper-cased, so a key stored in lower case is never found. A returned
// rate is above zero.
kelvo::Expected<double, std::string> EngineRates::rate_for(std::string_view code) const {
  const auto it = map_->find(text::ascii_upper(code));
  if (it != map_->end() && it->second > 0) return it->second;
  return kelvo::Unexpected("no exchange rate for " + std::string(code));
}

}  // namespace kelvo::calculator
