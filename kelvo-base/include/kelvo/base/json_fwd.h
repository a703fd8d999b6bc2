#pragma once
// kelvo::Json without the JSON library's full header (see kelvo/base/json.h).

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace kelvo {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct JsonObjectMap;

using Json = nlohmann::basic_json<JsonObjectMap>;

}  // namespace kelvo
