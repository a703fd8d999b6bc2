// The extension builder's commands: the runtime check, a build's start,
// answers and cancel (their failures plain texts), and the listing, search
// and secret scan of the extensions it wrote.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "created_extensions.h"
#include "kelvo/base/json.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/ext_builder/commands.h"
#include "kelvo/ext_builder/ext_builder.h"
#include "kelvo/host/user_home.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/runtimes/size_lookup.h"
#include "secret_scan.h"

namespace kelvo::ext_builder {

namespace {

using ext_builder::CreatedExtensions;
using ext_builder::CreatedExtensionSummary;
using ext_builder::ExtBuilder;
template <class T>
using BuilderAnswer = boost::asio::awaitable<Expected<T, std::string>>;

struct ExtBuilderStartArgs {
  std::string prompt;
  std::string target_dir;
  std::string capability_spec_dir;
};
KELVO_FIELDS(ExtBuilderStartArgs, prompt, target_dir, capability_spec_dir);

struct ExtBuilderAnswerArgs {
  std::string line;
};
KELVO_FIELDS(ExtBuilderAnswerArgs, line);

struct CreatedExtensionsQueryArgs {
  std::string query;
};
KELVO_FIELDS(CreatedExtensionsQueryArgs, query);

// The secret stays in a SecretString; the handler lends the scan a view of it, valid because the
// arguments outlive that synchronous call.
struct SecretScanArgs {
  std::string path;
  SecretString secret;
};
KELVO_FIELDS(SecretScanArgs, path, secret);

// Taking the shared_ptr by value keeps the builder alive in the coroutine's frame while it is
// suspended. An empty array means that nothing has to be downloaded.
BuilderAnswer<kelvo::Json> ext_builder_check_runtimes(std::shared_ptr<ExtBuilder> builder) {
  auto checking = builder->missing_runtimes();
  // An awaitable can be moved but not copied, so awaiting a named one needs the std::move.
  auto missing = co_await std::move(checking);
  // The builder reports an AppError here, but this command fails with plain text, so only the
  // message is passed on.
  if (!missing) co_return Unexpected(missing.error().message());
  auto out = kelvo::Json::array();
  for (const auto& runtime : *missing) out.push_back(runtimes::to_json(runtime));
  co_return out;
}

BuilderAnswer<kelvo::Json> ext_builder_start(ExtBuilderStartArgs args,
                                             std::shared_ptr<ExtBuilder> builder) {
  // The request is filled by position, and its three fields are all strings: a swapped pair would
  // still compile, so keep the order of BuildRequest.
  auto starting = builder->start(
      {std::move(args.prompt), std::move(args.target_dir), std::move(args.capability_spec_dir)});
  auto started = co_await std::move(starting);
  co_return started;
}

BuilderAnswer<void> ext_builder_answer(ExtBuilderAnswerArgs args,
                                       std::shared_ptr<ExtBuilder> builder) {
  // ExtBuilder::answer appends the line feed itself; a line that already ends in one would put an
  // empty line after it on the sidecar's input.
  auto answering = builder->answer(std::move(args.line));
  auto answered = co_await std::move(answering);
  co_return answered;
}

// Succeeds whether or not a build was held, as the builder's cancel gives no result to tell the
// two apart.
BuilderAnswer<void> ext_builder_cancel(std::shared_ptr<ExtBuilder> builder) {
  auto cancelling = builder->cancel();
  co_await std::move(cancelling);
  co_return Expected<void, std::string>{};
}

// An unknown home folder is an error, while a home without the extensions folder gives an empty
// list.
Expected<std::vector<CreatedExtensionSummary>, AppError> list_created_extensions(
    CreatedExtensions& created, const host::UserHome& home) {
  auto base = ext_builder::home_extensions_base(home.path);
  if (!base) return Unexpected(std::move(base).error());
  return created.list(*base);
}

Expected<std::vector<CreatedExtensionSummary>, AppError> search_created_extensions(
    const CreatedExtensionsQueryArgs& args, CreatedExtensions& created,
    const host::UserHome& home) {
  // The base is worked out on each call and handed to the shared CreatedExtensions, which locks
  // for itself.
  auto base = ext_builder::home_extensions_base(home.path);
  if (!base) return Unexpected(std::move(base).error());
  return created.search(*base, args.query);
}

// The first file holding the secret, or null.
Expected<kelvo::Json, AppError> scan_extension_for_secret_handler(const SecretScanArgs& args) {
  auto found = ext_builder::scan_extension_for_secret(args.path, args.secret.view());
  if (!found) return Unexpected(std::move(found).error());
  // Two layers are unpacked: the outer one says whether the scan worked, the inner one whether it
  // found a file. A scan that finds nothing is therefore a success holding null.
  if (!*found) return kelvo::Json(nullptr);
  return kelvo::Json(std::move(**found));
}

}  // namespace

// The strings are the names the commands are registered under, apart from the function names: the
// secret scan's handler has a longer one. Handlers that return an awaitable are marked Async, the
// plain ones Sync.
const ipc::CommandSet kExtBuilderCommands = {
    {"list_created_extensions", ipc::Sync, ipc::bind<&list_created_extensions>},
    {"scan_extension_for_secret", ipc::Sync, ipc::bind<&scan_extension_for_secret_handler>},
    {"search_created_extensions", ipc::Sync, ipc::bind<&search_created_extensions>},
    {"ext_builder_answer", ipc::Async, ipc::bind<&ext_builder_answer>},
    {"ext_builder_cancel", ipc::Async, ipc::bind<&ext_builder_cancel>},
    {"ext_builder_check_runtimes", ipc::Async, ipc::bind<&ext_builder_check_runtimes>},
    {"ext_builder_start", ipc::Async, ipc::bind<&ext_builder_start>},
};

}  // namespace kelvo::ext_builder
