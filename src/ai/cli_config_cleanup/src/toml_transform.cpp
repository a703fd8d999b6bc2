#include <string>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/cli_config_cleanup/config_transforms.h"
#include "toml_scan.h"

namespace kelvo::cli_config_cleanup {

namespace {

constexpr std::string_view kBlockHeader = "[mcp_servers.kelvo]";
const toml::KeyPath kEntryPath{"mcp_servers", "kelvo"};

TransformResult unchanged(CleanupOutcome outcome) {
  return {TransformResult::Kind::Unchanged, outcome, {}};
}

bool is_ours(const CommandAndArgs& entry, const std::optional<std::string>& executable_name) {
  const auto& [command, args] = entry;
  return args && args->size() == 1 && (*args)[0] == "mcp-server" && command &&
         is_matching_binary(*command, executable_name);
}

CommandAndArgs extract_toml_command_and_args(const toml::Node& entry) {
  CommandAndArgs found;
  if (entry.kind != toml::Node::Kind::Table) return found;
  if (const toml::Node* command = entry.find("command");
      command && command->kind == toml::Node::Kind::String)
    found.first = command->text;
  if (const toml::Node* args = entry.find("args"); args && args->kind == toml::Node::Kind::Array) {
    found.second.emplace();
    for (const auto& element : args->elements) {
      if (element->kind == toml::Node::Kind::String) found.second->push_back(element->text);
    }
  }
  return found;
}

const toml::Node* find_entry(const toml::Document& document) {
  const toml::Node* servers = document.root.find(kEntryPath[0]);
  if (!servers || servers->kind != toml::Node::Kind::Table) return nullptr;
  return servers->find(kEntryPath[1]);
}

std::optional<std::string> cut(std::string_view text, const std::vector<toml::Span>& spans) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const toml::Span& span : spans) {
    if (span.begin < from) return std::nullopt;  // overlapping pieces: not ours to guess
    out.append(text.substr(from, span.begin - from));
    from = span.end;
  }
  out.append(text.substr(from));
  return out;
}

// Lines without their ends: "\n", and a "\r" just before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// `name = "value"` or `name = 'value'`, escapes left as written.
std::optional<std::string> quoted_after_equals(std::string_view rest) {
  rest = ascii::trim(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  const std::string_view value = ascii::trim(rest.substr(1));
  if (value.size() < 2) return std::nullopt;
  const char quote = value.front();
  if ((quote != '"' && quote != '\'') || value.back() != quote) return std::nullopt;
  return std::string(value.substr(1, value.size() - 2));
}

std::optional<std::vector<std::string>> list_after_equals(std::string_view rest) {
  rest = ascii::trim(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  const std::string_view value = ascii::trim(rest.substr(1));
  if (value.size() < 2 || value.front() != '[' || value.back() != ']') return std::nullopt;
  std::vector<std::string> pieces;
  for (std::string piece :
       ascii::split(value.substr(1, value.size() - 2), ',', ascii::kWhiteSpace)) {
    if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') &&
        piece.back() == piece.front())
      piece = piece.substr(1, piece.size() - 2);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

CommandAndArgs parse_block_command_and_args(std::string_view block) {
  CommandAndArgs found;
  for (std::string_view line : split_lines(block)) {
    line = ascii::trim(line);
    if (line.starts_with("command")) {
      if (auto command = quoted_after_equals(line.substr(7))) found.first = std::move(command);
    } else if (line.starts_with("args")) {
      if (auto args = list_after_equals(line.substr(4))) found.second = std::move(args);
    }
  }
  return found;
}

std::optional<std::string> remove_kelvo_toml_block(
    std::string_view text, const std::optional<std::string>& executable_name) {
  if (text.find(kBlockHeader) == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text);
  std::optional<std::size_t> start;
  std::size_t end = lines.size();
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = ascii::trim(lines[i]);
    if (trimmed == kBlockHeader) {
      start = i;
      end = lines.size();
      inside = true;
    } else if (inside && trimmed.starts_with('[')) {
      end = i;
      inside = false;
    }
  }
  if (!start) return std::nullopt;

  std::string block;
  for (std::size_t i = *start; i < end; ++i) block.append(lines[i]).append(i + 1 < end ? "\n" : "");
  if (!is_ours(parse_block_command_and_args(block), executable_name)) return std::nullopt;

  std::size_t cut_from = *start;
  if (cut_from > 0 && ascii::trim(lines[cut_from - 1]).empty()) --cut_from;
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= cut_from && i < end) continue;
    if (!first) out += '\n';
    out.append(lines[i]);
    first = false;
  }
  if (text.ends_with('\n') && !out.ends_with('\n')) out += '\n';
  if (!toml::parse(out)) return std::nullopt;
  return out;
}

TransformResult cleanup_toml_text(const std::string& text,
                                  const std::optional<std::string>& executable_name) {
  const auto document = toml::parse(text, kEntryPath);
  if (!document) {
    if (text.find(kBlockHeader) == std::string::npos) return unchanged(CleanupOutcome::Unreadable);
    auto fallback = remove_kelvo_toml_block(text, executable_name);
    if (!fallback) return unchanged(CleanupOutcome::Unreadable);
    return {TransformResult::Kind::NewText, CleanupOutcome::Removed, std::move(*fallback)};
  }
  const toml::Node* entry = find_entry(*document);
  if (!entry) return {TransformResult::Kind::NotPresent, CleanupOutcome::NotPresent, {}};
  if (!is_ours(extract_toml_command_and_args(*entry), executable_name))
    return unchanged(CleanupOutcome::NotOurs);
  auto rewritten = cut(text, document->watched_spans);
  // What is written must read back as TOML, without the entry.
  const auto check = rewritten ? toml::parse(*rewritten) : std::nullopt;
  if (!check || find_entry(*check)) return unchanged(CleanupOutcome::Unreadable);
  return {TransformResult::Kind::NewText, CleanupOutcome::Removed, std::move(*rewritten)};
}

}  // namespace kelvo::cli_config_cleanup
