#pragma once
// Removes injected secret values from what a secret-backed request hands
// back: each value and its percent-encoded, JSON-escaped and Base64 forms
// become "[REDACTED]" in every string, object keys included. One redactor per
// request; every needle is wiped when it goes.

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"

namespace kelvo::network {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

class Redactor {
 public:
  explicit Redactor(const std::vector<std::string_view>& values);

  std::string redact_str(std::string_view text) const;
  // Every string and key at every depth; replaced strings are wiped.
  void redact_envelope(kelvo::Json& value) const;
  // Whether any needle occurs at any byte offset.
  bool occurs_in(std::string_view bytes) const;
  std::size_t needle_count() const;

 private:
  // Longest first within each bucket.
  std::array<std::vector<SecretString>, 256> buckets_;
  // The bytes a needle or the marker starts with; runs of other ASCII bytes are copied whole.
  std::array<bool, 256> starts_{};
  // The first two bytes of each needle (a one-byte needle: `single_`), so
  // that a bucket is searched only where one of its needles may begin.
  std::bitset<65536> pairs_;
  std::array<bool, 256> single_{};
  bool may_start_at(std::string_view text, std::size_t at) const;
};

}  // namespace kelvo::network
