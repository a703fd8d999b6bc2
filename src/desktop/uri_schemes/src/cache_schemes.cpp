// The icon and thumbnail caches: plain file names directly inside one folder each.

#include "kelvo/base/debug_form.h"
#include "kelvo/base/log.h"
#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/scheme_registry.h"
#include "kelvo/uri_schemes/uri_schemes.h"
#include "scheme_text.h"

namespace kelvo::uri_schemes {
namespace {

constexpr std::string_view kLogSource = "kelvo::uri_schemes";

// Control characters escaped, so a decoded name cannot forge or break log lines.
std::string printable(std::string_view text) {
  // The cast to unsigned comes first because a plain char may be negative: UTF-8 bytes above 0x7F
  // would then count as below 0x20 and index kHex out of range. A newline (0x0A) gives the digits
  // 0 and 10, so it is written as \x0a.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Suffixes are compared exactly, case included, and a name that matches none of them is sent as
// PNG.
std::string_view icon_content_type(std::string_view name) {
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".gif")) return "image/gif";
  if (name.ends_with(".ico")) return "image/x-icon";
  return "image/png";
}

SchemeResponse serve_cache(const std::filesystem::path& root, const host::SchemeRequest& request,
                           std::string_view scheme,
                           std::string_view (*content_type)(std::string_view)) {
  auto file = read_cache_file(root, render_uri(request.url), scheme);
  // A refusal from read_cache_file is already a complete reply and is passed on unchanged.
  if (auto* error = std::get_if<SchemeResponse>(&file)) return std::move(*error);
  auto& served = std::get<CacheFile>(file);
  return {std::move(served.bytes), content_type(served.name), std::nullopt, 200};
}

}  // namespace

// The name is checked after decoding, and that same decoded text is opened and handed back, so an
// escape such as "%2e%2e" is judged as "..". A bad name gets its 403 before the disk is touched.
std::variant<CacheFile, SchemeResponse> read_cache_file(const std::filesystem::path& root,
                                                        std::string_view uri,
                                                        std::string_view scheme) {
  auto name = scheme_path(uri, scheme);
  if (name.ends_with('/')) name.remove_suffix(1);
  std::string decoded = utf8::lossy(percent_decode(name));
  // The cut follows decoding, so an escaped "?" or "#" ends the name too: "a.png%3Fv" becomes
  // "a.png". The min turns npos into the current size, which keeps a name without either character
  // whole.
  decoded.resize(std::min(decoded.find_first_of("#?"), decoded.size()));
  // A NUL would cut the name the system opens short of the one checked here.
  if (decoded.find("..") != std::string::npos ||
      decoded.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    log_warn(kLogSource,
             std::string(scheme) + " security violation (traversal): " + printable(decoded));
    return SchemeResponse::error(403);
  }
  // Without a folder the name would be read relative to the working folder.
  if (root.empty()) return SchemeResponse::error(404);
  const auto path = root / decoded;
  auto bytes = read_small_file(path, {.regular_only = true});
  if (!bytes) {
    log_debug(kLogSource, std::string(scheme) + " file not found in cache: " +
                              printable(debug_path(path)) + " (" + bytes.error() + ")");
    return SchemeResponse::error(404);
  }
  return CacheFile{std::move(decoded), std::move(*bytes)};
}

SchemeResponse handle_icon_request(const SchemeContext& context,
                                   const host::SchemeRequest& request) {
  log_debug(kLogSource, "Icon request URI: " + printable(render_uri(request.url)));
  return serve_cache(context.icon_cache, request, "kelvo-icon", icon_content_type);
}

SchemeResponse handle_thumbnail_request(const SchemeContext& context,
                                        const host::SchemeRequest& request) {
  // The type ignores the name, so a thumbnail is sent as PNG whatever its suffix.
  return serve_cache(context.thumbnail_cache, request, "kelvo-thumb",
                     [](std::string_view) -> std::string_view { return "image/png"; });
}

}  // namespace kelvo::uri_schemes
