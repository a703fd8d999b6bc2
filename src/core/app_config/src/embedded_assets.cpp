#include "kelvo/app_config/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "asset_table.h"

namespace kelvo::app_config {
namespace {

template <class Entry>
const Entry* find_key(const Entry* begin, std::size_t count, std::string_view key) {
  const Entry* end = begin + count;
  auto it = std::lower_bound(begin, end, key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != end && it->key == key ? it : nullptr;
}

}  // namespace

const EmbeddedAssets& EmbeddedAssets::builtin() {
  static const EmbeddedAssets assets(detail::kEmbeddedFrontend);
  return assets;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const auto* entry = find_key(table_->entries, table_->entry_count, key);
  if (!entry) return std::nullopt;
  std::string bytes(entry->size, '\0');
  std::size_t size = bytes.size();
  const auto result = BrotliDecoderDecompress(entry->compressed_size, entry->compressed, &size,
                                              reinterpret_cast<uint8_t*>(bytes.data()));
  // The table is generated with the program; a bad entry is a broken build, not bad input.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->size) {
    throw std::logic_error("embedded asset " + std::string(key) + " does not decompress");
  }
  return bytes;
}

bool EmbeddedAssets::contains(std::string_view key) const {
  return find_key(table_->entries, table_->entry_count, key) != nullptr;
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < table_->entry_count; ++i) keys.push_back(table_->entries[i].key);
  return keys;
}

std::size_t EmbeddedAssets::compressed_size(std::string_view key) const {
  const auto* entry = find_key(table_->entries, table_->entry_count, key);
  return entry ? entry->compressed_size : 0;
}

std::vector<std::string> EmbeddedAssets::global_hashes() const {
  return {table_->global_hashes, table_->global_hashes + table_->global_count};
}

std::vector<std::string> EmbeddedAssets::page_hashes(std::string_view key) const {
  const auto* page = find_key(table_->pages, table_->page_count, key);
  if (!page) return {};
  return {page->hashes, page->hashes + page->count};
}

std::vector<std::string> EmbeddedAssets::script_hashes(std::string_view key) const {
  std::vector<std::string> hashes = global_hashes();
  for (std::string& hash : page_hashes(key)) hashes.push_back(std::move(hash));
  return hashes;
}

}  // namespace kelvo::app_config
