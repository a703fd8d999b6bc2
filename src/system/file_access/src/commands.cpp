// Commands of file access: scoped reads, existence checks, globbing, icons,
// thumbnails and read-only queries for extensions; plain reads, writes, trashing, terminals,
// Quick Look and showing items in the file manager for the host windows. Each runs on the
// blocking pool but Quick Look, which awaits its path check there and then the main thread.

#include "kelvo/file_access/file_access.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/file_access/commands.h"
#include "kelvo/file_access/desktop_actions.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/quicklook.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::file_access {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using file_access::FileAccess;
using Access = std::shared_ptr<FileAccess>;
using Picture = std::optional<std::filesystem::path>;

// An empty extension_id marks a call from a host window. FileAccess then checks the path against
// the host's directories and does not use the permission registry; with an id, the path has to
// fall within that extension's scope.
struct AccessPathArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
};
KELVO_FIELDS(AccessPathArgs, extension_id, path_str);

// max_dim goes through thumbnail_dimension before use, so a missing value becomes 256 and others
// are clamped to 16 through 512.
struct FileThumbnailArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  std::optional<std::uint32_t> max_dim;
};
KELVO_FIELDS(FileThumbnailArgs, extension_id, path_str, max_dim);

// A missing max_bytes reads the first 50,000 bytes. Larger requests are capped at 1,048,576 bytes
// for extensions and at 64 MiB for the host.
struct ReadTextArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  std::optional<std::uint32_t> max_bytes;
};
KELVO_FIELDS(ReadTextArgs, extension_id, path_str, max_bytes);

struct ReadRangeArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  file_access::FileReadRangeOptions opts;
};
KELVO_FIELDS(ReadRangeArgs, extension_id, path_str, opts);

// params are the values bound to the statement; a missing list and an empty one reach the query
// alike.
struct DatabaseQueryArgs {
  std::optional<std::string> extension_id;
  std::string path_str;
  std::string sql;
  std::optional<std::vector<kelvo::Json>> params;
};
KELVO_FIELDS(DatabaseQueryArgs, extension_id, path_str, sql, params);

// extension_id is optional in type only: files_glob turns away a call without one, because a glob
// is measured against an extension's scope.
struct GlobArgs {
  std::optional<std::string> extension_id;
  std::string pattern;
  std::optional<std::uint32_t> max_results;
};
KELVO_FIELDS(GlobArgs, extension_id, pattern, max_results);

struct GlobEntriesArgs {
  std::optional<std::string> extension_id;
  std::string pattern;
  file_access::FileGlobEntriesOptions opts;
};
KELVO_FIELDS(GlobEntriesArgs, extension_id, pattern, opts);

// There is no extension_id here, so commands taking these arguments never ask the permission
// registry. What limits them is the path check done further down, in FileAccess or in the desktop
// actions.
struct HostPathArgs {
  std::string path_str;
};
KELVO_FIELDS(HostPathArgs, path_str);

struct PreviewArgs {
  std::string path_str;
  std::optional<std::uint32_t> max_bytes;
};
KELVO_FIELDS(PreviewArgs, path_str, max_bytes);

struct WriteTextArgs {
  std::string path_str;
  std::string content;
};
KELVO_FIELDS(WriteTextArgs, path_str, content);

// Elements stay plain JSON values so that the handler can check each one itself and answer with
// its own message. Each element is one byte: [72, 105] writes "Hi".
struct WriteBinaryArgs {
  std::string path_str;
  std::vector<kelvo::Json> content;
};
KELVO_FIELDS(WriteBinaryArgs, path_str, content);

// For an extension, false means "missing but within scope"; a path outside the scope is an error,
// not false.
ipc::Answer<bool> files_exists(const AccessPathArgs& args, FileAccess& access,
                               ExtensionPermissionRegistry& registry) {
  return access.exists(registry, args.extension_id, args.path_str);
}

// The text is decoded with replacement, so bytes that are not valid UTF-8 do not make the call
// fail.
ipc::Answer<std::string> files_read_text(const ReadTextArgs& args, FileAccess& access,
                                         ExtensionPermissionRegistry& registry) {
  return access.read_text(registry, args.extension_id, args.path_str, args.max_bytes);
}

ipc::Answer<file_access::FileChunk> files_read_range(const ReadRangeArgs& args, FileAccess& access,
                                                     ExtensionPermissionRegistry& registry) {
  return access.read_range(registry, args.extension_id, args.path_str, args.opts);
}

ipc::Answer<kelvo::Json> files_query(const DatabaseQueryArgs& args, FileAccess& access,
                                     ExtensionPermissionRegistry& registry) {
  // Missing params become an empty array, not null, so the query is handed an array in both cases.
  const auto params = args.params ? kelvo::Json(*args.params) : kelvo::Json::array();
  return access.query(registry, args.extension_id, args.path_str, args.sql, params);
}

