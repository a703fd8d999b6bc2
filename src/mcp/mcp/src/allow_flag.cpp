#include "kelvo/mcp/allow_flag.h"

#include <string_view>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo::mcp {
namespace {

// Names are trimmed of Unicode white space: a list pasted from a document may
// carry no-break or ideographic spaces.
std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  for (const std::string& piece : ascii::split(list, ',')) {
    const std::string_view name = utf8::trim_white_space(piece);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> parse_mcp_allow_flag(const std::vector<std::string>& args) {
  constexpr std::string_view kPrefix = "--allow=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--allow") {
      if (i + 1 == args.size()) return std::vector<std::string>{};
      return split_names(args[i + 1]);
    }
    if (arg.substr(0, kPrefix.size()) == kPrefix) return split_names(arg.substr(kPrefix.size()));
  }
  return std::nullopt;
}

}  // namespace kelvo::mcp
