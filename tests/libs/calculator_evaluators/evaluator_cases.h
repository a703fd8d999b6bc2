#pragma once
// Contexts at a fixed instant and zone, case tables run through the whole
// evaluate_query path, and the machine's own date tools as oracles.

#include <chrono>
#include <cstdio>
#include <memory>

#include "pipeline.h"
#include "test_context.h"

namespace kelvo::calculator::testing {

using std::chrono::sys_seconds;

inline sys_seconds utc(std::chrono::year_month_day day, std::chrono::seconds time_of_day = {}) {
  return sys_seconds{std::chrono::sys_days{day}} + time_of_day;
}

// The clock reads `now`; the machine's zone is `zone`.
inline EvalContext context_at(sys_seconds now, std::optional<std::string> zone = "UTC",
                              NumberFormat format = NumberFormat::Point) {
  const SystemEnvironment environment{[] { return std::optional<std::string>("en-US"); },
                                      [zone] { return zone; }, std::make_shared<ManualClock>(now)};
  return EvalContext::current(EngineRates(sample_rates()), std::nullopt, "USD", format,
                              environment);
}

struct Case {
  std::string query;
  std::optional<CalcResult> expected;
};

inline void expect_cases(const std::vector<Case>& cases, const EvalContext& context) {
  for (const auto& c : cases) EXPECT_EQ(evaluate_query(c.query, context), c.expected) << c.query;
}

inline CalcResult answer(std::string value, std::string detail, CalcKind kind) {
  return CalcResult{std::move(value), std::move(detail), kind};
}

// Standard output of a shell command without its last newline; the C
// locale, so that day and month names are English.
inline std::string run(const std::string& command) {
  const std::string full = "export LC_ALL=C; " + command + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(full.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline bool have_tool(const std::string& name) { return !run("command -v " + name).empty(); }

}  // namespace kelvo::calculator::testing
