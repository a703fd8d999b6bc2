/*
 * Decides whether an extension may read a path, through two independent tests: check_path_denied
 * compares it with the protected locations, and path_covered_by_patterns matches it against the
 * declared globs. Neither calls the other, so a caller that needs the full scope has to ask both.
 * Paths are compared as text without touching the disk. The protected roots are kept per thread
 * for the last home, and compiled pattern sets sit in a process-wide cache behind a mutex. The
 * glob prefix helpers let a walk rule out folders before any matching.
 */
#include "kelvo/extension_permissions/files_scope.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "kelvo/base/ascii.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/expand_tilde.h"

namespace kelvo::extension_permissions::files_scope {

namespace {

// Credential and key stores under the home directory. The last two are the
// desktop keyrings that stand in here for the system keychain.
constexpr std::array<std::string_view, 16> kHomeCredentialStores = {
    ".ssh",
    ".aws",
    ".gnupg",
    ".kube",
    ".azure",
    ".docker",
    ".netrc",
    ".git-credentials",
    ".password-store",
    ".config/gcloud",
    "Library/Keychains",
    "AppData/Roaming/Microsoft/Protect",
    "AppData/Roaming/Microsoft/Credentials",
    "AppData/Local/Microsoft/Credentials",
    ".local/share/keyrings",
    ".local/share/kwalletd",
};
// Absolute, so they are used as they stand instead of being joined to home. On macOS "/etc" is a
// link to "/private/etc", so both spellings are listed.
constexpr std::array<std::string_view, 9> kSystemDirectories = {
    "/etc",         "/proc", "/sys", "/dev", "/root", "/boot", "/System", "/Library/Keychains",
    "/private/etc",
};
constexpr std::array<std::string_view, 5> kDeveloperToolCredentials = {
    ".codex/auth.json",         ".claude/.credentials.json", ".config/gh/hosts.yml",
    ".gemini/oauth_creds.json", ".config/github-copilot",
};

// Non-empty components; the root counts as one.
std::vector<std::string> components(const Path& path) {
  std::vector<std::string> out;
  // Iterating a path yields an empty last part after a trailing slash; dropping it makes "/a/" and
  // "/a" the same list, "/" and "a".
  for (const auto& part : path)
    if (!part.empty()) out.push_back(part.string());
  return out;
}

bool starts_with_components(const std::vector<std::string>& path,
                            const std::vector<std::string>& prefix) {
  // Also keeps the loop below within the bounds of `path`.
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

bool has_glob_syntax(std::string_view component) {
  return component.find_first_of("*?[{") != std::string_view::npos;
}

}  // namespace

std::vector<Path> deny_roots(const Path& home) {
  // Extends the shorter list, so whatever is closed to secret sources is closed to files:read too;
  // a location added there takes effect in both.
  auto out = secret_source_deny_roots(home);
  for (auto file : kDeveloperToolCredentials) out.push_back(home / file);
  return out;
}

std::vector<Path> secret_source_deny_roots(const Path& home) {
  std::vector<Path> out;
  // The table entries must stay relative: joining an absolute path with "/" would discard home.
  for (auto store : kHomeCredentialStores) out.push_back(home / store);
  for (auto dir : kSystemDirectories) out.emplace_back(dir);
  return out;
}

// The next non-empty component at or after `pos`; a leading "/" is one.
std::string_view next_component(std::string_view text, std::size_t& pos) {
  // Only at position 0 does a slash count as a component, which keeps "/a" and "a" apart. "/a//b"
  // gives "/", "a", "b" and then an empty view, the sign that the text is used up.
  if (pos == 0 && !text.empty() && text.front() == '/') {
    pos = 1;
    return text.substr(0, 1);
  }
  while (pos < text.size() && text[pos] == '/') ++pos;
  const auto start = pos;
  while (pos < text.size() && text[pos] != '/') ++pos;
  return text.substr(start, pos - start);
}

// Component-wise prefix test on the texts, without allocating; called for
// every entry a glob visits.
bool starts_with_text_components(std::string_view path, std::string_view prefix, bool fold) {
  std::size_t at_path = 0, at_prefix = 0;
  while (true) {
    // The prefix is read first, so a path equal to its prefix counts as inside, and an empty
    // prefix matches every path. "/home/u/.ssh2" is not below "/home/u/.ssh", because whole
    // components are compared.
    auto wanted = next_component(prefix, at_prefix);
    if (wanted.empty()) return true;
    auto got = next_component(path, at_path);
    if (got.empty()) return false;
    if (fold ? !ascii::iequals(got, wanted) : got != wanted) return false;
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool starts_with_case_aware(const Path& path, const Path& prefix) {
  const std::string_view text = path.native(), head = prefix.native();
  // The exact comparison goes first as the cheap case. "/home/u/.SSH/id" fails it against
  // "/home/u/.ssh" and is caught by the folded comparison below, so a protected location is
  // recognised in any letter case even where the file system tells cases apart.
  if (starts_with_text_components(text, head, false)) return true;
  // ASCII lowers the same way in every locale; other text may lower into
  // ASCII (the Kelvin sign), so it takes the full Unicode lowering.
  if (is_ascii(text) && is_ascii(head)) return starts_with_text_components(text, head, true);
  // Slow path: both texts are lowered and split into newly allocated components, so it is kept for
  // non-ASCII input.
  return starts_with_components(components(Path(kelvo::lower_case(path.native()))),
                                components(Path(kelvo::lower_case(prefix.native()))));
}

kelvo::Expected<void, kelvo::AppError> check_path_denied(const Path& path, const Path& home,
                                                         const std::vector<Path>& extra_roots) {
  auto refuse = [&](const Path& root) {
    return kelvo::Unexpected(kelvo::AppError::permission("files:read: path '" + path.string() +
                                                         "' is inside the protected location '" +
                                                         root.string() + "'"));
  };
  // A walk checks every entry against the same home: its roots are built once.
  thread_local std::optional<Path> roots_home;
  thread_local std::vector<Path> roots;
  // The optional starts out empty and so differs from every home, even an empty one; the first
  // call on each thread therefore builds the list.
  if (roots_home != home) {
    roots = deny_roots(home);
    roots_home = home;
  }
  for (const auto& root : roots)
    if (starts_with_case_aware(path, root)) return refuse(root);
  // Not part of the cached list, since callers may pass different roots with the same home.
  for (const auto& root : extra_roots)
    if (starts_with_case_aware(path, root)) return refuse(root);
  return {};
}

kelvo::Expected<void, kelvo::AppError> validate_files_read_pattern(std::string_view pattern) {
  if (pattern.empty())
    return kelvo::Unexpected(kelvo::AppError::validation("files:read pattern must not be empty"));
  // A plain substring test, so a name such as "a..b" is refused as well as a real parent step.
  if (pattern.find("..") != std::string_view::npos)
    return kelvo::Unexpected(kelvo::AppError::validation(
        "files:read pattern must not contain '..': '" + std::string(pattern) + "'"));
  // Compiled only to learn whether it is valid; the result is dropped. The pattern is still
  // unexpanded here, so no home directory is needed to validate a manifest.
  auto compiled = compile_expanded_glob(pattern, pattern);
  if (!compiled) return kelvo::Unexpected(std::move(compiled).error());
  return {};
}

kelvo::Expected<DeclaredPatterns, kelvo::AppError> DeclaredPatterns::compile(
    const std::vector<std::string>& patterns, const Path& home) {
  std::vector<kelvo::glob::Glob> globs;
  globs.reserve(patterns.size());
  for (const auto& pattern : patterns) {
    // Pattern text and, in covers, path text go through the same replacement of invalid UTF-8, so
    // both sides are compared in the same form.
    const auto expanded = kelvo::utf8::lossy(expand_tilde(pattern, home).native());
    // The declared spelling goes along so that an error shows "~/x" and not the expanded path. One
    // bad pattern fails the whole list.
    auto glob = compile_expanded_glob(expanded, pattern);
    if (!glob) return kelvo::Unexpected(std::move(glob).error());
    globs.push_back(std::move(glob->glob_));
  }
  auto set = kelvo::glob::GlobSet::build(globs);
  if (!set)
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read: failed to build glob set: " + set.error()));
  DeclaredPatterns out;
  out.set_ = std::move(set).value();
  return out;
}

kelvo::Expected<void, kelvo::AppError> DeclaredPatterns::covers(const Path& path) const {
  // An empty set gets its own message, to tell "nothing declared" from "declared, but not this
  // path".
  if (set_.empty())
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read: extension declared no files:read patterns"));
  if (set_.matches(kelvo::utf8::lossy(path.native()))) return {};
  return kelvo::Unexpected(kelvo::AppError::validation("files:read path '" + path.string() +
                                                       "' is not covered by any declared pattern"));
}

namespace {

// The compiled sets of recent calls, by home and patterns: an extension asks
// with the same declared list on every file call. Bounded; a full cache
// starts over.
class CompiledSets {
 public:
  kelvo::Expected<std::shared_ptr<const DeclaredPatterns>, kelvo::AppError> get(
      const std::vector<std::string>& patterns, const Path& home) {
    std::string key = home.native();
    // The NUL before each pattern keeps the lists {"ab"} and {"a", "b"} from sharing a key. Order
    // counts too: the same patterns rearranged are cached separately.
    for (const auto& pattern : patterns) key.append(1, '\0').append(pattern);
    {
      std::lock_guard lock(mutex_);
      if (auto it = sets_.find(key); it != sets_.end()) return it->second;
    }
    // Compiled without the lock, so other callers are not held up. Two threads may compile the
    // same list at once; emplace then keeps the first set, and the second thread returns its own
    // equal one. Failures are not cached.
    auto compiled = DeclaredPatterns::compile(patterns, home);
    if (!compiled) return kelvo::Unexpected(std::move(compiled).error());
    auto shared = std::make_shared<const DeclaredPatterns>(std::move(*compiled));
    std::lock_guard lock(mutex_);
    // Clearing is harmless to callers still matching, because their shared_ptr keeps the set
    // alive.
    if (sets_.size() >= kMaxSets) sets_.clear();
    sets_.emplace(std::move(key), shared);
    return shared;
  }

 private:
  static constexpr std::size_t kMaxSets = 256;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const DeclaredPatterns>> sets_;
};

}  // namespace

kelvo::Expected<void, kelvo::AppError> path_covered_by_patterns(
    const std::vector<std::string>& patterns, const Path& path, const Path& home) {
  // Answered before the cache, so an empty list never takes up an entry.
  if (patterns.empty())
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read: extension declared no files:read patterns"));
  static CompiledSets cache;
  auto compiled = cache.get(patterns, home);
  if (!compiled) return kelvo::Unexpected(std::move(compiled).error());
  return (*compiled)->covers(path);
}

Path glob_literal_prefix(const Path& pattern) {
  Path out;
  for (const auto& part : pattern) {
    // Appending an empty part would add a trailing slash to the result.
    if (part.empty()) continue;
    if (has_glob_syntax(part.native())) break;
    out /= part;
  }
  return out;
}

std::optional<std::size_t> glob_max_depth(const Path& pattern) {
  if (pattern.native().find("**") != std::string::npos) return std::nullopt;
  return components(pattern).size();
}

bool glob_prefix_plausibly_in_scope(const Path& folder, const std::vector<std::string>& patterns,
                                    const Path& home) {
  for (const auto& pattern : patterns) {
    const auto prefix = glob_literal_prefix(expand_tilde(pattern, home));
    // Without a literal start the pattern could match anywhere, so no folder can be ruled out.
    if (prefix.empty()) return true;
    // Both directions matter. With the prefix "/home/u/docs", the folder "/home/u/docs/a" lies
    // below it, and "/home/u" has to be walked to reach it; "/home/u/pics" is neither. True means
    // only that a match is possible.
    if (starts_with_case_aware(folder, prefix) || starts_with_case_aware(prefix, folder))
      return true;
  }
  // Also the answer for an empty pattern list.
  return false;
}

}  // namespace kelvo::extension_permissions::files_scope
