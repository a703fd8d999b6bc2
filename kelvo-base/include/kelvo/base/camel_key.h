#pragma once
// The camelCase key of a snake_case member name, at compile time, for the
// tables that describe a struct member by member (KELVO_FIELDS):
// "ttl_hours" -> "ttlHours"; a trailing underscore drops ("default_" ->
// "default"), so a key that is a C++ keyword still has a member.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace kelvo::detail {

template <std::size_t N>
struct FixedName {
  char text[N]{};
  constexpr FixedName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

template <FixedName Snake>
struct CamelKey {
  static constexpr auto make() {
    std::array<char, sizeof(Snake.text)> out{};
    std::size_t n = 0;
    bool upper = false;
    for (std::size_t i = 0; Snake.text[i] != '\0'; ++i) {
      const char c = Snake.text[i];
      if (c == '_' && n > 0) {
        upper = true;
        continue;
      }
      out[n++] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    return std::pair{out, n};
  }
  static constexpr auto kStorage = make();
  static constexpr std::string_view value{kStorage.first.data(), kStorage.second};
};

}  // namespace kelvo::detail
