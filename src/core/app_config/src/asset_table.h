#pragma once
// The layout of the generated front-end table (written by the asset embedder at build time).

#include <cstddef>
#include <string_view>

namespace kelvo::app_config::detail {

struct AssetEntry {
  std::string_view key;  // "/index.html"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // decompressed
};

struct PageHashes {
  std::string_view key;
  const std::string_view* hashes;  // inline scripts in document order
  std::size_t count;
};

struct AssetTable {
  const AssetEntry* entries;  // sorted by key
  std::size_t entry_count;
  const std::string_view* global_hashes;  // sorted
  std::size_t global_count;
  const PageHashes* pages;  // sorted by key
  std::size_t page_count;
};

extern const AssetTable kEmbeddedFrontend;

}  // namespace kelvo::app_config::detail
