/*
 * Parses semantic versions and requirements such as ">=1.2, <2", orders versions, and tests a
 * version against a requirement. Both parsers cut the text in the same order: build metadata at
 * '+', then the pre-release at '-', then the dotted numbers. Malformed text yields nullopt. A
 * requirement is a list of comparators that must all hold, with an extra rule in matches that
 * limits which pre-releases are let in.
 */
#include "kelvo/base/semver.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <tuple>

#include "kelvo/base/ascii.h"

namespace kelvo::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric part without leading zeros.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The characters are known to be digits, so this catches overflow: 18446744073709551615 is the
  // largest value accepted.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at dots and refuses empty identifiers, so "a..b" and "a." fail. numeric_rule refuses
// leading zeros such as "01"; it is on for pre-releases and off for build metadata.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_rule) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return std::nullopt;
    bool all_digits = true;
    for (char c : part) {
      const bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return std::nullopt;
      all_digits = all_digits && is_digit(c);
    }
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool is_numeric(const std::string& id) {
  for (char c : id) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// By value, then fewer leading zeros first: only build metadata may have them, and there
// "01" and "1" are different builds of one value.
int compare_numeric(std::string_view a, std::string_view b) {
  // Strips leading zeros. For "000" the search returns npos, and min turns that into the size,
  // giving an empty value that ranks below "1".
  const auto value = [](std::string_view digits) {
    return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  };
  const auto av = value(a);
  const auto bv = value(b);
  // Without leading zeros the longer number is the larger, so "9" comes before "10", and no length
  // of digits can overflow.
  if (av.size() != bv.size()) return av.size() < bv.size() ? -1 : 1;
  if (const int order = av.compare(bv); order != 0) return order;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first difference decides; otherwise the shorter list ranks lower. So alpha.2 < alpha.10 by
// value, alpha.1 < alpha.beta by kind, and alpha < alpha.1 by length.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_numeric(a[i]);
    const bool bn = is_numeric(b[i]);
    int order = 0;
    if (an && bn) {
      order = compare_numeric(a[i], b[i]);
    } else if (an != bn) {
      order = an ? -1 : 1;  // numeric identifiers rank lower
    } else {
      order = a[i].compare(b[i]);
    }
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_triple(const Version& v, std::uint64_t major, std::uint64_t minor,
                   std::uint64_t patch) {
  const auto left = std::tie(v.major, v.minor, v.patch);
  const auto right = std::tie(major, minor, patch);
  return left < right ? -1 : (left > right ? 1 : 0);
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    // So 1.0.0-rc.1 comes before 1.0.0.
    return a.empty() ? 1 : -1;  // no pre-release ranks above any
  }
  return compare_identifiers(a, b);
}

bool is_wildcard(std::string_view part) { return part == "*" || part == "x" || part == "X"; }

// Reads an optional operator and a version whose minor and patch may be left out or starred.
// Without an operator, out keeps its default op unless a wildcard appears.
std::optional<Requirement::Comparator> parse_comparator(std::string_view text) {
  using Op = Requirement::Op;
  Requirement::Comparator out;
  text = ascii::trim(text, " ");
  struct Prefix {
    std::string_view text;
    Op op;
  };
  // Longer operators first.
  constexpr Prefix kOps[] = {{">=", Op::GreaterEq}, {"<=", Op::LessEq}, {"=", Op::Exact},
                             {">", Op::Greater},    {"<", Op::Less},    {"~", Op::Tilde},
                             {"^", Op::Caret}};
  bool explicit_op = false;
  for (const auto& prefix : kOps) {
    if (text.starts_with(prefix.text)) {
      out.op = prefix.op;
      text = ascii::trim(text.substr(prefix.text.size()), " ");
      explicit_op = true;
      break;
    }
  }
  // The version: up to three dotted parts, then "-pre" and "+build".
  std::string_view core = text;
  std::string_view pre;
  // The '+' must be cut first because build metadata may contain a '-', as in "1.0.0+a-b". It is
  // checked for form and then dropped, so it never affects matching.
  const std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    if (!parse_identifiers(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the pre-release, as in "1.0.0-a-b".
  const std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = core.find('.', start);
    // An empty part, as in "1..2", is kept here and refused by parse_number below.
    parts.push_back(core.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  auto major = parse_number(parts[0]);
  if (!major) return std::nullopt;
  out.major = *major;
  bool wildcard = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (is_wildcard(parts[i])) {
      // A starred part stays unset, just as if it were left out, and only more stars may follow
      // it.
      wildcard = true;
      continue;
    }
    if (wildcard) return std::nullopt;  // "4.*.1"
    auto number = parse_number(parts[i]);
    if (!number) return std::nullopt;
    (i == 1 ? out.minor : out.patch) = *number;
  }
  if (!pre.empty()) {
    // A pre-release needs all three numbers, so "1.2-rc" is refused.
    if (!out.patch) return std::nullopt;
    auto identifiers = parse_identifiers(pre, true);
    if (!identifiers) return std::nullopt;
    out.pre = std::move(*identifiers);
  }
  // A written operator wins over the star: ">=1.*" means the same as ">=1", while a bare "1.*"
  // becomes a wildcard.
  if (wildcard && !explicit_op) out.op = Op::Wildcard;
  return out;
}

bool matches_comparator(const Requirement::Comparator& c, const Version& v) {
  using Op = Requirement::Op;
  const std::uint64_t minor = c.minor.value_or(0);
  const std::uint64_t patch = c.patch.value_or(0);
  // Compares with missing parts as zero, so ">=1.2" starts at 1.2.0 and "<2" stops before 2.0.0.
  auto full_compare = [&] {
    const int triple = compare_triple(v, c.major, minor, patch);
    return triple != 0 ? triple : compare_pre(v.pre, c.pre);
  };
  // For "1" and version 1.9.0 this returns 0, so "<=1" accepts 1.9.0 and ">1" refuses it. Filling
  // with zeros would reverse both.
  auto prefix_compare = [&] {  // against the written prefix only
    if (v.major != c.major) return v.major < c.major ? -1 : 1;
    if (!c.minor) return 0;
    if (v.minor != *c.minor) return v.minor < *c.minor ? -1 : 1;
    if (!c.patch) return 0;
    return full_compare();
  };
  switch (c.op) {
    case Op::Exact:
    case Op::Wildcard:
      return prefix_compare() == 0;
    case Op::Greater:
      return prefix_compare() > 0;
    case Op::LessEq:
      return prefix_compare() <= 0;
    case Op::GreaterEq:
      return full_compare() >= 0;
    case Op::Less:
      return full_compare() < 0;
    // For "~1.2.3", 1.2.9 passes and 1.3.0 fails; "~1" takes every 1.x.
    case Op::Tilde:
      if (!c.minor) return v.major == c.major;
      return full_compare() >= 0 && v.major == c.major && v.minor == *c.minor;
    case Op::Caret:
      // With a nonzero major only the major is fixed: "^1.2.3" accepts 1.9.0 but not 2.0.0.
      if (c.major > 0) return v.major == c.major && full_compare() >= 0;
      if (!c.minor) return v.major == 0;
      // Under major 0 the minor is fixed as well: "^0.2.3" accepts 0.2.9 but not 0.3.0.
      if (*c.minor > 0) return v.major == 0 && v.minor == *c.minor && full_compare() >= 0;
      if (!c.patch) return v.major == 0 && v.minor == 0;
      return full_compare() == 0;
  }
  return false;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version out;
  std::string_view core = text;
  const std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    out.build = std::move(*build);
    core = core.substr(0, plus);
  }
  const std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    out.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  const std::size_t first = core.find('.');
  const std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(core.substr(0, first));
  auto minor = parse_number(core.substr(first + 1, second - first - 1));
  auto patch = parse_number(core.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

// Build metadata breaks a tie, so 1.0.0 comes before 1.0.0+1, and 0 means that the pre-release and
// build match too.
int compare(const Version& a, const Version& b) {
  if (int triple = compare_triple(a, b.major, b.minor, b.patch); triple != 0) return triple;
  if (int pre = compare_pre(a.pre, b.pre); pre != 0) return pre;
  return compare_identifiers(a.build, b.build);
}

std::optional<Requirement> Requirement::parse(std::string_view text) {
  Requirement out;
  const std::string_view whole = ascii::trim(text, " ");
  // A lone star leaves the comparator list empty, which matches every version without a
  // pre-release.
  if (is_wildcard(whole)) return out;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    auto comparator = parse_comparator(
        text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // One bad comparator fails the whole text. Empty text and a trailing comma fail here too,
    // since an empty comparator has no major number.
    if (!comparator) return std::nullopt;
    out.comparators_.push_back(std::move(*comparator));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool Requirement::matches(const Version& version) const {
  for (const auto& comparator : comparators_) {
    if (!matches_comparator(comparator, version)) return false;
  }
  if (version.pre.empty()) return true;
  // A pre-release only where a comparator names the same version with one.
  for (const auto& c : comparators_) {
    // ">=1.0.0-rc.1" lets in 1.0.0-rc.2, but not 1.1.0-rc.1, although that ranks higher and passes
    // the comparator itself.
    if (!c.pre.empty() && c.minor && c.patch && c.major == version.major &&
        *c.minor == version.minor && *c.patch == version.patch) {
      return true;
    }
  }
  return false;
}

}  // namespace kelvo::semver
