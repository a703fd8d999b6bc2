/*
 * Decides whether an application path may be shown in a file manager and which error explains a
 * refused "run as administrator". The second check builds on the first, so a path that cannot be
 * revealed gets the same error from both, store paths excepted.
 */
#include "location.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo::applications {
namespace {

constexpr std::string_view kStorePrefix = "shell:AppsFolder\\";

}  // namespace

Expected<std::string, AppError> validate_reveal_path(std::string_view path) {
  const std::string text(path);
  if (utf8::trim_white_space(path).empty())
    return Unexpected(AppError::validation("path must be non-empty"));
  // Tested before the absolute check, which would otherwise answer for store paths with a less
  // helpful message.
  if (path.starts_with(kStorePrefix))
    return Unexpected(AppError::platform("Microsoft Store apps have no file location"));
  if (!std::filesystem::path(text).is_absolute())
    return Unexpected(AppError::validation("path must be absolute: " + text));
  struct stat info;
  // lstat does not follow links, so a dangling link still counts as an entry.
  if (::lstat(text.c_str(), &info) != 0)
    return Unexpected(AppError::not_found("application does not exist: " + text));
  return text;
}

AppError run_as_administrator(std::string_view path) {
  if (path.starts_with(kStorePrefix))
    return AppError::platform("Microsoft Store apps cannot be run as administrator");
  auto checked = validate_reveal_path(path);
  if (!checked) return checked.error();
  const std::string name = std::filesystem::path(std::string(path)).filename().string();
  const auto dot = name.rfind('.');
  // `dot > 0` keeps a name such as ".exe" from counting as an extension, while "Setup.EXE" gives
  // "exe".
  if (dot != std::string::npos && dot > 0 && utf8::is_valid(name)) {
    const std::string extension = ascii::lower(std::string_view(name).substr(dot + 1));
    if (extension == "lnk" || extension == "exe")
      return AppError::platform("Run as administrator is only available on Windows");
  }
  return AppError::validation("only .lnk and .exe can be run as administrator: " +
                              std::string(path));
}

}  // namespace kelvo::applications
