/*
 * Keeps secret text in a buffer that is zeroed before it is released or replaced. Moving hands the
 * buffer over and empties the source, so no second copy is left behind.
 */
#include "kelvo/base/secret_string.h"

#include <string.h>  // explicit_bzero: a wipe the compiler may not drop as a dead store

#include <stdexcept>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo {

SecretString::SecretString(std::string_view text) : bytes_(text.begin(), text.end()) {}

// Copies the text, then zeroes the caller's string, whose length stays the same.
SecretString SecretString::take(std::string&& text) {
  SecretString secret{std::string_view(text)};
  kelvo::wipe(text);
  return secret;
}

SecretString::SecretString(SecretString&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    // Wiped before the move, since the assignment could free the old buffer with the secret still
    // in it.
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretString::~SecretString() { wipe(); }

SecretString SecretString::trimmed() const { return SecretString(utf8::trim_white_space(view())); }

void SecretString::wipe() noexcept {
  // clear alone would only reset the size and leave the bytes in memory.
  if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void wipe(std::string& text) noexcept {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

void from_json(const kelvo::Json& value, SecretString& out) {
  if (!value.is_string()) throw std::invalid_argument(invalid_type(value.type_name(), "a string"));
  out = SecretString(value.get_ref<const std::string&>());
}

}  // namespace kelvo
