#pragma once
// Finding a lower-case ASCII needle in raw text with ASCII letters compared
// regardless of case and every other byte as it is, in time linear in the
// text: it runs on every url and title a history search visits.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvo::storage::browser_files {

// Where `needle` (ASCII, lower-case) first occurs in `text`.
std::optional<std::size_t> find_ascii_ignoring_case(std::string_view text, std::string_view needle);

}  // namespace kelvo::storage::browser_files
