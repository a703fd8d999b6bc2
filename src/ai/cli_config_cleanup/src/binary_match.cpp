/*
 * Decides from the command string alone whether it names this program. is_matching_binary cuts the
 * command down to its base name and compares that with the running executable's name, then the two
 * fixed names and last the development form.
 */
#include <string_view>

#include "config_transforms.h"
#include "kelvo/base/ascii.h"

namespace kelvo::cli_config_cleanup {

namespace {

// Configurations written on Windows name the program with backslashes.
std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool is_development_name(std::string_view name) {
  constexpr std::string_view kPrefix = "kelvo_lib-";
  if (!name.starts_with(kPrefix)) return false;
  std::string_view rest = name.substr(kPrefix.size());
  // The suffix goes first because it is not hex: "kelvo_lib-1a2f.exe" leaves "1a2f" and matches,
  // while "kelvo_lib-.exe" leaves nothing and does not.
  if (rest.size() >= 4 && rest.ends_with(".exe")) rest.remove_suffix(4);
  return !rest.empty() && is_hex(rest);
}

}  // namespace

bool is_matching_binary(std::string_view command,
                        const std::optional<std::string>& executable_name) {
  const std::string_view name = base_name(command);
  if (executable_name && ascii::iequals(name, base_name(*executable_name))) return true;
  if (ascii::iequals(name, "kelvo") || ascii::iequals(name, "kelvo.exe")) return true;
  return is_development_name(name);
}

}  // namespace kelvo::cli_config_cleanup
