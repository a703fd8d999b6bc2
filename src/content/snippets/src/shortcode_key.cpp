#include "kelvo/snippets/snippets.h"

namespace kelvo::snippets {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

}  // namespace

bool is_valid_shortcode_key(std::string_view key, std::string_view trigger) {
  const std::size_t t = trigger.size();
  if (!key.starts_with(trigger) || !key.ends_with(trigger)) return false;
  if (2 * t >= key.size() || key.size() > 2 * t + 32) return false;
  for (char c : key.substr(t, key.size() - 2 * t))
    if (!is_name_char(c)) return false;
  return true;
}

}  // namespace kelvo::snippets
