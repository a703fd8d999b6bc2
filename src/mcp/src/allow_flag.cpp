/*
 * Reads the first --allow option, in its two-argument or "=" form, and splits the value at commas;
 * later ones are ignored.
 */
#include "kelvo/mcp/allow_flag.h"

#include <string_view>

#include "kelvo/base/ascii.h"

namespace kelvo::mcp {
namespace {

std::vector<std::string> split_names(std::string_view list) {
  return ascii::split(list, ',', ascii::kWhiteSpace);
}

}  // namespace

std::optional<std::vector<std::string>> parse_mcp_allow_flag(const std::vector<std::string>& args) {
  constexpr std::string_view kPrefix = "--allow=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--allow") {
      // A trailing --allow without a value gives an empty list, distinct from nullopt for an
      // absent flag.
      if (i + 1 == args.size()) return std::vector<std::string>{};
      return split_names(args[i + 1]);
    }
    if (arg.substr(0, kPrefix.size()) == kPrefix) return split_names(arg.substr(kPrefix.size()));
  }
  return std::nullopt;
}

}  // namespace kelvo::mcp
