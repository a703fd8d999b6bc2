#pragma once
// The front end compiled into the program: Brotli-compressed files keyed by their path in the
// build output ("/index.html"), with the script hashes that go into each page's policy.
// Files are decompressed on every request; nothing is cached.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/app_config/security_policy.h"

namespace kelvo::app_config {

namespace detail {
struct AssetTable;
}

class EmbeddedAssets {
 public:
  // The front end this program was built with.
  static const EmbeddedAssets& builtin();
  explicit EmbeddedAssets(const detail::AssetTable& table) : table_(&table) {}

  // The decompressed bytes, or nothing when the key is absent. Keys match exactly.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  std::size_t compressed_size(std::string_view key) const;

  // Hashes of every script file, sorted, then the inline-script hashes of the page `key`.
  std::vector<std::string> script_hashes(std::string_view key) const;
  std::vector<std::string> global_hashes() const;
  std::vector<std::string> page_hashes(std::string_view key) const;

 private:
  const detail::AssetTable* table_;
};

std::string_view content_type_for(std::string_view key);

struct AssetResponse {
  std::string key;  // the asset that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // set for HTML pages only
};

// Answers a page request (a URL or just its path): query and fragment dropped, one trailing
// "/" removed, percent-decoded; then the path, the path + ".html", the path + "/index.html"
// and finally "/index.html". HTML pages carry `policy` with their script hashes in script-src.
AssetResponse serve_page(const EmbeddedAssets& assets, const ContentSecurityPolicy& policy,
                         std::string_view request_url);

}  // namespace kelvo::app_config
