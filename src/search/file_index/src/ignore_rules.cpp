/*
 * Parses gitignore lines into rules and decides entries by them. add_line strips the markers of a
 * line in a fixed order and stores what remains as a glob.
 */
#include "ignore_rules.h"

namespace kelvo::file_index {
namespace {

std::string_view trim_trailing_spaces(std::string_view line) {
  // Trailing spaces are dropped unless escaped with a backslash.
  while (!line.empty() && line.back() == ' ') {
    if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

void IgnoreRules::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_trailing_spaces(line);
  if (line.empty() || line.front() == '#') return;
  // Glob has no public default constructor, so an empty pattern holds the place until the line has
  // compiled.
  Rule rule{Glob::compile("", {}).value(), std::nullopt};
  if (line.front() == '!') {
    rule.negated = true;
    line.remove_prefix(1);
  } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
    line.remove_prefix(1);
  }
  // Removed before the search for "/" below, or "build/" would be anchored instead of matching at
  // any depth.
  if (line.size() > 1 && line.back() == '/') {
    rule.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty() || line == "/") return;
  if (line.front() == '/') {
    rule.anchored = true;
    line.remove_prefix(1);
  } else if (line.find('/') != std::string_view::npos) {
    rule.anchored = true;
  }
  auto glob = Glob::compile(line, {});
  if (!glob) return;
  rule.literal = glob->literal();
  rule.glob = std::move(*glob);
  rules_.push_back(std::move(rule));
}

void IgnoreRules::add_file_contents(std::string_view contents) {
  std::size_t at = 0;
  while (at <= contents.size()) {
    const std::size_t end = std::min(contents.find('\n', at), contents.size());
    add_line(contents.substr(at, end - at));
    at = end + 1;
  }
}

IgnoreDecision IgnoreRules::decide(std::string_view relative, std::string_view name,
                                   bool is_dir) const {
  // Runs backwards, so the first match is the last rule written: after "*.log" and "!keep.log",
  // "keep.log" gives Whitelist and "a.log" gives Ignore.
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->dir_only && !is_dir) continue;
    bool matched = false;
    const std::string_view subject = rule->anchored ? relative : name;
    matched = rule->literal ? *rule->literal == subject : rule->glob.matches(subject);
    if (matched) return rule->negated ? IgnoreDecision::Whitelist : IgnoreDecision::Ignore;
  }
  return IgnoreDecision::None;
}

}  // namespace kelvo::file_index
