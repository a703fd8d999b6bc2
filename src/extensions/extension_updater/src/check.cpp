// Asking the store which installed extensions have newer versions, and
// screening every offer it makes against what is installed.

#include <algorithm>
#include <cctype>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_installer/download.h"
#include "kelvo/extension_installer/package_flow.h"
#include "kelvo/extension_installer/versions.h"
#include "kelvo/platform/http_client_async.h"
#include "log_source.h"
#include "updater.h"

namespace kelvo::extension_updater {

namespace {

struct LocalExtensionVersion {
  std::string id;
  std::string version;
};

bool is_loopback_http(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  url.remove_prefix(7);
  const auto host = url.substr(0, url.find_first_of("/?#"));
  auto is = [&](std::string_view name) {
    return host == name || (host.starts_with(name) && host.substr(name.size()).starts_with(':'));
  };
  return is("localhost") || is("[::1]") || host.starts_with("127.");
}

// The store sees every installed version; plain http would let anyone on the
// way change the offers it sends back.
Expected<void, AppError> check_store_address(std::string_view base) {
  if (base.starts_with("https://") || is_loopback_http(base)) return {};
  return Unexpected(
      AppError::validation("Store requests require HTTPS. Insecure URL: " + std::string(base)));
}

}  // namespace

Expected<void, AppError> validate_update_offer(const AvailableUpdate& offer,
                                               const std::string& installed_version) {
  if (auto valid = extension_discovery::validate_extension_id(offer.extension_id); !valid)
    return valid;
  if (auto error = extension_installer::strict_version_error(installed_version))
    return Unexpected(AppError::validation("Invalid installed version: " + *error));
  if (auto error = extension_installer::strict_version_error(offer.latest_version))
    return Unexpected(AppError::validation("Invalid update version: " + *error));
  if (offer.current_version != installed_version ||
      extension_installer::compare_versions(offer.latest_version, installed_version) <= 0)
    return Unexpected(AppError::validation("Update must upgrade the installed version"));
  if (auto secure = extension_installer::validate_download_url(offer.download_url); !secure)
    return secure;
  const auto& checksum = offer.checksum;
  bool well_formed = checksum.size() == 71 && checksum.starts_with("sha256:");
  for (std::size_t i = 7; well_formed && i < checksum.size(); ++i)
    well_formed = std::isxdigit(static_cast<unsigned char>(checksum[i])) != 0;
  if (!well_formed) return Unexpected(AppError::validation("Update requires a SHA-256 checksum"));
  return {};
}

boost::asio::awaitable<Expected<std::vector<AvailableUpdate>, AppError>> check_for_updates(
    const host::ManagedState& app, std::string store_api_base_url) {
  auto context = extension_installer::packaging_of(app);
  if (!context) co_return Unexpected(std::move(context).error());
  std::vector<LocalExtensionVersion> installed;
  for (const auto& record : context->registry->all())
    if (!record->is_built_in) installed.push_back({record->manifest.id, record->manifest.version});
  if (installed.empty()) co_return std::vector<AvailableUpdate>{};

  while (store_api_base_url.ends_with('/')) store_api_base_url.pop_back();
  if (auto secure = check_store_address(store_api_base_url); !secure)
    co_return Unexpected(std::move(secure).error());
  kelvo::Json body = {{"extensions", kelvo::Json::array()}};
  for (const auto& entry : installed)
    body["extensions"].push_back({{"id", entry.id}, {"version", entry.version}});

  const auto& options = context->packages->download();
  platform::HttpRequest request;
  request.method = "POST";
  request.url = store_api_base_url + "/api/extensions/check-updates";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = options.total_timeout;
  request.connect_timeout = options.connect_timeout;
  request.trust_anchor_pem = options.trust_anchor_pem;
  const auto address = request.url;
  auto response_pending = platform::http_send_async(std::move(request));
  auto response = co_await std::move(response_pending);
  if (!response) co_return Unexpected(response.error().to_app_error());
  if (response->status < 200 || response->status > 299)
    co_return Unexpected(
        AppError::network("HTTP status " + std::to_string(response->status) + " for " + address));
  auto offers = parse_check_updates_response(response->body);
  if (!offers) co_return Unexpected(AppError::network(offers.error()));

  std::vector<AvailableUpdate> accepted;
  for (auto& offer : *offers) {
    auto asked = std::find_if(installed.begin(), installed.end(),
                              [&](const auto& entry) { return entry.id == offer.extension_id; });
    if (asked == installed.end()) {
      log_warn(kLogSource, "Update offered for unrequested extension '" + offer.extension_id +
                               "' \xE2\x80\x94 ignoring");
      continue;
    }
    if (auto valid = validate_update_offer(offer, asked->version); !valid) {
      log_warn(kLogSource, "Invalid update offer for '" + offer.extension_id +
                               "': " + valid.error().message() + " \xE2\x80\x94 ignoring");
      continue;
    }
    accepted.push_back(std::move(offer));
  }
  co_return accepted;
}

}  // namespace kelvo::extension_updater
