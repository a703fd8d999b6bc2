// Commands of file access: scoped reads, existence checks, globbing, icons,
// thumbnails and read-only queries for extensions; plain reads, writes, trashing, terminals,
// Quick Look and showing items in the file manager for the host windows. Each moves its file
// work onto the blocking pool and awaits it; Quick Look then awaits the main thread.

#include "kelvo/file_access/file_access.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "command_sets.h"
#include "kelvo/extension_permissions/permission_registry.h"
#include "kelvo/file_access/desktop_actions.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/quicklook.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::commands {

namespace {

using extensions::ExtensionPermissionRegistry;
using file_access::FileAccess;
using Access = std::shared_ptr<FileAccess>;
using Registry = std::shared_ptr<ExtensionPermissionRegistry>;
using Thumbnails = std::shared_ptr<thumbnail::ThumbnailState>;
using Picture = std::optional<std::filesystem::path>;

// Awaits `work` run on the blocking pool; an exception becomes "<task> task failed: ...".
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> on_blocking(host::TaskExecutor& pool, const char* task, F work) {
  // An Asio awaitable starts only when awaited, so the pool reference must stay valid until then;
  // callers keep its owner alive in their own frame. The task name is held as a bare pointer, so
  // it should be a string literal.
  auto pending = host::await_blocking(pool, std::move(work), [task](const std::exception& e) -> R {
    // Only exceptions are turned into this text. An error that the work returns passes through
    // unchanged, and R must be an Expected holding an AppError for this to compile.
    return kelvo::Unexpected(
        kelvo::AppError::other(std::string(task) + " task failed: " + e.what()));
  });
  // An awaitable can be moved but not copied, hence the std::move here and at each co_await below.
  R result = co_await std::move(pending);
  co_return result;
}

// An extension_id names the calling extension; when it is absent the call comes from the host. The
// access functions get it together with the permission registry and decide from both.
struct PathArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
};
KELVO_ARGS(PathArgs, extension_id, path_str);

struct ThumbnailArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  std::optional<std::uint32_t> max_dim;
};
KELVO_ARGS(ThumbnailArgs, extension_id, path_str, max_dim);

struct ReadTextArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  std::optional<std::uint32_t> max_bytes;
};
KELVO_ARGS(ReadTextArgs, extension_id, path_str, max_bytes);

struct ReadRangeArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  file_access::FileReadRangeOptions opts;
};
KELVO_ARGS(ReadRangeArgs, extension_id, path_str, opts);

// The params are kept as raw JSON values, so their types reach the query as the caller wrote them.
struct QueryArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  std::string sql;
  std::optional<std::vector<kelvo::Json>> params;
};
KELVO_ARGS(QueryArgs, extension_id, path_str, sql, params);

struct GlobArgs {
  std::optional<std::string> extension_id;
  std::string pattern;
  std::optional<std::uint32_t> max_results;
};
KELVO_ARGS(GlobArgs, extension_id, pattern, max_results);

struct GlobEntriesArgs {
  std::optional<std::string> extension_id;
  std::string pattern;
  file_access::FileGlobEntriesOptions opts;
};
KELVO_ARGS(GlobEntriesArgs, extension_id, pattern, opts);

// There is no extension_id here, and the commands that take this struct use no permission
// registry: they serve the host windows.
struct HostPathArgs {
  std::string path_str;
};
KELVO_ARGS(HostPathArgs, path_str);

struct PreviewArgs {
  std::string path_str;
  std::optional<std::uint32_t> max_bytes;
};
KELVO_ARGS(PreviewArgs, path_str, max_bytes);

struct WriteTextArgs {
  std::string path_str;
  std::string content;
};
KELVO_ARGS(WriteTextArgs, path_str, content);

// The content arrives as a JSON array of numbers, kept as plain values so that the handler can
// check the range of each one itself.
struct WriteBinaryArgs {
  std::string path_str;
  std::vector<kelvo::Json> content;
};
KELVO_ARGS(WriteBinaryArgs, path_str, content);

// Functions returning a Reply are coroutines and take their arguments by value: the frame then
// owns them. A reference could dangle once the coroutine is suspended and its caller has returned.
template <class T>
using Reply = boost::asio::awaitable<kelvo::Expected<T, kelvo::AppError>>;

