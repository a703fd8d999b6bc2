#pragma once
// Removes injected secret values from what a secret-backed request hands
// back: each value and its percent-encoded, JSON-escaped and Base64 forms
// become "[REDACTED]" in every string, object keys included. One redactor per
// request; every needle is wiped when it goes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::network {

class NeedleAutomaton;

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

class Redactor {
 public:
  explicit Redactor(const std::vector<std::string_view>& values);
  Redactor(Redactor&&) noexcept;
  Redactor& operator=(Redactor&&) noexcept;
  ~Redactor();

  std::string redact_str(std::string_view text) const;
  // Every string and key at every depth; replaced strings are wiped.
  void redact_envelope(kelvo::Json& value) const;
  // Whether any needle occurs at any byte offset.
  bool occurs_in(std::string_view bytes) const;
  std::size_t needle_count() const;

 private:
  // Where the next position at or after `at` lands that the scan stops at,
  // stepping over markers and whole characters from `at` until `until`.
  static std::size_t step_to(std::string_view text, std::size_t at, std::size_t until);

  std::unique_ptr<const NeedleAutomaton> needles_;
  std::size_t needle_count_ = 0;
};

}  // namespace kelvo::network
