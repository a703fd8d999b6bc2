/*
 * Matches the effort word exactly, case included, so "Low" gets 24576, not 1024.
 */
#include "thinking_budget.h"

namespace kelvo::ai_providers::requests {

std::uint32_t thinking_budget(std::string_view effort) {
  if (effort == "minimal" || effort == "low") return 1024;
  if (effort == "medium") return 8192;
  return 24576;
}

}  // namespace kelvo::ai_providers::requests
