#include "kelvo/mcp/allow_flag.h"

#include <string_view>

namespace kelvo::mcp {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  while (true) {
    auto comma = list.find(',');
    std::string_view piece = list.substr(0, comma);
    auto first = piece.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      auto last = piece.find_last_not_of(kBlanks);
      names.emplace_back(piece.substr(first, last - first + 1));
    }
    if (comma == std::string_view::npos) return names;
    list.remove_prefix(comma + 1);
  }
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
