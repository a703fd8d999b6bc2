/*
 * Answers icon requests from the cache folder and stores new downloads there. A caller asks the
 * cache first, and only on a miss downloads the address and hands the answer back to be checked,
 * converted, written and named. Both steps derive the file name from the same extension id and
 * unchanged address, so a stored icon is found again.
 */
#include "kelvo/remote_icons/remote_icons.h"

#include "kelvo/base/ascii.h"
#include "remote_icon_cache.h"
#include "remote_icon_image.h"

namespace kelvo::remote_icons {
namespace {

constexpr std::string_view kIconUrlPrefix = "kelvo-icon://localhost/";

}  // namespace

// The request machinery takes the scheme in lower case only; the key keeps the address as sent.
std::string remote_request_url(std::string_view url) {
  std::string out(url);
  for (std::size_t i = 0; i < out.size() && out[i] != ':'; ++i) out[i] = ascii::to_lower(out[i]);
  return out;
}

kelvo::Expected<std::optional<std::string>, kelvo::AppError> RemoteIconService::cached(
    std::string_view extension_id, std::string_view url) const {
  if (auto valid = validate_remote_url(url); !valid) return kelvo::Unexpected(valid.error());
  if (auto cached = cached_icon(cache_dir_, cache_key(extension_id, url)))
    return std::string(kIconUrlPrefix) + *cached;
  // An empty optional inside a success means a miss, which the caller must tell apart from a
  // refused address.
  return std::optional<std::string>();
}

kelvo::Expected<std::string, kelvo::AppError> RemoteIconService::keep(
    std::string_view extension_id, std::string_view url, const FetchedIcon& fetched) const {
  if (fetched.status < 200 || fetched.status > 299)
    return kelvo::Unexpected(kelvo::AppError::validation("Remote icon request returned HTTP " +
                                                         std::to_string(fetched.status)));
  if (!fetched.final_url.starts_with("https://"))
    return kelvo::Unexpected(kelvo::AppError::validation("Remote icons must be served over HTTPS"));

  auto icon = process_remote_icon(fetched.body);
  if (!icon) return kelvo::Unexpected(std::move(icon).error());
  const std::string name =
      "remote-" + cache_key(extension_id, url) + "." + std::string(icon->extension);
  if (auto written = write_cache_file(cache_dir_, name, icon->bytes); !written)
    return kelvo::Unexpected(written.error());
  // Trimming runs after the write so that the new file is counted, and its name is passed so that
  // it is not deleted.
  trim_remote_icons(cache_dir_, name, kRemoteIconCacheCap);
  return std::string(kIconUrlPrefix) + name;
}

}  // namespace kelvo::remote_icons
