#pragma once
// JSON texts a hostile peer sends, made on the spot: an object whose first
// member is nested far deeper than any real document (the stack of a reader
// or copier that recurses runs out on it), and an object of very many members
// (quadratic to build when each growth copies the members before).

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::testing {

// {"<key>":{"d":{"d":...{}...}},<rest>}: `depth` objects under `key`, then the
// members `rest` gives as text (e.g. R"("name":"x")").
inline std::string deep_first_member(std::string_view key, std::string_view rest,
                                     std::size_t depth = 300'000) {
  std::string text = "{\"" + std::string(key) + "\":";
  text.reserve(text.size() + depth * 6 + rest.size() + 2);
  for (std::size_t level = 1; level < depth; ++level) text += "{\"d\":";
  text += "{}";
  text.append(depth - 1, '}');
  text += ',';
  text += rest;
  text += '}';
  return text;
}

// {"m0":0,"m1":0,...,<rest>}: `count` members, then the members of `rest`.
inline std::string wide_object(std::string_view rest = {}, std::size_t count = 100'000) {
  std::string text = "{";
  for (std::size_t n = 0; n < count; ++n) {
    if (n) text += ',';
    text += "\"m" + std::to_string(n) + "\":0";
  }
  if (!rest.empty()) {
    text += ',';
    text += rest;
  }
  text += '}';
  return text;
}

}  // namespace kelvo::testing