ipc::Answer<std::vector<std::string>> files_glob(const GlobArgs& args, FileAccess& access,
                                                 ExtensionPermissionRegistry& registry) {
  // This check has to precede the dereference below: glob takes a plain string and has no branch
  // for the host.
  if (!args.extension_id)
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:glob requires an extension caller"));
  return access.glob(registry, *args.extension_id, args.pattern, args.max_results);
}

ipc::Answer<std::vector<file_access::FileGlobEntry>> files_glob_entries(
    const GlobEntriesArgs& args, FileAccess& access, ExtensionPermissionRegistry& registry) {
  // Same rule as in files_glob: without an extension there is no scope to list, and the id is
  // dereferenced right after.
  if (!args.extension_id)
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:globEntries requires an extension caller"));
  return access.glob_entries(registry, *args.extension_id, args.pattern, args.opts);
}

// The scheme address of the picture `make` produced, or null when there is none; a
// generation that throws is no picture either.
template <class F>
ipc::Answer<kelvo::Json> picture_url(F make) {
  // Stays empty unless `make` returns a picture.
  Picture file;
  try {
    file = make();
  } catch (const std::exception&) {
    // A default Json is null, so a failed generation looks to the caller like a file that has no
    // picture.
    return kelvo::Json();
  }
  if (!file) return kelvo::Json();
  // From here on a picture does exist, so failing to form its address is reported as an error
  // instead of null.
  auto url = thumbnail::thumb_url(*file);
  if (!url)
    return kelvo::Unexpected(kelvo::AppError::other("generated thumbnail path has no file name"));
  return kelvo::Json(*url);
}

// The path check comes first and its refusal is passed on as an error; only what happens after it,
// in the extraction, can end as null. The lambda may capture by reference because picture_url runs
// it before returning.
ipc::Answer<kelvo::Json> files_icon(const AccessPathArgs& args, FileAccess& access,
                                    ExtensionPermissionRegistry& registry,
                                    thumbnail::ThumbnailState& thumbnails) {
  auto source = access.icon_source(registry, args.extension_id, args.path_str);
  if (!source) return kelvo::Unexpected(std::move(source).error());
  return picture_url([&] { return thumbnails.get_or_extract_icon(*source); });
}

ipc::Answer<kelvo::Json> files_thumbnail(const FileThumbnailArgs& args, FileAccess& access,
                                         ExtensionPermissionRegistry& registry,
                                         thumbnail::ThumbnailState& thumbnails) {
  // Clamped before anything else, so the generator is never asked for a size outside 16 through
  // 512.
  const auto dimension = file_access::thumbnail_dimension(args.max_dim);
  // For an extension this is the resolved path, so the image test below judges the file a link
  // leads to, not the link's own name.
  auto source = access.thumbnail_source(registry, args.extension_id, args.path_str);
  if (!source) return kelvo::Unexpected(std::move(source).error());
  // Extensions get pictures of images only; the host of any file.
  if (args.extension_id && !thumbnail::is_supported_image(*source)) return kelvo::Json();
  return picture_url([&] { return thumbnails.get_or_generate(*source, dimension, false); });
}

ipc::Answer<void> mkdir_absolute_handler(const HostPathArgs& args, FileAccess& access) {
  return access.mkdir_absolute(args.path_str);
}

ipc::Answer<kelvo::Json> read_text_preview_handler(const PreviewArgs& args, FileAccess& access) {
  auto text = access.read_text_preview(args.path_str, args.max_bytes);
  if (!text) return kelvo::Unexpected(std::move(text).error());
  // The outer layer carries the error, the inner one whether there is text at all. An empty text
  // is answered as "" and no text as null, so a caller can tell them apart.
  return *text ? kelvo::Json(**text) : kelvo::Json(nullptr);
}

ipc::Answer<std::string> read_text_file_absolute_handler(const HostPathArgs& args,
                                                         FileAccess& access) {
  return access.read_text_file_absolute(args.path_str);
}

// Shares write_file_absolute with the binary command; the content is passed on as the bytes it
// holds, without conversion.
ipc::Answer<void> write_text_file_absolute(const WriteTextArgs& args, FileAccess& access) {
  return access.write_file_absolute(args.path_str, args.content);
}

ipc::Answer<void> write_binary_file_recursive(const WriteBinaryArgs& args, FileAccess& access) {
  // All bytes are gathered before the write, so one bad element refuses the call while the target
  // is still untouched.
  std::string bytes;
  bytes.reserve(args.content.size());
  for (const auto& value : args.content) {
    // The type test must come first, since the range tests read the value as an integer. Both ends
    // are allowed: 0 and 255 pass, -1 and 256 are refused.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > 255)
      return kelvo::Unexpected(
          kelvo::AppError::validation("content must be an array of byte values from 0 to 255"));
    // The range check makes this cast keep the byte: 200 may read as a negative char, yet it is
    // written as 0xC8.
    bytes.push_back(static_cast<char>(value.get<std::int64_t>()));
  }
  return access.write_file_absolute(args.path_str, bytes);
}

