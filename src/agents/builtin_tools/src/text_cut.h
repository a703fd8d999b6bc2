#pragma once
// Long outputs handed to a model are cut, never refused: at a byte cap, backed
// up to the start of a UTF-8 sequence the cut would split.

#include <cstddef>
#include <string>

namespace kelvo::builtin_tools {

// `bytes` (already cut, or to be cut here) shortened to at most `cap` bytes,
// without the beginning of a UTF-8 sequence the cut split.
void cut_at_character(std::string& bytes, std::size_t cap);

}  // namespace kelvo::builtin_tools
