#pragma once
// A generated history of realistic clipboard entries: words to pages of
// several scripts, HTML and RTF fragments, and some images.

#include <cstddef>
#include <string>
#include <vector>

#include "kelvo/storage/clipboard.h"

namespace kelvo::clipboard_bench {

std::vector<storage::clipboard::ClipboardItem> make_corpus(std::size_t count, double newest_ms);
std::string ordinary_text(std::size_t bytes);

}  // namespace kelvo::clipboard_bench
