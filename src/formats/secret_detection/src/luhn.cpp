/*
 * Checks a card number's Luhn checksum: collects 13 to 19 digits, doubles every second one from
 * the right and requires a sum divisible by 10.
 */
#include <vector>

#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::secret_detection {

bool is_valid_luhn(std::string_view text) {
  std::vector<int> digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits.push_back(c - '0');
    else if (c != ' ' && c != '-')
      return false;  // digits of other scripts and any other character
  }
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int digit = digits[digits.size() - 1 - i];
    if (i % 2 == 1) {
      digit *= 2;
      // Equals adding the two digits: 8 doubled is 16, and 16 - 9 = 7 = 1 + 6.
      if (digit > 9) digit -= 9;
    }
    sum += digit;
  }
  return sum % 10 == 0;
}

}  // namespace kelvo::secret_detection
