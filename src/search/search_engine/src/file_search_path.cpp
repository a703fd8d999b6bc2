/*
 * Treats a query as a file-system path: the text is parsed into an absolute path, the path's
 * metadata is read, and a row made from it is placed at the head of the list. Parsing works on the
 * text alone, while building the row calls stat and so can block. Placing the row also drops the
 * rows it would repeat, so the three steps run in that order.
 */
#include "file_search_path.h"

#include <sys/stat.h>

#include <algorithm>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/search/text.h"
#include "kelvo/search_engine/file_search_inline.h"

namespace kelvo::search_engine {

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kExactTier = 1;

// Below U+0020, U+007F, or U+0080 to U+009F (encoded C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // A C2 as the last byte has no partner; the bound keeps the read of the next byte inside the
    // text.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> parse_typed_path(std::string_view query,
                                            const std::optional<fs::path>& home) {
  const std::string_view text = search::trim(query);
  if (text.empty() || has_control_character(text)) return std::nullopt;
  if (text.find("://") != std::string_view::npos) return std::nullopt;
  if (text.size() >= 2 && text[0] == '~' && is_separator(text[1])) {
    // The whole run of separators is skipped because joining a path that starts with '/' would
    // replace home. With home "/home/u", "~//docs" is cut to "docs" and gives "/home/u/docs".
    std::size_t rest = 1;
    while (rest < text.size() && is_separator(text[rest])) ++rest;
    if (rest == text.size() || !home) return std::nullopt;
    std::string joined = (*home / fs::path(std::string(text.substr(rest)))).string();
    joined = without_trailing_slashes(std::move(joined));
    if (joined.empty()) return std::nullopt;
    return joined;
  }
  if (text.front() == '/') {
    std::string typed = without_trailing_slashes(std::string(text));
    // Text made of slashes alone, such as "/" or "///", is empty by now, so the root does not
    // count as a typed path.
    if (typed.empty()) return std::nullopt;
    return typed;
  }
  return std::nullopt;
}

std::optional<Row> exact_path_row(const std::string& typed_path,
                                  const std::optional<fs::path>& home) {
  struct stat status {};
  // A dangling link fails here as well, since stat looks at the target.
  if (::stat(typed_path.c_str(), &status) != 0) return std::nullopt;
  const fs::path path(typed_path);
  const fs::path last = path.filename();
  std::optional<std::string> base;
  // Without a base the description shows the full parent folder; a home that is not valid UTF-8 is
  // treated like no home.
  if (home && utf8::is_valid(home->string())) base = home->string();

  Row row;
  row.object_id = "file_" + file_index::file_id::format(
                                file_index::file_id::derive_from_metadata(typed_path, status));
  // For "/tmp/.." the last part is "..", which names nothing by itself, so the whole path is
  // shown.
  row.name = utf8::lossy(last.empty() || last == ".." ? typed_path : last.string());
  row.result_type = "file";
  row.score = 1.0f;
  row.path = utf8::lossy(typed_path);
  row.extension_id = "file-search";
  row.description = parent_description(typed_path, base);
  row.tier = kExactTier;
  return row;
}

void prepend_exact_row(Rows& rows, Row exact, const std::optional<std::string>& alias_object_id) {
  if (exact.path) {
    const std::string own = normalize_path_for_dedup(*exact.path);
    std::erase_if(rows, [&](const Row& row) {
      return row.path && normalize_path_for_dedup(*row.path) == own;
    });
  }
  // Tested after the erase: if the alias match's row had this same path it is already gone, and
  // the exact row goes first.
  const bool behind_alias =
      alias_object_id && !rows.empty() && rows.front().object_id == *alias_object_id;
  rows.insert(rows.begin() + (behind_alias ? 1 : 0), std::move(exact));
}

}  // namespace kelvo::search_engine
