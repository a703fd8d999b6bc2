#include "kelvo/calculator/rates_fetch.h"

#include <nlohmann/json.hpp>

#include "http_get.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

std::string crypto_query() {
  std::string ids;
  for (const auto& [id, code] : CRYPTO_IDS) {
    if (!ids.empty()) ids += ',';
    ids += id;
  }
  return "/api/v3/simple/price?ids=" + ids + "&vs_currencies=usd";
}

}  // namespace

kelvo::Expected<RatesMap, std::string> fetch_rates(const RatesServices& services) {
  const auto fiat = http_get(services.fiat_base_url + "/v4/latest/USD", kRatesUserAgent, services.timeout);
  if (!fiat) return kelvo::Unexpected(fiat.error());
  if (fiat->status >= 400 && fiat->status <= 599) {
    return kelvo::Unexpected("HTTP status " + std::to_string(fiat->status));
  }
  const auto answer = nlohmann::json::parse(fiat->body, nullptr, false);
  if (answer.is_discarded()) return kelvo::Unexpected(std::string("response is not JSON"));
  const auto rates = answer.is_object() ? answer.find("rates") : answer.end();
  if (!answer.is_object() || rates == answer.end() || !rates->is_object()) {
    return kelvo::Unexpected(std::string("malformed rates response"));
  }
  RatesMap map;
  for (const auto& [code, value] : rates->items()) {
    if (value.is_number()) map[text::ascii_upper(code)] = value.get<double>();
  }
  if (map.empty()) return kelvo::Unexpected(std::string("empty rates response"));

  const auto crypto = http_get(services.crypto_base_url + crypto_query(), kRatesUserAgent, services.timeout);
  if (crypto) {
    const auto prices = nlohmann::json::parse(crypto->body, nullptr, false);
    if (!prices.is_discarded()) merge_crypto_rates(map, prices);
  }
  return map;
}

}  // namespace kelvo::calculator
