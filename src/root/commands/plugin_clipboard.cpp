// The clipboard plug-in's commands, over the platform clipboard
// (kelvo/platform/clipboard.h), beside the fs plug-in's and with its argument
// rejection texts (plugin_calls.h); errors are JSON strings.
//
// Arguments (camelCase keys) -> reply:
//   plugin:clipboard-x|has_text    {} -> bool   whether the owner declares a
//   plugin:clipboard-x|has_rtf     {} -> bool   type that the matching read
//   plugin:clipboard-x|has_html    {} -> bool   takes: "UTF8_STRING",
//   plugin:clipboard-x|has_image   {} -> bool   "text/plain;charset=utf-8" or
//   plugin:clipboard-x|has_files   {} -> bool   "STRING"; "text/rtf";
//                                               "text/html"; "image/png";
//                                               "text/uri-list"
//   plugin:clipboard-x|read_text   {} -> "text" | null (none on the clipboard)
//   plugin:clipboard-x|read_rtf    {} -> "rtf" | null
//   plugin:clipboard-x|read_html   {} -> "html" | null
//   plugin:clipboard-x|read_image  {} -> "/path/clip-….png" | null: the PNG as a file of its
//                                  own (mode 0600) in the clipboard layer's per-user 0700
//                                  directory, Clipboard::image_directory(); the caller removes it
//   plugin:clipboard-x|read_files  {} -> ["/absolute/path", ...] (empty when none)
//   plugin:clipboard-x|write_text  {text} -> null
//   plugin:clipboard-x|write_rtf   {rtf, text?} -> null    (text: the plain-text alternative)
//   plugin:clipboard-x|write_html  {html, text?} -> null
//   plugin:clipboard-x|write_image {bytes?: [byte, ...], path?} -> null: exactly one of the
//                                  two, a PNG of at most 64 MiB; a path lies in the default
//                                  save folder below or is admitted by the call's scope
//   plugin:clipboard-x|write_files {files: ["/absolute/path", ...]} -> null (one or more)
//   plugin:clipboard-x|clear       {} -> null
//   plugin:clipboard-x|start_listening {} -> null: clipboard changes from now on emit
//                                  "plugin:clipboard-x://clipboard-changed" {changeCount}
//                                  (kelvo/clipboard/change_listener.h); one listener however often
//                                  it is started
//   plugin:clipboard-x|stop_listening  {} -> null: no change event after the reply
//   plugin:clipboard-x|get_default_save_image_path {} -> "<data dir>/clipboard_cache", where
//                                  the clipboard history keeps its images
// Every write replaces all the clipboard held. A clipboard failure answers its display text.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "command_sets.h"
#include "kelvo/clipboard/change_listener.h"
#include "kelvo/clipboard/image_cache.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/platform/clipboard.h"
#include "plugin_calls.h"

