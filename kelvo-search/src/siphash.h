#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with an
// all-zero key, over the concatenation of the given pieces.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace kelvo::search {

std::uint64_t siphash13_zero_key(std::initializer_list<std::string_view> pieces);

}  // namespace kelvo::search
