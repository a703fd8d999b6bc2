#pragma once
// One string as JSON text, byte for byte as dump_lossy writes it: the JSON
// library's escapes (its short forms, else \u00XX in small letters, for
// control characters only), and text that is not UTF-8 with what does not
// decode replaced by U+FFFD. For writers that build a known shape straight
// into text instead of through a tree.

#include <string>
#include <string_view>

namespace kelvo {

void append_json_string(std::string& out, std::string_view text);

}  // namespace kelvo
