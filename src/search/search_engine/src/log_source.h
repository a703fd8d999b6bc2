/*
 * Defines one shared string constant, the source name for search engine logging.
 */
#pragma once

#include <string_view>

namespace kelvo::search_engine {

inline constexpr std::string_view kLogSource = "search_engine";

}  // namespace kelvo::search_engine