namespace kelvo::commands {

namespace {

namespace fs = std::filesystem;
using ClipboardBytes = std::vector<std::uint8_t>;
using platform::Clipboard;
using platform::ClipboardContents;

constexpr std::size_t kClipboardMaxImageBytes = 64u << 20;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

constexpr std::array<std::string_view, 3> kClipboardTextTypes = {
    "UTF8_STRING", "text/plain;charset=utf-8", "STRING"};
constexpr std::array<std::string_view, 1> kClipboardRtfTypes = {"text/rtf"};
constexpr std::array<std::string_view, 1> kClipboardHtmlTypes = {"text/html"};
constexpr std::array<std::string_view, 1> kClipboardImageTypes = {"image/png"};
constexpr std::array<std::string_view, 1> kClipboardFileTypes = {"text/uri-list"};

fs::path default_save_folder(const PluginRoots& roots) {
  return roots.bases.app_data / std::string(clipboard::kCacheDirName);
}

// Whole components, so "/a/bc" does not lie within "/a/b".
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end() && in_path != path.end();
}

// The PNG as a file of its own (mode 0600) in the layer's directory, which
// must be this user's alone: another user's directory could show it to them.
Expected<fs::path, std::string> hand_over_image(const fs::path& dir, const ClipboardBytes& png) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return Unexpected("the clipboard image directory " + dir.string() + " is not this user's own");
  std::string path = (dir / "clip-XXXXXX.png").string();
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return Unexpected("cannot create " + path + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < png.size()) {
    const ssize_t n = ::write(fd, png.data() + written, png.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += std::size_t(n);
  }
  ::close(fd);
  if (written != png.size()) {
    ::unlink(path.c_str());
    return Unexpected("cannot write " + path);
  }
  return fs::path(path);
}

template <const auto& Types>
PluginReply clipboard_has(Clipboard& clipboard) {
  auto types = clipboard.read_pasteboard_types();
  if (!types) return Unexpected(types.error().message());
  return kelvo::Json(std::any_of(types->begin(), types->end(), [](const std::string& type) {
    return std::find(Types.begin(), Types.end(), type) != Types.end();
  }));
}

template <std::optional<std::string> ClipboardContents::*Member>
PluginReply clipboard_read_string(Clipboard& clipboard) {
  auto contents = platform::read_without_image_file(clipboard);
  if (!contents) return Unexpected(contents.error().message());
  const auto& value = (*contents).*Member;
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

PluginReply clipboard_read_files(Clipboard& clipboard) {
  auto contents = platform::read_without_image_file(clipboard);
  if (!contents) return Unexpected(contents.error().message());
  kelvo::Json files = kelvo::Json::array();
  for (const auto& file : contents->files) files.push_back(file.string());
  return files;
}

PluginReply clipboard_read_image(Clipboard& clipboard) {
  auto contents = clipboard.read();
  if (!contents) return Unexpected(contents.error().message());
  if (contents->image_file) return kelvo::Json(contents->image_file->string());
  if (!contents->png_image) return kelvo::Json(nullptr);
  auto file = hand_over_image(clipboard.image_directory(), *contents->png_image);
  if (!file) return Unexpected(std::move(file).error());
  return kelvo::Json(file->string());
}

struct ClipboardTextArgs {
  std::string text;
};
KELVO_FIELDS(ClipboardTextArgs, text);

PluginReply clipboard_write_text(const ClipboardTextArgs& args, Clipboard& clipboard) {
  ClipboardContents contents;
  contents.text = args.text;
  return plugin_reply(clipboard.write(std::move(contents)));
}

struct ClipboardRtfArgs {
  std::string rtf;
  std::optional<std::string> text;
};
KELVO_FIELDS(ClipboardRtfArgs, rtf, text);

PluginReply clipboard_write_rtf(const ClipboardRtfArgs& args, Clipboard& clipboard) {
  ClipboardContents contents;
  contents.rtf = args.rtf;
  contents.text = args.text;
  return plugin_reply(clipboard.write(std::move(contents)));
}

struct ClipboardHtmlArgs {
  std::string html;
  std::optional<std::string> text;
};
KELVO_FIELDS(ClipboardHtmlArgs, html, text);

PluginReply clipboard_write_html(const ClipboardHtmlArgs& args, Clipboard& clipboard) {
  ClipboardContents contents;
  contents.html = args.html;
  contents.text = args.text;
  return plugin_reply(clipboard.write(std::move(contents)));
}

// The file's bytes, read no further than the image limit.
Expected<ClipboardBytes, std::string> read_image_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      std::uint64_t(info.st_size) > kClipboardMaxImageBytes) {
    ::close(fd);
    return Unexpected(path.string() + " is not a file of at most 64 MiB");
  }
  ClipboardBytes bytes(std::size_t(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += std::size_t(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

// Images the clipboard history keeps may go back on the clipboard; any other
// path only as the call's scope admits it.
Expected<fs::path, std::string> admit_image_path(const ipc::Call& call, const PluginRoots& roots,
                                                 const std::string& path) {
  std::error_code missing_path, missing_folder;
  const auto resolved = fs::canonical(path, missing_path);
  const auto folder = fs::canonical(default_save_folder(roots), missing_folder);
  if (fs::path(path).is_absolute() && !missing_path && !missing_folder &&
      lies_within(resolved, folder))
    return resolved;
  return admit_plugin_path(call, roots, path);
}

struct ClipboardImageArgs {
  std::optional<ClipboardBytes> bytes;
  std::optional<std::string> path;
};
KELVO_FIELDS(ClipboardImageArgs, bytes, path);

PluginReply clipboard_write_image(ipc::Call& call, const ClipboardImageArgs& args,
                                  Clipboard& clipboard, PluginRoots& roots) {
  if (args.bytes.has_value() == args.path.has_value())
    return refuse_plugin_arg(call, args.bytes ? "path" : "bytes",
                             "give the image either as bytes or as a path");
  ClipboardBytes png;
  if (args.bytes) {
    png = *args.bytes;
  } else {
    auto path = admit_image_path(call, roots, *args.path);
    if (!path) return Unexpected(std::move(path).error());
    auto read = read_image_file(*path);
    if (!read) return Unexpected(std::move(read).error());
    png = std::move(*read);
  }
  const char* key = args.bytes ? "bytes" : "path";
  if (png.size() > kClipboardMaxImageBytes)
    return refuse_plugin_arg(call, key, "the image is larger than 64 MiB");
  if (png.size() < kPngSignature.size() ||
      std::memcmp(png.data(), kPngSignature.data(), kPngSignature.size()) != 0)
    return refuse_plugin_arg(call, key, "not a PNG image");
  ClipboardContents contents;
  contents.png_image = std::move(png);
  return plugin_reply(clipboard.write(std::move(contents)));
}

struct ClipboardFilesArgs {
  std::vector<std::string> files;
};
KELVO_FIELDS(ClipboardFilesArgs, files);

PluginReply clipboard_write_files(ipc::Call& call, const ClipboardFilesArgs& args,
                                  Clipboard& clipboard) {
  if (args.files.empty()) return refuse_plugin_arg(call, "files", "no files given");
  ClipboardContents contents;
  for (const auto& file : args.files) {
    if (!fs::path(file).is_absolute())
      return refuse_plugin_arg(call, "files", "not an absolute path: " + file);
    contents.files.emplace_back(file);
  }
  return plugin_reply(clipboard.write(std::move(contents)));
}

PluginReply clipboard_clear(Clipboard& clipboard) { return plugin_reply(clipboard.clear()); }

void clipboard_start_listening(clipboard::ClipboardChangeListener& listener) { listener.start(); }

void clipboard_stop_listening(clipboard::ClipboardChangeListener& listener) { listener.stop(); }

std::string clipboard_default_save_image_path(PluginRoots& roots) {
  return default_save_folder(roots).string();
}

}  // namespace

// The X11 clipboard waits on its owner: every command runs on the blocking pool.
const ipc::CommandSet kClipboardPluginCommands = {
    {"plugin:clipboard-x|clear", ipc::Blocking, ipc::bind<&clipboard_clear>},
    {"plugin:clipboard-x|get_default_save_image_path", ipc::Blocking,
     ipc::bind<&clipboard_default_save_image_path>},
    {"plugin:clipboard-x|has_files", ipc::Blocking, ipc::bind<&clipboard_has<kClipboardFileTypes>>},
    {"plugin:clipboard-x|has_html", ipc::Blocking, ipc::bind<&clipboard_has<kClipboardHtmlTypes>>},
    {"plugin:clipboard-x|has_image", ipc::Blocking,
     ipc::bind<&clipboard_has<kClipboardImageTypes>>},
    {"plugin:clipboard-x|has_rtf", ipc::Blocking, ipc::bind<&clipboard_has<kClipboardRtfTypes>>},
    {"plugin:clipboard-x|has_text", ipc::Blocking, ipc::bind<&clipboard_has<kClipboardTextTypes>>},
    {"plugin:clipboard-x|read_files", ipc::Blocking, ipc::bind<&clipboard_read_files>},
    {"plugin:clipboard-x|read_html", ipc::Blocking,
     ipc::bind<&clipboard_read_string<&ClipboardContents::html>>},
    {"plugin:clipboard-x|read_image", ipc::Blocking, ipc::bind<&clipboard_read_image>},
    {"plugin:clipboard-x|read_rtf", ipc::Blocking,
     ipc::bind<&clipboard_read_string<&ClipboardContents::rtf>>},
    {"plugin:clipboard-x|read_text", ipc::Blocking,
     ipc::bind<&clipboard_read_string<&ClipboardContents::text>>},
    {"plugin:clipboard-x|start_listening", ipc::Blocking, ipc::bind<&clipboard_start_listening>},
    {"plugin:clipboard-x|stop_listening", ipc::Blocking, ipc::bind<&clipboard_stop_listening>},
    {"plugin:clipboard-x|write_files", ipc::Blocking, ipc::bind<&clipboard_write_files>},
    {"plugin:clipboard-x|write_html", ipc::Blocking, ipc::bind<&clipboard_write_html>},
    {"plugin:clipboard-x|write_image", ipc::Blocking, ipc::bind<&clipboard_write_image>},
    {"plugin:clipboard-x|write_rtf", ipc::Blocking, ipc::bind<&clipboard_write_rtf>},
    {"plugin:clipboard-x|write_text", ipc::Blocking, ipc::bind<&clipboard_write_text>},
};

}  // namespace kelvo::commands
