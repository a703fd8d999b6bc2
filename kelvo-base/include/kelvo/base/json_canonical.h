#pragma once
// Whether stored JSON text can be spliced into a reply as it is: true only
// when `text` is one value written exactly as to_json_text (and append_json)
// would write the value it reads as, so splicing it and writing its parsed
// tree give the same bytes. That is compact text whose object members come
// in strictly ascending byte order of their names, names without escapes,
// strings of valid UTF-8 with only the writer's own escapes, and integers
// that read back as integers. Anything else (a floating-point number, white
// space, a repeated or unsorted name) answers false, and the caller takes
// the slower path through the tree. Nesting is checked without recursion.

#include <string_view>

namespace kelvo {

bool is_sorted_compact_json(std::string_view text);

}  // namespace kelvo
