#pragma once
// The forms a secret value may take in a reply: as it is, percent-encoded
// with each of three sets in both letter cases, JSON-escaped, and Base64 and
// Base64url with and without padding.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::network {

// Every form of every non-empty value, each once; empty forms are left out.
std::vector<std::string> needle_forms(const std::vector<std::string_view>& values);

}  // namespace kelvo::network
