#pragma once
// Text that must not linger in memory once used: API keys and other secrets
// on their way between an argument, the credential store and a reply. Its
// bytes are overwritten with zeros when it is destroyed, moved from or
// assigned over, and it is never copied implicitly. The storage is a heap
// buffer of its own, so a move hands the buffer over and leaves no copy behind
// (a short std::string would keep its bytes inline).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  // Takes the text and wipes the string it came in.
  static SecretString take(std::string&& text);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString();

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  bool empty() const { return bytes_.empty(); }

  // Without Unicode white space at either end.
  SecretString trimmed() const;

 private:
  void wipe() noexcept;

  std::vector<char> bytes_;
};

// Overwrites the bytes of a plain string with zeros (its length stays).
void wipe(std::string& text) noexcept;

// A JSON string; any other value is refused with the common type-mismatch text.
void from_json(const kelvo::Json& value, SecretString& out);

}  // namespace kelvo
