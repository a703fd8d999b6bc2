/*
 * Checks version text against the strict semver form and orders two versions. strict_version_error
 * splits off build metadata and pre-release, checks the three core numbers and then the split-off
 * parts, and returns the first fault as text or nothing when the version is valid.
 * compare_versions does its own parsing and accepts any text, so a caller that needs strict
 * versions has to call strict_version_error on both first.
 */
#include "kelvo/extension_installer/versions.h"

#include <cstdint>
#include <vector>

#include "kelvo/base/semver.h"

namespace kelvo::extension_installer {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero, fits 64 bits.
std::optional<std::string> numeric_error(std::string_view part, std::string_view what) {
  if (part.empty()) return "empty " + std::string(what) + " version number";
  for (char c : part)
    if (!is_digit(c)) return "unexpected character in " + std::string(what) + " version number";
  if (part.size() > 1 && part.front() == '0')
    return "invalid leading zero in " + std::string(what) + " version number";
  // The largest number of 19 digits is still below 2^64, so the length alone settles the range
  // without converting.
  if (part.size() > 19) return "value out of range in " + std::string(what) + " version number";
  return std::nullopt;
}

std::optional<std::string> identifiers_error(std::string_view text, bool numeric_rule,
                                             std::string_view what) {
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty text as well as a leading, trailing or doubled dot.
    if (part.empty()) return "empty identifier segment in " + std::string(what);
    bool all_digits = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return "unexpected character in " + std::string(what);
      all_digits = all_digits && is_digit(c);
    }
    // With numeric_rule, "01" is refused while "0" and "0a" pass. Build metadata is checked
    // without the rule, so "01" is fine there.
    if (numeric_rule && all_digits && part.size() > 1 && part.front() == '0')
      return "invalid leading zero in " + std::string(what) + " identifier";
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> strict_version_error(std::string_view text) {
  if (text.empty()) return "empty string, expected a semver version";
  auto core = text;
  std::string_view build, pre;
  bool has_build = false, has_pre = false;
  // The plus is split off first because build metadata may contain hyphens: "1.0.0+a-b" has the
  // build "a-b" and no pre-release. "1.0.0-rc.1+5" splits into "1.0.0", "rc.1" and "5".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  constexpr std::string_view kParts[] = {"major", "minor", "patch"};
  for (int index = 0; index < 3; ++index) {
    const auto dot = core.find('.');
    const bool last = index == 2;
    // The error names the part that is missing: "1.2" has no dot after the 2, so it reports the
    // patch number.
    if (!last && dot == std::string_view::npos)
      return "unexpected end of input while parsing " + std::string(kParts[index + 1]) +
             " version number";
    const auto part = last ? core : core.substr(0, dot);
    if (auto error = numeric_error(part, kParts[index])) return error;
    if (!last) core.remove_prefix(dot + 1);
  }
  if (has_pre)
    if (auto error = identifiers_error(pre, true, "pre-release")) return error;
  if (has_build)
    if (auto error = identifiers_error(build, false, "build metadata")) return error;
  return std::nullopt;
}

int compare_versions(std::string_view a, std::string_view b) {
  namespace semver = kelvo::semver;
  const auto left = semver::parse_version(a);
  const auto right = semver::parse_version(b);
  // Text that does not parse ranks below any version that does, and two such texts count as equal.
  if (!left || !right) return left ? 1 : (right ? -1 : 0);
  return semver::compare(*left, *right);
}

}  // namespace kelvo::extension_installer
