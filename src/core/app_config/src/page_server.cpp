#include <array>

#include "kelvo/app_config/embedded_assets.h"
#include "kelvo/base/utf8.h"

namespace kelvo::app_config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; bytes that do not form UTF-8 become U+FFFD instead of failing the request.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8::lossy(bytes);
}

std::string_view path_of(std::string_view url) {
  if (auto scheme = url.find("://");
      scheme != std::string_view::npos && url.find_first_of("/?#") > scheme) {
    url.remove_prefix(scheme + 3);
    url.remove_prefix(std::min(url.find_first_of("/?#"), url.size()));
  }
  return url.substr(0, std::min(url.find_first_of("?#"), url.size()));
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

AssetResponse serve_page(const EmbeddedAssets& assets, const ContentSecurityPolicy& policy,
                         std::string_view request_url) {
  std::string_view raw = path_of(request_url);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  AssetResponse response;
  for (const std::string& key : candidates) {
    if (auto body = assets.get(key)) {
      response.key = key;
      response.body = std::move(*body);
      break;
    }
  }
  response.content_type = std::string(content_type_for(response.key));
  if (response.key.ends_with(".html")) {
    response.content_security_policy =
        policy.with_script_sources(assets.script_hashes(response.key)).to_string();
  }
  return response;
}

}  // namespace kelvo::app_config
