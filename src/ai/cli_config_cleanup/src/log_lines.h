#pragma once
// The area's one log source and tag.

#include <string_view>

#include "kelvo/base/log.h"

namespace kelvo::cli_config_cleanup {

inline constexpr std::string_view kLogSource = "kelvo::cli_config_cleanup";

inline void log_line(LogLevel level, std::string_view message) {
  kelvo::log(level, kLogSource, std::string("[cli_config_cleanup] ").append(message));
}

}  // namespace kelvo::cli_config_cleanup
