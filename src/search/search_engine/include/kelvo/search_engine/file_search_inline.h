#pragma once
// Up to four file-index rows among the launcher's rows, through a small seam
// over the file index service.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/file_index/config.h"
#include "kelvo/file_index/query.h"
#include "kelvo/file_index/types.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::file_index {
class FileIndexState;
}

namespace kelvo::search_engine {

// What the merged search asks of the file index.
class FileIndexSource {
 public:
  virtual ~FileIndexSource() = default;
  virtual file_index::FileIndexConfig config() const = 0;
  virtual file_index::IndexStatus status() const = 0;
  virtual file_index::FileSearchResponse search(std::string_view query,
                                                const file_index::SearchOptions& options,
                                                std::uint64_t now) = 0;
  virtual std::optional<std::string> primary_root() const = 0;
};

// The seam over the file index service.
std::unique_ptr<FileIndexSource> file_index_source(
    std::shared_ptr<file_index::FileIndexState> state);

// Adds the index's hits for the query (three or more characters), with a
// typed path only its completions, before the filler rows; answers how many.
std::size_t append_inline_file_results(Rows& rows, std::string_view query, FileIndexSource& index,
                                       std::uint64_t now,
                                       const std::optional<std::string>& typed_path);

// The parent folder, as "~" or "~/rest" inside `base`; none without a parent.
std::optional<std::string> parent_description(std::string_view path,
                                              const std::optional<std::string>& base);
// The hit lies in the typed path's folder and its name begins with the typed
// last component, both compared in lower case.
bool completes_typed_path(std::string_view hit_path, std::string_view typed_path);
// Trailing '/' and '\' removed, every other '\' as '/'.
std::string normalize_path_for_dedup(std::string_view path);

}  // namespace kelvo::search_engine
