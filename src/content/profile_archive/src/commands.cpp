// Commands of profile archives: the export and the import, blocking work on
// the blocking pool (files and one key derivation per call), and the two file
// dialogs, shown on the main thread and awaited without holding a thread.

#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "kelvo/base/secret_string.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/dialog_plugin.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/profile_archive/commands.h"
#include "kelvo/profile_archive/profile_archive.h"

namespace kelvo::profile_archive {

namespace {

using profile_archive::ProfileArchiveSettings;

struct ExportProfileArgs {
  std::string manifest_json;
  std::vector<profile_archive::CategoryEntry> categories;
  std::vector<profile_archive::AssetEntry> binary_assets;
  std::optional<SecretString> password;  // wiped when the call's arguments are released
  std::string destination;
};
KELVO_FIELDS(ExportProfileArgs, manifest_json, categories, binary_assets, password, destination);

struct ImportProfileArgs {
  std::string file_path;
  // Unset and empty mean the same to import_profile: sealed values then come back still sealed,
  // not as an error.
  std::optional<SecretString> password;
};
KELVO_FIELDS(ImportProfileArgs, file_path, password);

struct SaveProfileDialogArgs {
  std::string default_filename;
};
KELVO_FIELDS(SaveProfileDialogArgs, default_filename);

ipc::Answer<kelvo::Json> export_profile_handler(ExportProfileArgs args,
                                                ProfileArchiveSettings& settings) {
  // The braces fill ExportRequest by position, so these moves must stay in the order of its
  // members. The handler takes args by value so that it can move out of them.
  profile_archive::ExportRequest request{std::move(args.manifest_json), std::move(args.categories),
                                         std::move(args.binary_assets), std::move(args.password),
                                         std::move(args.destination)};
  auto written = profile_archive::export_profile(request, settings);
  if (!written) return Unexpected(std::move(written).error());
  // On success the reply is the destination path, just as the caller gave it.
  return kelvo::Json(std::move(*written));
}

ipc::Answer<kelvo::Json> import_profile_handler(const ImportProfileArgs& args) {
  // No limits are passed, so the default ImportLimits apply to each import started by this
  // command.
  auto contents = profile_archive::import_profile(args.file_path, args.password);
  if (!contents) return Unexpected(std::move(contents).error());
  return profile_archive::to_json(*contents);
}

using ChosenPath = std::optional<std::string>;

// Both dialogs start from this request and so offer the same file filter; the save dialog then
// adds a suggested name.
host::DialogRequest profile_dialog(host::DialogKind kind) {
  host::DialogRequest request;
  request.kind = kind;
  request.filters = {{"Kelvo Profile", {"kelvo"}}};
  return request;
}

// The panel runs on the main thread; the command only waits for its one answer.
boost::asio::awaitable<kelvo::Json> show_profile_dialog(host::DialogRequest request,
                                                        std::shared_ptr<host::DialogPlugin> dialog,
                                                        std::shared_ptr<host::MainLoop> main_loop) {
  // The outer lambda only posts the work and returns. The inner one runs later on the main loop,
  // so it holds its own copies of the request, the dialog and the completion instead of references
  // to the outer lambda's captures.
  auto answered = host::await_callback<ChosenPath>(
      [request = std::move(request), dialog, main_loop](host::Completion<ChosenPath> done) {
        main_loop->post([request, dialog, done] {
          // Stays empty when the user cancels, when a confirmed answer holds no path and when show
          // throws a std::exception. In all three cases done is still called, because the awaiting
          // coroutine resumes only through it.
          ChosenPath chosen;
          try {
            auto answer = dialog->show(request);
            if (answer.confirmed && !answer.paths.empty()) chosen = answer.paths.front().string();
          } catch (const std::exception&) {
            // A panel that fails closes without an answer.
          }
          done(std::move(chosen));
        });
      });
  const ChosenPath chosen = co_await std::move(answered);
  // Null tells the caller that no file was chosen; otherwise the reply is the path as a string.
  co_return chosen ? kelvo::Json(*chosen) : kelvo::Json(nullptr);
}

// The shared pointers are taken by value so that the coroutine frame owns them: the dialog and the
// loop must outlive the suspension, when the caller's own arguments may be gone.
boost::asio::awaitable<kelvo::Json> show_open_profile_dialog(
    std::shared_ptr<host::DialogPlugin> dialog, std::shared_ptr<host::MainLoop> main_loop) {
  auto shown = show_profile_dialog(profile_dialog(host::DialogKind::Open), std::move(dialog),
                                   std::move(main_loop));
  kelvo::Json chosen = co_await std::move(shown);
  co_return chosen;
}

boost::asio::awaitable<kelvo::Json> show_save_profile_dialog(
    SaveProfileDialogArgs args, std::shared_ptr<host::DialogPlugin> dialog,
    std::shared_ptr<host::MainLoop> main_loop) {
  host::DialogRequest request = profile_dialog(host::DialogKind::Save);
  request.file_name = std::move(args.default_filename);
  auto shown = show_profile_dialog(std::move(request), std::move(dialog), std::move(main_loop));
  kelvo::Json chosen = co_await std::move(shown);
  co_return chosen;
}

}  // namespace

// The two handlers marked Blocking do their file work on the thread that calls them and return a
// finished answer. The two marked Async are coroutines that suspend while the dialog is open.
const ipc::CommandSet kProfileCommands = {
    {"export_profile", ipc::Blocking, ipc::bind<&export_profile_handler>},
    {"import_profile", ipc::Blocking, ipc::bind<&import_profile_handler>},
    {"show_open_profile_dialog", ipc::Async, ipc::bind<&show_open_profile_dialog>},
    {"show_save_profile_dialog", ipc::Async, ipc::bind<&show_save_profile_dialog>},
};

}  // namespace kelvo::profile_archive