Reply<bool> files_exists(PathArgs args, Access access, Registry registry) {
  // The capture copies the arguments and the shared handles, so the work on the pool thread owns
  // all it uses. The other handlers follow the same pattern.
  auto pending = on_blocking(access->blocking(), "File exists", [=] {
    return access->exists(*registry, args.extension_id, args.path_str);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<std::string> files_read_text(ReadTextArgs args, Access access, Registry registry) {
  // An absent max_bytes is passed on as absent; the limit that then applies is chosen in
  // read_text.
  auto pending = on_blocking(access->blocking(), "File read", [=] {
    return access->read_text(*registry, args.extension_id, args.path_str, args.max_bytes);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<file_access::FileChunk> files_read_range(ReadRangeArgs args, Access access,
                                               Registry registry) {
  auto pending = on_blocking(access->blocking(), "File range", [=] {
    return access->read_range(*registry, args.extension_id, args.path_str, args.opts);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<kelvo::Json> files_query(QueryArgs args, Access access, Registry registry) {
  auto pending = on_blocking(access->blocking(), "File query", [=] {
    // Absent params become an empty array, so the query always gets an array and cannot tell a
    // missing list from an empty one.
    const auto params = args.params ? kelvo::Json(*args.params) : kelvo::Json::array();
    return access->query(*registry, args.extension_id, args.path_str, args.sql, params);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<std::vector<std::string>> files_glob(GlobArgs args, Access access, Registry registry) {
  // A glob is answered only for an extension. This check must stay ahead of the work below, which
  // dereferences extension_id without testing it again.
  if (!args.extension_id)
    co_return kelvo::Unexpected(
        kelvo::AppError::validation("files:glob requires an extension caller"));
  auto pending = on_blocking(access->blocking(), "File glob", [=] {
    return access->glob(*registry, *args.extension_id, args.pattern, args.max_results);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<std::vector<file_access::FileGlobEntry>> files_glob_entries(GlobEntriesArgs args,
                                                                  Access access,
                                                                  Registry registry) {
  // Same rule as in files_glob: the id must be known to be present before the lambda dereferences
  // it.
  if (!args.extension_id)
    co_return kelvo::Unexpected(
        kelvo::AppError::validation("files:globEntries requires an extension caller"));
  // Shares its task name with files_glob, so an exception in either reads "File glob task failed:
  // ...".
  auto pending = on_blocking(access->blocking(), "File glob", [=] {
    return access->glob_entries(*registry, *args.extension_id, args.pattern, args.opts);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

// The scheme address of a cached picture, or null when there is none.
kelvo::Expected<kelvo::Json, kelvo::AppError> picture_url(const Picture& file) {
  // A default Json is null, so no picture is a successful reply that callers must expect, not an
  // error.
  if (!file) return kelvo::Json();
  auto url = thumbnail::thumb_url(*file);
  if (!url)
    return kelvo::Unexpected(kelvo::AppError::other("generated thumbnail path has no file name"));
  return kelvo::Json(*url);
}

// Generation on the blocking pool; a failed one is no picture.
template <class F>
boost::asio::awaitable<Picture> make_picture(host::TaskExecutor& pool, F work) {
  // Unlike on_blocking, the handler drops the exception and yields an empty path, which
  // picture_url then turns into null. The work must therefore return a Picture.
  auto pending =
      host::await_blocking(pool, std::move(work), [](const std::exception&) { return Picture(); });
  Picture result = co_await std::move(pending);
  co_return result;
}

Reply<kelvo::Json> files_icon(PathArgs args, Access access, Registry registry,
                              Thumbnails thumbnails) {
  // The work takes two steps on two pools: the permission and path check on the file pool, then
  // the extraction on the thumbnail pool.
  auto pending = on_blocking(access->blocking(), "File icon validation", [=] {
    return access->icon_source(*registry, args.extension_id, args.path_str);
  });
  auto source = co_await std::move(pending);
  // A refused path is a real error and ends the command here; only a failed extraction, later on,
  // is softened to null.
  if (!source) co_return kelvo::Unexpected(std::move(source).error());
  // The checked path is copied into the lambda, and extraction uses that path and not the caller's
  // original text.
  auto made = make_picture(thumbnails->blocking(),
                           [=, path = *source] { return thumbnails->get_or_extract_icon(path); });
  co_return picture_url(co_await std::move(made));
}

Reply<kelvo::Json> files_thumbnail(ThumbnailArgs args, Access access, Registry registry,
                                   Thumbnails thumbnails) {
  // Turns the optional max_dim into a definite size before anything else, so the work below needs
  // no default of its own.
  const auto dimension = file_access::thumbnail_dimension(args.max_dim);
  // The source must be resolved before the image test and the generation, as both work on the
  // resolved path and not on path_str.
  auto source = access->thumbnail_source(*registry, args.extension_id, args.path_str);
  if (!source) co_return kelvo::Unexpected(std::move(source).error());
  // Extensions get pictures of images only; the host of any file.
  if (args.extension_id && !thumbnail::is_supported_image(*source)) co_return kelvo::Json();
  // Reached by the host for any file and by an extension only for a supported image. A failure
  // from here on yields null.
  auto made = make_picture(thumbnails->blocking(), [=, path = *source] {
    return thumbnails->get_or_generate(path, dimension, false);
  });
  co_return picture_url(co_await std::move(made));
}

Reply<void> mkdir_absolute(HostPathArgs args, Access access) {
  auto pending = on_blocking(access->blocking(), "Make directory",
                             [=] { return access->mkdir_absolute(args.path_str); });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<kelvo::Json> read_text_preview(PreviewArgs args, Access access) {
  // The return type is spelled out because the branches return different types, an Unexpected and
  // a Json, which a lambda cannot deduce together.
  auto pending = on_blocking(access->blocking(), "Text preview",
                             [=]() -> kelvo::Expected<kelvo::Json, kelvo::AppError> {
                               auto text = access->read_text_preview(args.path_str, args.max_bytes);
                               if (!text) return kelvo::Unexpected(std::move(text).error());
                               // There are two layers: the outer one is an error and was handled
                               // above, the inner one says whether there is a preview at all. No
                               // preview gives null, while an empty text gives "", so the caller
                               // can tell them apart.
                               return *text ? kelvo::Json(**text) : kelvo::Json(nullptr);
                             });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<std::string> read_text_file_absolute(HostPathArgs args, Access access) {
  // The task name is the same as in files_read_text, so the text of an exception does not show
  // which of the two commands failed.
  auto pending = on_blocking(access->blocking(), "File read",
                             [=] { return access->read_text_file_absolute(args.path_str); });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<void> write_text_file_absolute(WriteTextArgs args, Access access) {
  // Text is handed over as the bytes of the string, through the same write_file_absolute that the
  // binary command uses.
  auto pending = on_blocking(access->blocking(), "File write", [=] {
    return access->write_file_absolute(args.path_str, args.content);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<void> write_binary_file_recursive(WriteBinaryArgs args, Access access) {
  // The whole array is checked and packed before any file work starts, so a bad value in the
  // middle leaves the target file untouched.
  std::string bytes;
  bytes.reserve(args.content.size());
  for (const auto& value : args.content) {
    // The integer test comes first, so 1.5 or "7" is refused before get is called. Of the
    // integers, -1 and 256 are refused, 0 and 255 accepted.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > 255)
      co_return kelvo::Unexpected(
          kelvo::AppError::validation("content must be an array of byte values from 0 to 255"));
    // Values above 127 may turn negative as a char but keep their bits: 255 is stored as the byte
    // 0xff.
    bytes.push_back(static_cast<char>(value.get<std::int64_t>()));
  }
  // The packed bytes are moved into the lambda, as the local string is not needed again.
  auto pending = on_blocking(access->blocking(), "File write", [=, bytes = std::move(bytes)] {
    return access->write_file_absolute(args.path_str, bytes);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<void> trash_path(HostPathArgs args, Access access) {
  auto pending =
      on_blocking(access->blocking(), "Trash", [=] { return access->trash_path(args.path_str); });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<void> open_in_terminal(HostPathArgs args, Access access,
                             std::shared_ptr<platform::Opener> opener) {
  // The FileAccess handle is used only for its pool; the opener does the work and is kept alive by
  // the captured pointer.
  auto pending = on_blocking(access->blocking(), "Terminal",
                             [=] { return file_access::open_in_terminal(*opener, args.path_str); });
  auto result = co_await std::move(pending);
  co_return result;
}

Reply<void> show_in_file_manager(HostPathArgs args, Access access,
                                 std::shared_ptr<platform::Opener> opener) {
  // Built like open_in_terminal, with an exception reported as "Reveal task failed: ...".
  auto pending = on_blocking(access->blocking(), "Reveal", [=] {
    return file_access::show_in_file_manager(*opener, args.path_str);
  });
  auto result = co_await std::move(pending);
  co_return result;
}

// The toggle's answer, or the text of what it threw.
using Toggled = kelvo::Expected<bool, std::string>;

// The panel is driven on the main thread only: the toggle is posted there and awaited without
// holding a worker.
Reply<void> quick_look_path(HostPathArgs args, Access access,
                            std::shared_ptr<platform::QuickLook> quick_look,
                            std::shared_ptr<host::MainLoop> main_loop) {
  // The path is checked on the pool first, so the main thread is not held up by file work and a
  // bad path never reaches the panel.
  auto checked = on_blocking(access->blocking(), "Quick Look",
                             [=] { return file_access::validate_show_path(args.path_str); });
  auto valid = co_await std::move(checked);
  // The error of the check is returned as it is, without the Quick Look wording used below.
  if (!valid) co_return valid;
  auto toggled = host::await_callback<Toggled>([=](host::Completion<Toggled> done) {
    // The posted function may run after this call has returned, so it holds its own copies: the
    // panel handle, the path and the completion.
    main_loop->post([quick_look, path = std::filesystem::path(args.path_str), done] {
      // The exception is caught on the main thread and carried back as text. Were it to escape,
      // done would not be called and the coroutine would go on waiting.
      Toggled answer = [&]() -> Toggled {
        try {
          return quick_look->toggle(path);
        } catch (const std::exception& e) {
          return kelvo::Unexpected(std::string(e.what()));
        }
      }();
      // Must be reached on both outcomes, as it is what resumes the waiting coroutine.
      done(std::move(answer));
    });
  });
  const Toggled answer = co_await std::move(toggled);
  if (!answer)
    co_return kelvo::Unexpected(
        kelvo::AppError::other("Quick Look thread failed: " + answer.error()));
  // There are three outcomes: a throw was reported above with its text, false means the panel
  // could not be used, and true falls through to success.
  if (!*answer) co_return kelvo::Unexpected(kelvo::AppError::other("Quick Look is unavailable"));
  // An Expected<void> without an error is the success value; the coroutine still has to return one
  // explicitly.
  co_return kelvo::Expected<void, kelvo::AppError>();
}

}  // namespace

// All of these are Async because the handlers are coroutines that suspend while a pool or the main
// thread works. A new handler needs an entry here to be callable, under the name that callers use.
const ipc::CommandSet kFileAccessCommands = {
    {"files_exists", ipc::Async, ipc::bind<&files_exists>},
    {"files_glob", ipc::Async, ipc::bind<&files_glob>},
    {"files_glob_entries", ipc::Async, ipc::bind<&files_glob_entries>},
    {"files_icon", ipc::Async, ipc::bind<&files_icon>},
    {"files_query", ipc::Async, ipc::bind<&files_query>},
    {"files_read_range", ipc::Async, ipc::bind<&files_read_range>},
    {"files_read_text", ipc::Async, ipc::bind<&files_read_text>},
    {"files_thumbnail", ipc::Async, ipc::bind<&files_thumbnail>},
    {"mkdir_absolute", ipc::Async, ipc::bind<&mkdir_absolute>},
    {"open_in_terminal", ipc::Async, ipc::bind<&open_in_terminal>},
    {"quick_look_path", ipc::Async, ipc::bind<&quick_look_path>},
    {"read_text_file_absolute", ipc::Async, ipc::bind<&read_text_file_absolute>},
    {"read_text_preview", ipc::Async, ipc::bind<&read_text_preview>},
    {"show_in_file_manager", ipc::Async, ipc::bind<&show_in_file_manager>},
    {"trash_path", ipc::Async, ipc::bind<&trash_path>},
    {"write_binary_file_recursive", ipc::Async, ipc::bind<&write_binary_file_recursive>},
    {"write_text_file_absolute", ipc::Async, ipc::bind<&write_text_file_absolute>},
};

}  // namespace kelvo::commands
