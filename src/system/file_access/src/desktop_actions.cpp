/*
 * Hands paths and URLs to the desktop: opening, revealing in the file manager and starting a
 * terminal. The opener_ functions serve calls that may come from an extension, so they ask the
 * permission registry first, then check the path or scheme, and only then call the platform
 * opener. The terminal and file manager functions take no registry and check just the path. No
 * state is kept between calls, and a failure of the platform opener comes back as an error with a
 * prefix naming the action.
 */
#include "kelvo/file_access/desktop_actions.h"

#include <sys/stat.h>

#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/opener_scope.h"
#include "kelvo/platform/opener.h"

namespace kelvo::file_access {

namespace fs = std::filesystem;

namespace {

// A value of `with` that names no application; opener_open_path passes no application for it.
constexpr std::string_view kInAppBrowser = "inAppBrowser";

// System calls stop at the first zero byte, so "/tmp/a\0b" would be tested as "/tmp/a". Callers
// refuse such text before relying on stat.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A link whose target is gone counts as missing, and `info` is filled in only when this returns
// true.
bool exists_following_links(const fs::path& path, struct stat* info) {
  return ::stat(path.c_str(), info) == 0;
}

// A program or a desktop entry would run code of the extension's choosing.
bool runs_code(const fs::path& path, const struct stat& info) {
  // Directories pass: their execute bits mean that they may be entered, not run.
  if (!S_ISREG(info.st_mode)) return false;
  if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  std::error_code error;
  // Resolving links catches a link called "notes" that leads to "app.desktop". If resolving fails,
  // only the given name is judged.
  auto target = fs::canonical(path, error);
  auto is_entry = [](const fs::path& p) { return p.extension() == ".desktop"; };
  return is_entry(path) || (!error && is_entry(target));
}

}  // namespace

// Turns the caller's text into an absolute path that exists. Links are left unresolved. With home
// "/home/u", " ~/a.txt " gives "/home/u/a.txt".
kelvo::Expected<fs::path, kelvo::AppError> resolve_opener_path(std::string_view text,
                                                               const Home& home) {
  // Error messages quote the text as it was given, before trimming and home expansion.
  const std::string given(text);
  auto trimmed = utf8::trim_white_space(text);
  if (trimmed.empty())
    return kelvo::Unexpected(kelvo::AppError::validation("Path cannot be empty"));
  fs::path path{std::string(trimmed)};
  // Only a bare "~" or "~" with a separator is expanded. "~bob/x" stays as it is and fails the
  // absolute test below.
  if (trimmed == "~" || trimmed.starts_with("~/") || trimmed.starts_with("~\\")) {
    if (!home || home->empty())
      return kelvo::Unexpected(kelvo::AppError::other("Could not resolve user home directory"));
    // substr(2) drops the "~" and its separator; what remains is joined to the home directory.
    path = trimmed == "~" ? *home : *home / std::string(trimmed.substr(2));
  }
  if (!path.is_absolute() || has_nul(trimmed))
    return kelvo::Unexpected(kelvo::AppError::validation("Path must be absolute: " + given));
  struct stat info {};
  if (!exists_following_links(path, &info))
    return kelvo::Unexpected(kelvo::AppError::other("Path does not exist: " + given));
  return path;
}

kelvo::Expected<void, kelvo::AppError> opener_check(
    const extension_permissions::ExtensionPermissionRegistry& registry,
    const std::optional<std::string>& extension_id, std::string_view url) {
  KELVO_TRY(registry.check(extension_id, "shell:open-url"));
  // A host call has no declared schemes, so it is checked against an empty list; an extension adds
  // those it declared.
  auto declared =
      extension_id ? extension_permissions::opener_scope::declared_schemes(registry, *extension_id)
                   : std::vector<std::string>{};
  return extension_permissions::opener_scope::check_url_allowed(url, declared);
}

kelvo::Expected<void, kelvo::AppError> opener_reveal(const OpenerCall& call,
                                                     std::string_view path) {
  // Revealing asks for the right to read files, not for the right to open paths.
  KELVO_TRY(call.registry.check(call.extension_id, "fs:read"));
  KELVO_TRY(auto resolved, resolve_opener_path(path, call.home));
  if (auto revealed = call.opener.reveal(resolved); !revealed)
    return kelvo::Unexpected(
        kelvo::AppError::other("OS reveal failed: " + revealed.error().message()));
  return {};
}

kelvo::Expected<void, kelvo::AppError> opener_open_path(const OpenerCall& call,
                                                        std::string_view path,
                                                        const std::optional<std::string>& with) {
  KELVO_TRY(call.registry.check(call.extension_id, "shell:open-path"));
  KELVO_TRY(auto resolved, resolve_opener_path(path, call.home));
  // Host windows may open programs; the refusal applies to extensions alone.
  if (call.extension_id) {
    struct stat info {};
    if (exists_following_links(resolved, &info) && runs_code(resolved, info))
      return kelvo::Unexpected(kelvo::AppError::permission(
          "Extensions may not open programs or desktop entries: " + std::string(path)));
  }
  const fs::path target{utf8::lossy(resolved.native())};
  std::optional<std::string> application;
  // Both a missing `with` and the in-app browser marker leave the application unset.
  if (with && *with != kInAppBrowser) application = *with;
  if (auto opened = call.opener.open_path(target, application); !opened)
    return kelvo::Unexpected(
        kelvo::AppError::other("OS opener failed: " + opened.error().message()));
  return {};
}

// The permission and scheme check must pass before the address reaches the system.
kelvo::Expected<void, kelvo::AppError> opener_open_url(const OpenerCall& call,
                                                       std::string_view url) {
  KELVO_TRY(opener_check(call.registry, call.extension_id, url));
  if (auto opened = call.opener.open_url(std::string(url), std::nullopt); !opened)
    return kelvo::Unexpected(
        kelvo::AppError::other("OS opener failed: " + opened.error().message()));
  return {};
}

// A directory is returned as it is, a file gives its parent: "/home/u/a.txt" opens "/home/u".
// Unlike resolve_opener_path, this neither trims nor expands "~".
kelvo::Expected<fs::path, kelvo::AppError> resolve_terminal_dir(std::string_view text) {
  const std::string given(text);
  const fs::path path(given);
  struct stat info {};
  if (has_nul(given) || !exists_following_links(path, &info))
    return kelvo::Unexpected(kelvo::AppError::other("Path does not exist: " + given));
  if (S_ISDIR(info.st_mode)) return path;
  // A bare name such as "a.txt" can exist relative to the working directory and still have no
  // parent to open.
  if (!path.has_parent_path() || path.parent_path().empty())
    return kelvo::Unexpected(kelvo::AppError::other("Cannot get parent directory"));
  return path.parent_path();
}

kelvo::Expected<void, kelvo::AppError> open_in_terminal(platform::Opener& opener,
                                                        std::string_view path) {
  KELVO_TRY(auto folder, resolve_terminal_dir(path));
  if (auto started = opener.open_terminal(folder); !started)
    return kelvo::Unexpected(
        kelvo::AppError::other("Failed to open Terminal: " + started.error().message()));
  return {};
}

// Answers only whether the path is absolute and exists; the caller goes on using its own text.
// Quick Look relies on it too.
kelvo::Expected<void, kelvo::AppError> validate_show_path(std::string_view text) {
  const std::string given(text);
  const fs::path path(given);
  if (!path.is_absolute() || has_nul(given))
    return kelvo::Unexpected(kelvo::AppError::other("Path must be absolute: " + given));
  struct stat info {};
  if (!exists_following_links(path, &info))
    return kelvo::Unexpected(kelvo::AppError::other("Path does not exist: " + given));
  return {};
}

// Makes no check of its own, so callers bring a path that has already been checked.
kelvo::Expected<void, kelvo::AppError> reveal_in_file_manager(platform::Opener& opener,
                                                              const fs::path& path) {
  if (auto revealed = opener.reveal(path); !revealed)
    return kelvo::Unexpected(
        kelvo::AppError::other("Failed to reveal path in Finder: " + revealed.error().message()));
  return {};
}

kelvo::Expected<void, kelvo::AppError> show_in_file_manager(platform::Opener& opener,
                                                            std::string_view path) {
  KELVO_TRY(validate_show_path(path));
  return reveal_in_file_manager(opener, fs::path(std::string(path)));
}

}  // namespace kelvo::file_access
