/*
 * Holds two fixed code lists and a membership test for each. The first call of a test builds a
 * hash set from its list, and later calls share that set. The sets store views of string literals,
 * which live as long as the program, so no text is copied.
 */
#pragma once
// The currency codes the calculator knows without a rates table.

#include <array>
#include <string_view>
#include <unordered_set>

namespace kelvo::calculator {

// The size is part of the type: one code too many fails to compile, while a size left too large
// adds empty entries, and listed_fiat("") would then be true.
inline constexpr std::array<std::string_view, 173> kFiatCodes = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT",
    "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD",
    "CAD", "CDF", "CHE", "CHF", "CHW", "CLF", "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP",
    "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "EUR", "FJD", "FKP", "GBP",
    "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR",
    "ILS", "INR", "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW",
    "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA",
    "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MXV", "MYR", "MZN", "NAD",
    "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PYG",
    "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLE",
    "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP",
    "TRY", "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "USN", "UYI", "UYU", "UYW", "UZS", "VED",
    "VES", "VND", "VUV", "WST", "XAF", "XAG", "XAU", "XCD", "XDR", "XOF", "XPD", "XPF", "XPT",
    "YER", "ZAR", "ZMW", "ZWL"};

// "SOL" is listed as the rates table lists it, so "10 sol" reads as Solana.
inline constexpr std::array<std::string_view, 15> kCryptoTickers = {
    "BTC", "ETH", "BNB",  "SOL", "XRP", "ADA",  "DOGE", "LTC",
    "DOT", "TRX", "LINK", "BCH", "XLM", "USDT", "USDC"};

// Exact, case-sensitive lookups in the two lists above.
inline bool listed_fiat(std::string_view code) {
  // Initialisation of a local static is thread-safe and the set is const afterwards, so concurrent
  // lookups need no lock.
  static const std::unordered_set<std::string_view> set(kFiatCodes.begin(), kFiatCodes.end());
  return set.count(code) != 0;
}
// The list holds the same fifteen codes as CRYPTO_IDS; a coin added only there would get a rate
// but still fail this test.
inline bool listed_crypto(std::string_view code) {
  static const std::unordered_set<std::string_view> set(kCryptoTickers.begin(),
                                                        kCryptoTickers.end());
  return set.count(code) != 0;
}

}  // namespace kelvo::calculator
