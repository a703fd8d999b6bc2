// The command that reads another launcher's export file: the file read, the
// parse and the decryption are blocking work; application targets are
// matched against a copy of the indexed applications taken under the index's
// read lock.

#include "kelvo/raycast_import/commands.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/base/small_file.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/raycast_import/raycast_import.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::raycast_import {

namespace {

struct RaycastImportArgs {
  std::string path;
  std::optional<SecretString> password;
};
KELVO_FIELDS(RaycastImportArgs, path, password);

ipc::Answer<kelvo::Json> raycast_import_parse(const RaycastImportArgs& args,
                                              const search_engine::SearchState& search) {
  const raycast_import::ParseLimits limits;
  auto bytes = read_small_file(
      args.path,
      {.regular_only = true, .max_bytes = static_cast<std::size_t>(limits.max_file_bytes)});
  if (!bytes) return Unexpected(AppError::io(bytes.error()));
  std::optional<std::string_view> password;
  if (args.password) password = args.password->view();
  auto outcome = raycast_import::parse_export(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), password,
      limits);
  if (!outcome) return Unexpected(std::move(outcome).error());
  if (outcome->status == raycast_import::ParseOutcome::Status::Ok) {
    auto apps = search.read_items([](const search_engine::ItemList& items) {
      std::vector<search::Application> copied;
      for (const search::SearchableItem& item : items)
        if (const auto* app = std::get_if<search::Application>(&item.value)) copied.push_back(*app);
      return copied;
    });
    if (!apps) return Unexpected(AppError::lock());
    raycast_import::resolve_app_targets(outcome->bundle, *apps);
  }
  return raycast_import::to_json(*outcome);
}

}  // namespace

const ipc::CommandSet kRaycastImportCommands = {
    {"raycast_import_parse", ipc::Blocking, ipc::bind<&raycast_import_parse>},
};

}  // namespace kelvo::raycast_import
