#pragma once
// "search": what the launcher's own index finds for a query.

#include <memory>

#include "kelvo/builtin_tools/builtin_tools.h"

namespace kelvo {
class Clock;
}
namespace kelvo::search_engine {
class SearchState;
}

namespace kelvo::builtin_tools {

std::shared_ptr<BuiltinTool> make_search_tool(std::shared_ptr<search_engine::SearchState> state,
                                              std::shared_ptr<const Clock> clock,
                                              host::TaskExecutor& blocking);

}  // namespace kelvo::builtin_tools
