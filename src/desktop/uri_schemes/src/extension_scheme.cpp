// An extension's files, from the first source that has the requested file: its developer
// folder, the built-in features, the installed extensions. A file is served only from inside
// the canonical folder of the source that found it, so one extension's id never reaches another
// extension's files, whatever links its folder holds.

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/small_file.h"

#include "kelvo/host/scheme_registry.h"
#include "kelvo/icon_copies/copies.h"
#include "kelvo/uri_schemes/uri_schemes.h"
#include "scheme_text.h"

namespace kelvo::uri_schemes {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kScheme = "kelvo-extension";

struct Source {
  fs::path folder;
  bool has_dist = true;  // "<folder>/dist/<file>" is tried before "<folder>/<file>"
};

// The folder "dev_extensions.json" maps the id to; none when the file is missing, unreadable,
// not a JSON object of strings, or has no such key.
std::optional<fs::path> developer_folder(const fs::path& app_data, const std::string& id) {
  const auto text = read_small_file(app_data / "dev_extensions.json", {.regular_only = true});
  if (!text) return std::nullopt;
  const auto map = kelvo::parse_json_or_discarded(*text);
  if (!map.is_object()) return std::nullopt;
  std::optional<fs::path> folder;
  for (const auto& [key, value] : map.items()) {
    if (!value.is_string()) return std::nullopt;
    if (key == id) folder = value.get<std::string>();
  }
  return folder;
}

// The sources to try for the id, in order; one whose base folder is unknown is left out rather
// than looked up relative to the working folder.
std::vector<Source> sources_for(const SchemeContext& context, const std::string& id) {
  std::vector<Source> sources;
  if (!context.app_data.empty())
    if (auto folder = developer_folder(context.app_data, id)) sources.push_back({*folder, true});
  if (!context.resource.empty())
    sources.push_back({context.resource / "built-in-features" / id, false});
  if (!context.app_data.empty()) sources.push_back({context.app_data / "extensions" / id, true});
  return sources;
}

// Plain text joining: a name beginning with "/" stays below the folder.
fs::path join(const fs::path& folder, std::string_view name) {
  std::string text = folder.native();
  text += '/';
  text += name;
  return fs::path(std::move(text));
}

std::optional<OpenFile> open_regular(const fs::path& path) {
  auto opened = OpenFile::open(path);
  if (auto* file = std::get_if<OpenFile>(&opened)) return std::move(*file);
  return std::nullopt;
}

// The first candidate that is a regular file, opened, with the folder of its source. It is
// checked and read through this one descriptor, so a link changed in between cannot lead the
// read elsewhere.
struct Chosen {
  fs::path file;
  OpenFile opened;
  fs::path source_folder;
};

std::optional<Chosen> choose(const std::vector<Source>& sources, const std::string& name) {
  for (const auto& source : sources) {
    if (source.has_dist) {
      auto file = join(source.folder / "dist", name);
      if (auto opened = open_regular(file))
        return Chosen{std::move(file), std::move(*opened), source.folder};
    }
    auto file = join(source.folder, name);
    if (auto opened = open_regular(file))
      return Chosen{std::move(file), std::move(*opened), source.folder};
  }
  return std::nullopt;
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a root given with a trailing "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool has_icon_flag(std::optional<std::string_view> query) {
  if (!query) return false;
  std::size_t start = 0;
  while (start <= query->size()) {
    const auto end = std::min(query->find('&', start), query->size());
    if (query->substr(start, end - start) == "icon") return true;
    start = end + 1;
  }
  return false;
}

// An id names one folder: never the folder above it, nor one spelled another way.
bool is_plain_id(std::string_view id) {
  return id != "." && id != ".." &&
         id.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

}  // namespace

SchemeResponse handle_extension_request(const SchemeContext& context,
                                        const host::SchemeRequest& request) {
  const std::string uri = render_uri(request.url);
  const auto path = scheme_path(uri, kScheme);
  const auto slash = path.find('/');
  const std::string id(path.substr(0, slash));
  std::string_view raw_name =
      slash == std::string_view::npos ? "index.html" : path.substr(slash + 1);
  raw_name = raw_name.substr(0, raw_name.find_first_of("?#"));
  if (id.empty()) return SchemeResponse::error(404);
  if (!is_plain_id(id)) return SchemeResponse::error(403);
  const auto name = decode_extension_file_name(raw_name);
  if (!name) return SchemeResponse::error(403);

  auto chosen = choose(sources_for(context, id), *name);
  if (!chosen) return SchemeResponse::error(404);
  if (has_icon_flag(uri_query(uri)))
    if (auto copy = open_regular(icon_copies::copy_path(chosen->file)))
      chosen->opened = std::move(*copy);

  const auto resolved = chosen->opened.resolved_path();
  if (!resolved) return SchemeResponse::error(404);
  const auto root = resolved_folder(chosen->source_folder);
  if (!root || !lies_within(*resolved, *root)) return SchemeResponse::error(403);

  auto bytes = chosen->opened.read_all();
  if (!bytes) return SchemeResponse::error(404);
  std::string body = std::move(*bytes);
  if (*name == "view.html") {
    body = inject_color_scheme(inject_kelvo_role(std::move(body), "view"),
                               view_color_scheme(uri_query(uri)));
  } else if (*name == "worker.html") {
    body = inject_kelvo_role(std::move(body), "worker");
  }
  return {std::move(body), extension_mime_type(*resolved), EXTENSION_CSP, 200};
}

}  // namespace kelvo::uri_schemes
