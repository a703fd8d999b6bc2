#include "kelvo/launcher/secondary_launch.h"

#include <algorithm>

namespace kelvo::launcher {

std::string deep_link_scheme(std::string_view application_identifier) {
  return application_identifier == kDevelopmentIdentifier ? "kelvo-dev" : "kelvo";
}

bool is_deep_link_argument(std::string_view argument, std::string_view scheme) {
  return argument.size() >= scheme.size() + 3 && argument.substr(0, scheme.size()) == scheme &&
         argument.substr(scheme.size(), 3) == "://";
}

std::optional<LauncherAction> classify_secondary_launch(const std::vector<std::string>& args,
                                                        std::string_view scheme) {
  auto has = [&](auto predicate) { return std::any_of(args.begin(), args.end(), predicate); };
  if (has([&](const std::string& a) { return is_deep_link_argument(a, scheme); }))
    return std::nullopt;
  if (has([](const std::string& a) { return a == "--show-on-start"; })) return LauncherAction::Show;
  return LauncherAction::Toggle;
}

}  // namespace kelvo::launcher
