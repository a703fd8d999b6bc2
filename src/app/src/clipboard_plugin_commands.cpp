#include "clipboard_plugin_commands.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "clipboard_change_listener.h"
#include "kelvo/base/json.h"
#include "kelvo/clipboard/image_cache.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/platform/clipboard.h"
#include "plugin_commands.h"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;
using ipc::CommandResult;
using json = kelvo::Json;
using Bytes = std::vector<std::uint8_t>;
using Contents = platform::ClipboardContents;

constexpr std::size_t kMaxImageBytes = 64u << 20;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

constexpr std::array<std::string_view, 3> kTextTypes = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                        "STRING"};
constexpr std::array<std::string_view, 1> kRtfTypes = {"text/rtf"};
constexpr std::array<std::string_view, 1> kHtmlTypes = {"text/html"};
constexpr std::array<std::string_view, 1> kImageTypes = {"image/png"};
constexpr std::array<std::string_view, 1> kFileTypes = {"text/uri-list"};

kelvo::Unexpected<ipc::ErrorValue> failed(std::string text) {
  return kelvo::Unexpected(ipc::fail_message(std::move(text)));
}

// The rejection text of the router and the other plug-in commands.
kelvo::Unexpected<ipc::ErrorValue> invalid(const ipc::Call& call, std::string_view key,
                                           std::string_view why) {
  return failed("invalid args `" + std::string(key) + "` for command `" + call.command() +
                "`: " + std::string(why));
}

CommandResult done(const kelvo::Expected<void, AppError>& outcome) {
  if (!outcome) return failed(outcome.error().message());
  return json(nullptr);
}

fs::path default_save_folder(const PluginHosts& hosts) {
  return hosts.bases.app_data / std::string(clipboard::kCacheDirName);
}

// Whole components, so "/a/bc" does not lie within "/a/b".
bool lies_within(const fs::path& path, const fs::path& folder) {
  auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end() && in_path != path.end();
}

// The PNG as a file of its own (mode 0600) in the layer's directory, which
// must be this user's alone: another user's directory could show it to them.
kelvo::Expected<fs::path, std::string> hand_over(const fs::path& dir, const Bytes& png) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return kelvo::Unexpected("the clipboard image directory " + dir.string() +
                             " is not this user's own");
  std::string path = (dir / "clip-XXXXXX.png").string();
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return kelvo::Unexpected("cannot create " + path + ": " + std::strerror(errno));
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
    return kelvo::Unexpected("cannot write " + path);
  }
  return fs::path(path);
}

template <const auto& Types>
CommandResult has(PluginHosts& hosts) {
  auto types = hosts.clipboard->read_pasteboard_types();
  if (!types) return failed(types.error().message());
  return json(std::any_of(types->begin(), types->end(), [](const std::string& type) {
    return std::find(Types.begin(), Types.end(), type) != Types.end();
  }));
}

template <std::optional<std::string> Contents::*Member>
CommandResult read_string(PluginHosts& hosts) {
  auto contents = platform::read_without_image_file(*hosts.clipboard);
  if (!contents) return failed(contents.error().message());
  const auto& value = (*contents).*Member;
  return value ? json(*value) : json(nullptr);
}

CommandResult read_files(PluginHosts& hosts) {
  auto contents = platform::read_without_image_file(*hosts.clipboard);
  if (!contents) return failed(contents.error().message());
  json files = json::array();
  for (const auto& file : contents->files) files.push_back(file.string());
  return files;
}

CommandResult read_image(PluginHosts& hosts) {
  auto contents = hosts.clipboard->read();
  if (!contents) return failed(contents.error().message());
  if (contents->image_file) return json(contents->image_file->string());
  if (!contents->png_image) return json(nullptr);
  auto file = hand_over(hosts.clipboard->image_directory(), *contents->png_image);
  if (!file) return failed(std::move(file).error());
  return json(file->string());
}

struct WriteTextArgs {
  std::string text;
};
KELVO_ARGS(WriteTextArgs, text);

CommandResult write_text(const WriteTextArgs& args, PluginHosts& hosts) {
  Contents contents;
  contents.text = args.text;
  return done(hosts.clipboard->write(std::move(contents)));
}

struct WriteRtfArgs {
  std::string rtf;
  std::optional<std::string> text;
};
KELVO_ARGS(WriteRtfArgs, rtf, text);

CommandResult write_rtf(const WriteRtfArgs& args, PluginHosts& hosts) {
  Contents contents;
  contents.rtf = args.rtf;
  contents.text = args.text;
  return done(hosts.clipboard->write(std::move(contents)));
}

struct WriteHtmlArgs {
  std::string html;
  std::optional<std::string> text;
};
KELVO_ARGS(WriteHtmlArgs, html, text);

CommandResult write_html(const WriteHtmlArgs& args, PluginHosts& hosts) {
  Contents contents;
  contents.html = args.html;
  contents.text = args.text;
  return done(hosts.clipboard->write(std::move(contents)));
}