// FileAccess refuses paths by the home directory and the application's own directories before
// anything is moved.
ipc::Answer<void> trash_path(const HostPathArgs& args, FileAccess& access) {
  return access.trash_path(args.path_str);
}

// The suffix keeps the address taken in the table below down to one function; under the plain name
// it would overload file_access::open_in_terminal.
ipc::Answer<void> open_in_terminal_handler(const HostPathArgs& args, platform::Opener& opener) {
  return file_access::open_in_terminal(opener, args.path_str);
}

// Needs only the opener: the path must be absolute and exist, but it is not compared with the
// host's directories.
ipc::Answer<void> show_in_file_manager_handler(const HostPathArgs& args, platform::Opener& opener) {
  return file_access::show_in_file_manager(opener, args.path_str);
}

// The toggle's answer, or the text of what it threw.
using Toggled = kelvo::Expected<bool, std::string>;

// The panel is driven on the main thread only: the toggle is posted there and awaited without
// holding a worker.
boost::asio::awaitable<ipc::Answer<void>> quick_look_path(
    HostPathArgs args, Access access, std::shared_ptr<platform::QuickLook> quick_look,
    std::shared_ptr<host::MainLoop> main_loop) {
  // The coroutine takes its arguments by value, and this lambda copies them again, because the
  // check runs on another thread while the coroutine is suspended.
  auto checked = host::await_blocking(access->blocking(), {"Quick Look"}, [=] {
    return file_access::validate_show_path(args.path_str);
  });
  auto valid = co_await std::move(checked);
  // A relative or missing path ends here, before the main thread is troubled.
  if (!valid) co_return valid;
  // Turns the posted task into something to await: the coroutine resumes once `done` has been
  // called with the answer.
  auto toggled = host::await_callback<Toggled>([=](host::Completion<Toggled> done) {
    // The task may run after this call has returned, so it owns its copies of the path, of `done`
    // and of the shared pointer that keeps the panel alive.
    main_loop->post([quick_look, path = std::filesystem::path(args.path_str), done] {
      // Both ways out of the toggle end in one value, so `done` is called once, outside the try.
      // An exception therefore becomes an answer; if it escaped, the coroutine would be left
      // without one.
      Toggled answer = [&]() -> Toggled {
        try {
          return quick_look->toggle(path);
        } catch (const std::exception& e) {
          return kelvo::Unexpected(std::string(e.what()));
        }
      }();
      done(std::move(answer));
    });
  });
  const Toggled answer = co_await std::move(toggled);
  // Three outcomes are told apart: an exception's text, false for a panel that is unavailable, and
  // true for success, which carries no value back.
  if (!answer)
    co_return kelvo::Unexpected(
        kelvo::AppError::other("Quick Look thread failed: " + answer.error()));
  if (!*answer) co_return kelvo::Unexpected(kelvo::AppError::other("Quick Look is unavailable"));
  co_return ipc::Answer<void>();
}

}  // namespace

// Maps each command name to its handler. Plain functions that may wait on the disk are Blocking;
// quick_look_path is the one coroutine and is Async, since it suspends instead of occupying a
// worker. A new handler that touches files directly belongs with the Blocking ones.
const ipc::CommandSet kFileAccessCommands = {
    {"files_exists", ipc::Blocking, ipc::bind<&files_exists>},
    {"files_glob", ipc::Blocking, ipc::bind<&files_glob>},
    {"files_glob_entries", ipc::Blocking, ipc::bind<&files_glob_entries>},
    {"files_icon", ipc::Blocking, ipc::bind<&files_icon>},
    {"files_query", ipc::Blocking, ipc::bind<&files_query>},
    {"files_read_range", ipc::Blocking, ipc::bind<&files_read_range>},
    {"files_read_text", ipc::Blocking, ipc::bind<&files_read_text>},
    {"files_thumbnail", ipc::Blocking, ipc::bind<&files_thumbnail>},
    {"mkdir_absolute", ipc::Blocking, ipc::bind<&mkdir_absolute_handler>},
    {"open_in_terminal", ipc::Blocking, ipc::bind<&open_in_terminal_handler>},
    {"quick_look_path", ipc::Async, ipc::bind<&quick_look_path>},
    {"read_text_file_absolute", ipc::Blocking, ipc::bind<&read_text_file_absolute_handler>},
    {"read_text_preview", ipc::Blocking, ipc::bind<&read_text_preview_handler>},
    {"show_in_file_manager", ipc::Blocking, ipc::bind<&show_in_file_manager_handler>},
    {"trash_path", ipc::Blocking, ipc::bind<&trash_path>},
    {"write_binary_file_recursive", ipc::Blocking, ipc::bind<&write_binary_file_recursive>},
    {"write_text_file_absolute", ipc::Blocking, ipc::bind<&write_text_file_absolute>},
};

}  // namespace kelvo::file_access
