#pragma once
// Store updates of installed extensions. The front end asks the store which
// extensions have newer versions (check_for_updates), shows the offers and
// hands them back to update_extension or update_all, which build each new
// version in a staging root and swap it in, reporting each stage.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::host {
class ManagedState;
}

namespace kelvo::extension_updater {

struct AvailableUpdate {
  std::string extension_id;
  std::string name;
  std::string slug;
  std::string current_version;
  std::string latest_version;
  std::string download_url;
  std::string checksum;
  bool operator==(const AvailableUpdate&) const = default;
};
// As an argument: all seven keys required, unknown ones ignored; the seven
// strings as an array are accepted too.
KELVO_FIELDS(AvailableUpdate, extension_id, name, slug, current_version, latest_version,
             download_url, checksum);
KELVO_FIELDS_ARRAY_FORM(AvailableUpdate);
void to_json(kelvo::Json& out, const AvailableUpdate& update);
// The store's answer body: {"updates": [...]}, a repeated key anywhere refused.
Expected<std::vector<AvailableUpdate>, std::string> parse_check_updates_response(
    std::string_view body);

Expected<void, AppError> validate_update_offer(const AvailableUpdate& offer,
                                               const std::string& installed_version);

// The offers the store makes for the installed, non-built-in extensions that pass screening.
boost::asio::awaitable<Expected<std::vector<AvailableUpdate>, AppError>> check_for_updates(
    const host::ManagedState& app, std::string store_api_base_url);

// The canonical live directory: a real directory directly in the extensions directory.
Expected<std::filesystem::path, AppError> validate_update_target(
    const std::filesystem::path& extensions_dir, const AvailableUpdate& offer);
Expected<extension_manifest::ExtensionManifest, AppError> validate_update_package(
    const std::filesystem::path& package_dir, const AvailableUpdate& offer);

using Updated = Expected<void, AppError>;
boost::asio::awaitable<Updated> update_extension(const host::ManagedState& app,
                                                 AvailableUpdate offer);
using UpdateOutcome = std::pair<std::string, Updated>;
boost::asio::awaitable<std::vector<UpdateOutcome>> update_all(const host::ManagedState& app,
                                                              std::vector<AvailableUpdate> offers);

}  // namespace kelvo::extension_updater
