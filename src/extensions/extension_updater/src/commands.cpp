// Installing extension packages from a file or a store download, and the
// store's update check and updates. The work is the installer's and the
// updater's; these handlers decode, call and shape the replies.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/extension_installer/extension_installer.h"
#include "kelvo/extension_updater/commands.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "updater.h"

namespace kelvo::extension_updater {

namespace {

using extension_updater::AvailableUpdate;
template <class T>
using AsyncAnswer = boost::asio::awaitable<Expected<T, AppError>>;

struct FileArgs {
  std::string file_path;
};
KELVO_FIELDS(FileArgs, file_path);

struct UrlArgs {
  std::string download_url;
  std::string extension_id;
  std::string extension_name;
  std::string version;
  std::optional<std::string> checksum;
};
KELVO_FIELDS(UrlArgs, download_url, extension_id, extension_name, version, checksum);

struct StoreArgs {
  std::string store_api_base_url;
};
KELVO_FIELDS(StoreArgs, store_api_base_url);

struct PackageUpdateArgs {
  AvailableUpdate update;
};
KELVO_FIELDS(PackageUpdateArgs, update);

struct UpdatesArgs {
  std::vector<AvailableUpdate> updates;
};
KELVO_FIELDS(UpdatesArgs, updates);

// A cancelled dialog answers null.
kelvo::Json show_open_extension_dialog(ipc::Call& call) {
  auto dialog = call.managed_state().try_get<host::DialogPlugin>();
  if (!dialog) return nullptr;
  host::DialogRequest request;
  request.kind = host::DialogKind::Open;
  request.filters = {{"Kelvo Package", {"kelvo"}}};
  auto answer = dialog->show(std::move(request));
  if (!answer.confirmed || answer.paths.empty()) return nullptr;
  return answer.paths.front().string();
}

AsyncAnswer<void> install_extension_from_file(ipc::Call& call, FileArgs args) {
  auto pending =
      extension_installer::install_from_file(call.managed_state(), std::move(args.file_path));
  auto result = co_await std::move(pending);
  co_return result;
}

AsyncAnswer<void> install_extension_from_url(ipc::Call& call, UrlArgs args) {
  auto pending = extension_installer::install_from_url(
      call.managed_state(),
      {std::move(args.download_url), std::move(args.extension_id), std::move(args.extension_name),
       std::move(args.version), std::move(args.checksum)});
  auto result = co_await std::move(pending);
  co_return result;
}

AsyncAnswer<std::vector<AvailableUpdate>> check_extension_updates(ipc::Call& call, StoreArgs args) {
  auto pending = extension_updater::check_for_updates(call.managed_state(),
                                                      std::move(args.store_api_base_url));
  auto result = co_await std::move(pending);
  co_return result;
}

AsyncAnswer<void> update_extension_handler(ipc::Call& call, PackageUpdateArgs args) {
  auto pending = extension_updater::update_extension(call.managed_state(), std::move(args.update));
  auto result = co_await std::move(pending);
  co_return result;
}

// [[id, {"Ok": null}], [id, {"Err": "<display text>"}], ...] in the order given.
boost::asio::awaitable<kelvo::Json> update_all_extensions(ipc::Call& call, UpdatesArgs args) {
  auto outcomes_pending =
      extension_updater::update_all(call.managed_state(), std::move(args.updates));
  auto outcomes = co_await std::move(outcomes_pending);
  auto out = kelvo::Json::array();
  for (const auto& [id, outcome] : outcomes) {
    kelvo::Json result =
        outcome ? kelvo::Json{{"Ok", nullptr}} : kelvo::Json{{"Err", outcome.error().message()}};
    out.push_back({id, std::move(result)});
  }
  co_return out;
}

}  // namespace

const ipc::CommandSet kExtensionPackagesCommands = {
    {"check_extension_updates", ipc::Async, ipc::bind<&check_extension_updates>},
    {"install_extension_from_file", ipc::Async, ipc::bind<&install_extension_from_file>},
    {"install_extension_from_url", ipc::Async, ipc::bind<&install_extension_from_url>},
    {"show_open_extension_dialog", ipc::Async, ipc::bind<&show_open_extension_dialog>},
    {"update_all_extensions", ipc::Async, ipc::bind<&update_all_extensions>},
    {"update_extension", ipc::Async, ipc::bind<&update_extension_handler>},
};

}  // namespace kelvo::extension_updater