// The file's bytes, read no further than the image limit.
kelvo::Expected<Bytes, std::string> read_image_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return kelvo::Unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      std::uint64_t(info.st_size) > kMaxImageBytes) {
    ::close(fd);
    return kelvo::Unexpected(path.string() + " is not a file of at most 64 MiB");
  }
  Bytes bytes(std::size_t(info.st_size));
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
kelvo::Expected<fs::path, std::string> admit_image_path(const ipc::Call& call,
                                                        const PluginHosts& hosts,
                                                        const std::string& path) {
  std::error_code missing_path, missing_folder;
  const auto resolved = fs::canonical(path, missing_path);
  const auto folder = fs::canonical(default_save_folder(hosts), missing_folder);
  if (fs::path(path).is_absolute() && !missing_path && !missing_folder &&
      lies_within(resolved, folder))
    return resolved;
  return call.context<app_config::CallScope>()->admit_path(path, hosts.bases);
}

struct WriteImageArgs {
  std::optional<Bytes> bytes;
  std::optional<std::string> path;
};
KELVO_ARGS(WriteImageArgs, bytes, path);

CommandResult write_image(ipc::Call& call, const WriteImageArgs& args, PluginHosts& hosts) {
  if (args.bytes.has_value() == args.path.has_value())
    return invalid(call, args.bytes ? "path" : "bytes",
                   "give the image either as bytes or as a path");
  Bytes png;
  if (args.bytes) {
    png = *args.bytes;
  } else {
    auto path = admit_image_path(call, hosts, *args.path);
    if (!path) return failed(std::move(path).error());
    auto read = read_image_file(*path);
    if (!read) return failed(std::move(read).error());
    png = std::move(*read);
  }
  const char* key = args.bytes ? "bytes" : "path";
  if (png.size() > kMaxImageBytes) return invalid(call, key, "the image is larger than 64 MiB");
  if (png.size() < kPngSignature.size() ||
      std::memcmp(png.data(), kPngSignature.data(), kPngSignature.size()) != 0)
    return invalid(call, key, "not a PNG image");
  Contents contents;
  contents.png_image = std::move(png);
  return done(hosts.clipboard->write(std::move(contents)));
}

struct WriteFilesArgs {
  std::vector<std::string> files;
};
KELVO_ARGS(WriteFilesArgs, files);

CommandResult write_files(ipc::Call& call, const WriteFilesArgs& args, PluginHosts& hosts) {
  if (args.files.empty()) return invalid(call, "files", "no files given");
  Contents contents;
  for (const auto& file : args.files) {
    if (!fs::path(file).is_absolute())
      return invalid(call, "files", "not an absolute path: " + file);
    contents.files.emplace_back(file);
  }
  return done(hosts.clipboard->write(std::move(contents)));
}

CommandResult clear(PluginHosts& hosts) { return done(hosts.clipboard->clear()); }

void start_listening(PluginHosts& hosts) { hosts.clipboard_listener->start(); }

void stop_listening(PluginHosts& hosts) { hosts.clipboard_listener->stop(); }

std::string get_default_save_image_path(PluginHosts& hosts) {
  return default_save_folder(hosts).string();
}

}  // namespace

// The X11 clipboard waits on its owner: every command runs on the blocking pool.
const ipc::CommandSet kClipboardPluginCommands = {
    {"plugin:clipboard-x|clear", ipc::Async, ipc::bind<&clear>},
    {"plugin:clipboard-x|get_default_save_image_path", ipc::Async,
     ipc::bind<&get_default_save_image_path>},
    {"plugin:clipboard-x|has_files", ipc::Async, ipc::bind<&has<kFileTypes>>},
    {"plugin:clipboard-x|has_html", ipc::Async, ipc::bind<&has<kHtmlTypes>>},
    {"plugin:clipboard-x|has_image", ipc::Async, ipc::bind<&has<kImageTypes>>},
    {"plugin:clipboard-x|has_rtf", ipc::Async, ipc::bind<&has<kRtfTypes>>},
    {"plugin:clipboard-x|has_text", ipc::Async, ipc::bind<&has<kTextTypes>>},
    {"plugin:clipboard-x|read_files", ipc::Async, ipc::bind<&read_files>},
    {"plugin:clipboard-x|read_html", ipc::Async, ipc::bind<&read_string<&Contents::html>>},
    {"plugin:clipboard-x|read_image", ipc::Async, ipc::bind<&read_image>},
    {"plugin:clipboard-x|read_rtf", ipc::Async, ipc::bind<&read_string<&Contents::rtf>>},
    {"plugin:clipboard-x|read_text", ipc::Async, ipc::bind<&read_string<&Contents::text>>},
    {"plugin:clipboard-x|start_listening", ipc::Async, ipc::bind<&start_listening>},
    {"plugin:clipboard-x|stop_listening", ipc::Async, ipc::bind<&stop_listening>},
    {"plugin:clipboard-x|write_files", ipc::Async, ipc::bind<&write_files>},
    {"plugin:clipboard-x|write_html", ipc::Async, ipc::bind<&write_html>},
    {"plugin:clipboard-x|write_image", ipc::Async, ipc::bind<&write_image>},
    {"plugin:clipboard-x|write_rtf", ipc::Async, ipc::bind<&write_rtf>},
    {"plugin:clipboard-x|write_text", ipc::Async, ipc::bind<&write_text>},
};

}  // namespace kelvo::app
