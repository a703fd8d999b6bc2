#pragma once
// A query that is itself a file-system path: its parsing, the exact row of
// the file it names and that row's place in the list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/search/result.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

// An absolute path, or "~/" below `home`, without trailing '/'; none for
// control characters, addresses with "://", lone or user tildes and
// relative names.
std::optional<std::string> parse_typed_path(std::string_view query,
                                            const std::optional<std::filesystem::path>& home);

// The row of the file or folder at `typed_path` (links followed); none when
// its metadata cannot be read. Touches the file system: never call it on a
// thread that serves asynchronous tasks.
std::optional<Row> exact_path_row(const std::string& typed_path,
                                  const std::optional<std::filesystem::path>& home);

// Removes rows of the same path (normal form) and puts the exact row first,
// or second behind the alias match's row.
void prepend_exact_row(Rows& rows, Row exact, const std::optional<std::string>& alias_object_id);

}  // namespace kelvo::search_engine
