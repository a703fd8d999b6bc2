#pragma once
// Work whose failure must stay its own: what it throws is logged and ends
// that work, never the process (an exception leaving a thread's function
// calls std::terminate).

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace kelvo {

// Runs `work`; what it throws is logged as an error under `source`, as
// "<what> failed: <reason>", and reported as a panic at `where`.
void run_logging_failure(std::string_view source, std::string_view what,
                         const std::function<void()>& work,
                         std::source_location where = std::source_location::current()) noexcept;

// Runs `work` guarded as above on a thread of its own that nobody joins.
void run_detached(std::string source, std::string what, std::function<void()> work,
                  std::source_location where = std::source_location::current());

}  // namespace kelvo
