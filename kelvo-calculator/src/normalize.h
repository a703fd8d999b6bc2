#pragma once
// Rewrites the way people type calculations ("what is 2 plus 2?", "$5k in eur")
// into the compact form the evaluators and the engine read ("2 + 2", "5000 USD in EUR").

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::calculator {

std::string normalize(std::string_view query);
// "1,234" -> "1234"; "2.5" with "M" -> "2500000".
std::string expand_suffix(std::string_view amount, std::optional<std::string_view> suffix);
// A fiat code (three letters) or a crypto ticker, in any ASCII case.
bool is_currency_code(std::string_view word);
bool is_fiat_code(std::string_view word);

}  // namespace kelvo::calculator
