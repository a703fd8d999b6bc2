/*
 * Checks a folder the user wants to add to the application scan. The text is tested first, then
 * the disk, and finally the canonical path is compared with the root, the home folder and the
 * folders already added. The first test that fails gives the refusal code.
 */
#include "scan_paths.h"

#include <algorithm>
#include <cctype>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo::applications {
namespace fs = std::filesystem;
namespace {

ScanPathValidation refuse(const char* code) { return {std::nullopt, code}; }

}  // namespace

std::string normalize_scan_path(std::string_view text) {
  std::string out(utf8::trim_white_space(text));
  // A lone "/" stays as it is; "/opt/apps//" becomes "/opt/apps", and "//" ends up empty.
  if (out.size() > 1)
    while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

ScanPathValidation validate_user_scan_path(std::string_view input,
                                           const std::vector<std::string>& existing,
                                           const fs::path& home) {
  const std::string text(utf8::trim_white_space(input));
  if (text.empty()) return refuse("empty");
  if (text.front() == '~') return refuse("tilde_unsupported");
  if (ascii::lower(text).starts_with("file://")) return refuse("file_url_unsupported");
  const fs::path path(text);
  if (!path.is_absolute()) return refuse("relative");
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return refuse("not_found");
  if (!fs::is_directory(status)) return refuse("not_directory");
  const fs::path canonical = fs::canonical(path, error);
  if (error) return refuse("not_found");
  // Compared after resolving, so "/usr/.." is refused as the root too.
  if (canonical == canonical.root_path()) return refuse("filesystem_root");
  if (!home.empty()) {
    // A home that does not resolve skips this test instead of refusing the candidate.
    const fs::path canonical_home = fs::canonical(home, error);
    if (!error && canonical_home == canonical) return refuse("home_directory");
  }
  for (const auto& folder : existing) {
    const std::string normalized = normalize_scan_path(folder);
    if (normalized.empty()) continue;
    // Both sides are canonical, so a link to a folder already added counts as a duplicate. A
    // stored folder that no longer resolves is passed over.
    const fs::path other = fs::canonical(normalized, error);
    if (!error && other == canonical) return refuse("duplicate");
  }
  return {utf8::lossy(canonical.string()), std::nullopt};
}

}  // namespace kelvo::applications
