/*
 * Answers a remote icon with the address of a file in the icon cache. fetch validates the address
 * and looks for a file under the key of extension and address; on a miss it downloads, checks,
 * processes and stores the image. The write comes after all checks, so a refused response is never
 * cached.
 */
#include "kelvo/icons/remote_icons.h"

#include "kelvo/base/ascii.h"
#include "kelvo/icons/remote_icon_cache.h"
#include "kelvo/icons/remote_icon_image.h"

namespace kelvo::icons {
namespace {

constexpr std::string_view kIconUrlPrefix = "kelvo-icon://localhost/";

// The client takes the scheme in lower case only; the key keeps the address as sent.
std::string with_lower_scheme(std::string_view url) {
  std::string out(url);
  for (std::size_t i = 0; i < out.size() && out[i] != ':'; ++i) out[i] = ascii::to_lower(out[i]);
  return out;
}

}  // namespace

kelvo::Expected<std::string, kelvo::AppError> RemoteIconService::fetch(
    std::string_view extension_id, std::string_view url) const {
  if (auto valid = validate_remote_url(url); !valid) return kelvo::Unexpected(valid.error());
  const std::string key = cache_key(extension_id, url);
  if (auto cached = cached_icon(cache_dir_, key)) return std::string(kIconUrlPrefix) + *cached;

  auto fetched = fetch_icon_bytes(with_lower_scheme(url), settings_);
  if (!fetched) return kelvo::Unexpected(std::move(fetched).error());
  if (fetched->status < 200 || fetched->status > 299)
    return kelvo::Unexpected(kelvo::AppError::validation("Remote icon request returned HTTP " +
                                                         std::to_string(fetched->status)));
  if (!fetched->final_url.starts_with("https://"))
    return kelvo::Unexpected(kelvo::AppError::validation("Remote icons must be served over HTTPS"));

  auto icon = process_remote_icon(fetched->body);
  if (!icon) return kelvo::Unexpected(std::move(icon).error());
  // The file extension comes from the processed image, not from the address, so the lookup above
  // has to work with the key alone.
  const std::string name = "remote-" + key + "." + std::string(icon->extension);
  if (auto written = write_cache_file(cache_dir_, name, icon->bytes); !written)
    return kelvo::Unexpected(written.error());
  // Runs after the write, so the new file is already in the folder when the cap is applied.
  trim_remote_icons(cache_dir_, name, kRemoteIconCacheCap);
  return std::string(kIconUrlPrefix) + name;
}

}  // namespace kelvo::icons
