/*
 * Holds the log source name shared by the event bridge's sources.
 */
#pragma once

#include <string_view>

namespace kelvo::event_bridge {

inline constexpr std::string_view kLogSource = "kelvo::event_bridge";

}  // namespace kelvo::event_bridge
