// The freedesktop thumbnailers: "[Thumbnailer Entry]" files naming the MIME
// types they render and a command line with %i/%u (input), %o (output) and
// %s (size). The command runs from an argument vector, never a shell.

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "kelvo/platform/opener.h"
#include "kelvo/platform/process.h"
#include "kelvo/thumbnail/image.h"
#include "kelvo/thumbnail/thumbnail.h"

namespace kelvo::thumbnail {
namespace fs = std::filesystem;
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(5);
constexpr const char* kGroup = "Thumbnailer Entry";

std::string mime_type_of(const fs::path& source) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(source.c_str(), nullptr, 0, &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  std::string out = mime ? mime : "";
  g_free(mime);
  g_free(type);
  return out;
}

bool program_found(const std::string& program, const std::vector<fs::path>& search_path) {
  auto executable = [](const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return executable(program);
  return std::any_of(search_path.begin(), search_path.end(),
                     [&](const fs::path& dir) { return executable(dir / program); });
}

// The argument vector of the first entry that renders `mime`, with the
// placeholders filled in.
std::optional<std::vector<std::string>> command_for(const ThumbnailConfig& config,
                                                    const std::string& mime, const fs::path& source,
                                                    const fs::path& output, std::uint32_t bound) {
  for (const auto& dir : config.thumbnailer_dirs) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
      if (it->path().extension() == ".thumbnailer") entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      GKeyFile* file = g_key_file_new();
      std::optional<std::vector<std::string>> argv;
      if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gsize count = 0;
        gchar** types = g_key_file_get_string_list(file, kGroup, "MimeType", &count, nullptr);
        const bool renders =
            types && std::any_of(types, types + count, [&](const gchar* t) { return mime == t; });
        g_strfreev(types);
        gchar* try_exec = g_key_file_get_string(file, kGroup, "TryExec", nullptr);
        const bool installed = !try_exec || program_found(try_exec, config.program_path);
        g_free(try_exec);
        gchar* exec = g_key_file_get_string(file, kGroup, "Exec", nullptr);
        gint argc = 0;
        gchar** words = nullptr;
        if (renders && installed && exec && g_shell_parse_argv(exec, &argc, &words, nullptr)) {
          argv.emplace();
          for (gint i = 0; i < argc; ++i) {
            const std::string word = words[i];
            if (word == "%i")
              argv->push_back(source.string());
            else if (word == "%u")
              argv->push_back(platform::file_uri(source));
            else if (word == "%o")
              argv->push_back(output.string());
            else if (word == "%s")
              argv->push_back(std::to_string(bound));
            else if (word == "%%")
              argv->push_back("%");
            else
              argv->push_back(word);
          }
          g_strfreev(words);
        }
        g_free(exec);
      }
      g_key_file_free(file);
      if (argv && !argv->empty()) return argv;
    }
  }
  return std::nullopt;
}

}  // namespace

bool generate_via_thumbnailer(const ThumbnailConfig& config, const fs::path& source,
                              const fs::path& destination, std::uint32_t bound) {
  const std::string mime = mime_type_of(source);
  if (mime.empty()) return false;
  // Drawn here rather than by the desktop's SVG thumbnailer, which would
  // follow the document's references to other files and URLs.
  if (mime == "image/svg+xml") return generate_svg(source, destination, bound).has_value();
  std::string pattern = (fs::temp_directory_path() / "kelvo-thumbnailer-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return false;
  const fs::path work(pattern);
  const fs::path output = work / (source.filename().string() + ".png");
  bool written = false;
  if (auto argv = command_for(config, mime, source, output, bound)) {
    auto spec = platform::ProcessSpec::of(argv->front(), {argv->begin() + 1, argv->end()});
    spec.working_dir = work;
    spec.own_process_group = true;
    // Only the exit matters: the output is the file the thumbnailer writes.
    if (platform::run_with_timeout(spec, kTimeLimit)) {
      // A thumbnailer may ignore the size; the picture is fitted here.
      written = generate(output, destination, bound).has_value();
    }
  }
  std::error_code error;
  fs::remove_all(work, error);
  return written;
}

}  // namespace kelvo::thumbnail
