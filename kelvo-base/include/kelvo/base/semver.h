#pragma once
// Semantic Versioning 2.0.0 versions and the requirement syntax of
// "kelvoSdk" (comparators joined by commas; =, >, >=, <, <=, ~, ^ or none,
// which means ^; missing or wildcard minor and patch parts).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // dot-separated identifiers
};

std::optional<Version> parse_version(std::string_view text);
// Precedence, then build metadata (none first), so the order is total.
int compare(const Version& a, const Version& b);

class Requirement {
 public:
  static std::optional<Requirement> parse(std::string_view text);
  bool matches(const Version& version) const;

  enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
  struct Comparator {
    Op op = Op::Caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;
    std::optional<std::uint64_t> patch;
    std::vector<std::string> pre;
  };

 private:
  std::vector<Comparator> comparators_;  // empty: matches every version
};

}  // namespace kelvo::semver
