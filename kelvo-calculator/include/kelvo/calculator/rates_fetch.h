#pragma once
// Fetching a new rates table from the fiat and the crypto-price services.

#include <chrono>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/calculator/rates.h"

namespace kelvo::calculator {

// Where the services are: settings, so that tests point them at 127.0.0.1.
// The scheme of each base address ("https://" or "http://") decides TLS.
struct RatesServices {
  std::string fiat_base_url = "https://api.exchangerate-api.com";  // + "/v4/latest/USD"
  std::string crypto_base_url = "https://api.coingecko.com";       // + "/api/v3/simple/price"
  std::chrono::milliseconds timeout{15'000};                       // per request, in total
};

inline constexpr std::string_view kRatesUserAgent = "Kelvo/0.1.0 (+https://kelvo.org)";

// The merged table, or why the fiat part failed; crypto failures are ignored.
kelvo::Expected<RatesMap, std::string> fetch_rates(const RatesServices& services);

}  // namespace kelvo::calculator
