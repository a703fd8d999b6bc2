/*
 * Downloads a fresh rate table in two requests made one after the other. The fiat table is
 * required, and a failure there ends the fetch with an error text; the crypto prices are optional
 * and are merged into it when they arrive.
 */
#include "kelvo/calculator/rates_fetch.h"

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

#include "kelvo/platform/http_client.h"
#include "text.h"

namespace kelvo::calculator {
namespace {

std::string crypto_query() {
  std::string ids;
  for (const auto& [id, code] : CRYPTO_IDS) {
    if (!ids.empty()) ids += ',';
    // The ids enter the address unescaped, so CRYPTO_IDS must hold URL-safe text.
    ids += id;
  }
  return "/api/v3/simple/price?ids=" + ids + "&vs_currencies=usd";
}

constexpr std::size_t kRatesBodyLimit = 8u << 20;

// An error status still comes back as a response, not as an error, so the caller has to check it.
kelvo::Expected<platform::HttpResponse, std::string> http_get(std::string url,
                                                              std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"Accept", "application/json"}};
  request.user_agent = std::string(kRatesUserAgent);
  request.timeout = timeout;
  request.body_limit = kRatesBodyLimit;
  auto response = platform::http_send(request);
  if (response) return std::move(*response);
  if (response.error().kind == platform::HttpErrorKind::UnsupportedUrl)
    return kelvo::Unexpected(std::string("unsupported address"));
  return kelvo::Unexpected(std::move(response).error().message);
}

}  // namespace

kelvo::Expected<RatesMap, std::string> fetch_rates(const RatesServices& services) {
  const auto fiat = http_get(services.fiat_base_url + "/v4/latest/USD", services.timeout);
  if (!fiat) return kelvo::Unexpected(fiat.error());
  if (fiat->status >= 400 && fiat->status <= 599) {
    return kelvo::Unexpected("HTTP status " + std::to_string(fiat->status));
  }
  const auto answer = kelvo::parse_json_or_discarded(fiat->body);
  if (answer.is_discarded()) return kelvo::Unexpected(std::string("response is not JSON"));
  // The lookup runs only on an object; other JSON takes end() and is reported as malformed.
  const auto rates = answer.is_object() ? answer.find("rates") : answer.end();
  if (!answer.is_object() || rates == answer.end() || !rates->is_object()) {
    return kelvo::Unexpected(std::string("malformed rates response"));
  }
  RatesMap map;
  for (const auto& [code, value] : rates->items()) {
    // Entries that are not numbers are dropped singly, unlike in RatesCache::load. Codes are
    // upper-cased because rate_for searches that way.
    if (value.is_number()) map[text::ascii_upper(code)] = value.get<double>();
  }
  if (map.empty()) return kelvo::Unexpected(std::string("empty rates response"));

  const auto crypto = http_get(services.crypto_base_url + crypto_query(), services.timeout);
  // A failed request or a body that is not JSON leaves the fiat rates as they are.
  if (crypto) {
    const auto prices = kelvo::parse_json_or_discarded(crypto->body);
    if (!prices.is_discarded()) merge_crypto_rates(map, prices);
  }
  return map;
}

}  // namespace kelvo::calculator
