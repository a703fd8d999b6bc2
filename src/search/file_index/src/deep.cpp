/*
 * Asks the system's find program for paths by name and turns them into hits. DeepSearch hands out
 * the provider once a single probe has succeeded; FindProvider runs the program under a time
 * limit, and parse_path_lines cuts its output into paths. deep_hit then examines one path on disk
 * to fill in the hit.
 */
#include "deep.h"

#include <sys/stat.h>

#include "kelvo/base/utf8.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/platform/process.h"
#include "text.h"

namespace kelvo::file_index {

FindProvider::FindProvider(std::string root, std::string program)
    : root_(root.empty() ? "/" : std::move(root)), program_(std::move(program)) {}

bool FindProvider::probe() {
  return platform::run_with_timeout(platform::ProcessSpec::of(program_, {"--version"}), kProbeLimit)
      .has_value();
}

std::vector<std::string> FindProvider::search(std::string_view query, std::size_t limit) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  const std::string pattern = "*" + escape_name_pattern(query) + "*";
#pragma GCC diagnostic pop
  // The limit is not passed to find: its whole output is collected first and cut down afterwards.
  auto output = platform::run_with_timeout(
      platform::ProcessSpec::of(program_, {root_, "-iname", pattern}), kSearchLimit);
  if (!output) return {};
  return parse_path_lines(*output, limit);
}

// The query "a*b" becomes "a\*b", so the search pattern is "*a\*b*" and the inner star matches
// only itself.
std::string escape_name_pattern(std::string_view query) {
  std::string escaped;
  escaped.reserve(query.size());
  for (char c : query) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::vector<std::string> parse_path_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (paths.size() < limit && start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts; `start` then passes the end and the loop
    // stops.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = utf8::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) paths.emplace_back(line);
    start = end + 1;
  }
  return paths;
}

std::optional<FileHit> deep_hit(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a folder becomes a folder hit and a broken link
  // yields none.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  const auto name = text::file_name_of(path);
  if (!name) return std::nullopt;
  FileHit hit;
  hit.name = utf8::lossy(*name);
  hit.path = utf8::lossy(path);
  hit.is_dir = S_ISDIR(status.st_mode);
  if (hit.is_dir) {
    hit.file_type = FileType::Folder;
  } else {
    const auto extension = text::extension_of(*name);
    hit.file_type = file_type_from_extension(extension ? utf8::lossy(*extension) : std::string());
  }
  // Times before 1970 are negative and become 0.
  hit.modified_at = status.st_mtim.tv_sec < 0 ? 0 : status.st_mtim.tv_sec;
  // Derived from the original bytes, because the lossy form may name no existing file.
  hit.file_id = file_id::format(file_id::derive_u64(path));
  hit.source = HitSource::Deep;
  return hit;
}

DeepSearch::DeepSearch(std::shared_ptr<DeepProvider> provider) : provider_(std::move(provider)) {}

std::shared_ptr<DeepProvider> DeepSearch::provider_for_platform() {
  // available_ is written only inside call_once, which makes the read after it well ordered
  // between threads. A probe that throws leaves the flag unset, and the next caller probes again.
  std::call_once(probed_, [this] { available_ = provider_ && provider_->probe(); });
  return available_ ? provider_ : nullptr;
}

}  // namespace kelvo::file_index
