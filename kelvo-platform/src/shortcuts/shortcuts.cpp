/*
 * Lists and runs shortcuts through an external command-line tool. Both operations go through
 * run_capped, which turns a missing tool, a failed start or wait, a timeout or too much output
 * into a PlatformError. A non-zero exit still comes back as a Captured, and the caller builds its
 * error with exit_error. Listing parses stdout into ids and names; running validates the request
 * first and returns stdout as text.
 */
#include "kelvo/platform/shortcuts.h"

#include <algorithm>

#include "kelvo/base/utf8.h"

namespace kelvo::platform::shortcuts {

namespace {

constexpr std::string_view kUnavailable = "Shortcuts are not available on this system";

bool is_identifier_char(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Trailing white space only: a name keeps what leads it.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return trimmed;
  // Relies on `trimmed` being a view into `text`. For "  ab " it starts at offset 2 with size 2,
  // so end is 4 and "  ab" is returned.
  const auto end = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
  return text.substr(0, end);
}

Expected<void, PlatformError> require_tool(const ShortcutsTool& tool) {
  if (!tool.program) return Unexpected(PlatformError::unsupported(std::string(kUnavailable)));
  return {};
}

}  // namespace

Expected<void, PlatformError> validate_run_input(const RunShortcutInput& request) {
  // The checks apply to the trimmed name because run_shortcut passes that same form on; " -x" is
  // therefore refused too.
  const std::string_view name = utf8::trim_white_space(request.id_or_name);
  if (name.empty())
    return Unexpected(PlatformError::invalid_input("Shortcut id or name must not be empty"));
  if (name.find('\0') != std::string_view::npos)
    return Unexpected(PlatformError::invalid_input("Shortcut id or name must not contain NUL"));
  // As a separate argument, such a name could be taken for an option.
  if (name.front() == '-')
    return Unexpected(PlatformError::invalid_input("Shortcut id or name must not start with '-'"));
  if (!request.input) return {};
  // The limit is inclusive: exactly kMaxInputBytes is accepted.
  if (request.input->size() > kMaxInputBytes)
    return Unexpected(PlatformError::invalid_input("Shortcut input exceeds " +
                                                   std::to_string(kMaxInputBytes) + " bytes"));
  if (request.input->find('\0') != std::string::npos)
    return Unexpected(PlatformError::invalid_input("Shortcut input must not contain NUL"));
  return {};
}

std::optional<std::pair<std::string_view, std::string_view>> split_trailing_id(
    std::string_view line) {
  if (line.empty() || line.back() != ')') return std::nullopt;
  // The last '(' is taken, so earlier parentheses stay in the name.
  const std::size_t open = line.rfind('(', line.size() - 1);
  if (open == std::string_view::npos) return std::nullopt;
  // The 2 stands for both parentheses: in "Go (12AB)", size 9 and open 3 give 4 characters from
  // position 4.
  const std::string_view id = line.substr(open + 1, line.size() - open - 2);
  // Keeps an ordinary ending such as "(draft)" in the name, since 'r' and 't' are not hexadecimal
  // digits.
  if (id.size() < kShortestId || !std::all_of(id.begin(), id.end(), is_identifier_char))
    return std::nullopt;
  const std::string_view name = trim_end(line.substr(0, open));
  if (name.empty()) return std::nullopt;
  return std::pair{name, id};
}

std::vector<ShortcutInfo> parse_shortcut_list(std::string_view listing) {
  std::vector<ShortcutInfo> shortcuts;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    // After a last line without a newline the rest becomes empty, which ends the loop.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    if (line.empty()) continue;
    // The split yields name then id, while ShortcutInfo is filled id first. A line without an id
    // serves as both, so the entry still has something to run it by.
    if (auto split = split_trailing_id(line))
      shortcuts.push_back({std::string(split->second), std::string(split->first)});
    else
      shortcuts.push_back({std::string(line), std::string(line)});
  }
  return shortcuts;
}

PlatformError exit_error(std::string_view verb, const Captured& captured) {
  // No exit code is reported as "signal", giving "exited with code signal".
  const std::string status =
      captured.exit_code ? std::to_string(*captured.exit_code) : std::string("signal");
  const std::string stderr_text = utf8::lossy(captured.stderr_bytes);
  const std::string_view trimmed = utf8::trim_white_space(stderr_text);
  std::string message = "shortcuts " + std::string(verb) + " exited with code " + status;
  if (!trimmed.empty()) message += ": " + std::string(trimmed);
  return PlatformError::os_api(std::move(message));
}

Expected<Captured, PlatformError> run_capped(ProcessReactor& reactor, const ShortcutsTool& tool,
                                             std::vector<std::string> args,
                                             std::optional<std::string> input) {
  KELVO_TRY(require_tool(tool));
  CappedRunSpec spec{.program = tool.program->string(),
                     .args = std::move(args),
                     .input = std::move(input),
                     .stdout_cap = kStdoutCap,
                     .stderr_cap = kStderrCap,
                     .deadline = tool.time_limit};
  // Qualified to reach the runner of the enclosing namespace rather than this function.
  auto ran = platform::run_capped(reactor, spec);
  if (!ran)
    return Unexpected(PlatformError::os_api("Failed to run shortcuts: " + ran.error().message()));
  // Wait errors, timeouts and overflows are handled before the exit code is looked at, so a
  // stopped run is reported by its cause and not as an ordinary failed exit.
  if (ran->exit.wait_error)
    return Unexpected(
        PlatformError::os_api("Failed to wait for shortcuts: " + *ran->exit.wait_error));
  if (ran->timed_out) {
    // The cast drops fractions: a limit of 1500 ms is reported as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(tool.time_limit).count();
    return Unexpected(PlatformError::os_api("Shortcut did not finish within " +
                                            std::to_string(seconds) + " seconds and was stopped"));
  }
  if (ran->stdout_overflowed)
    return Unexpected(PlatformError::os_api("Shortcut output exceeded " +
                                            std::to_string(kStdoutCap) + " bytes and was stopped"));
  // An absent exit code compares unequal to 0, so it does not count as success.
  Captured captured{std::move(ran->stdout_bytes), std::move(ran->stderr_bytes), ran->exit.exit_code,
                    ran->exit.exit_code == 0};
  return captured;
}

Expected<std::vector<ShortcutInfo>, PlatformError> list_shortcuts(ProcessReactor& reactor,
                                                                  const ShortcutsTool& tool) {
  KELVO_TRY(auto captured, run_capped(reactor, tool, {"list", "--show-identifiers"}, std::nullopt));
  if (!captured.success) return Unexpected(exit_error("list", captured));
  return parse_shortcut_list(utf8::lossy(captured.stdout_bytes));
}

Expected<std::string, PlatformError> run_shortcut(ProcessReactor& reactor,
                                                  const ShortcutsTool& tool,
                                                  const RunShortcutInput& request) {
  // Comes first, so a bad request is reported as such even where the tool is missing.
  KELVO_TRY(validate_run_input(request));
  KELVO_TRY(require_tool(tool));
  std::vector<std::string> args{"run", std::string(utf8::trim_white_space(request.id_or_name))};
  std::optional<std::string> input;
  // Empty input is treated like none: no --input-path is added and the runner gets no input.
  if (request.input && !request.input->empty()) {
    args.insert(args.end(), {"--input-path", "-"});
    input = request.input;
  }
  KELVO_TRY(auto captured, run_capped(reactor, tool, std::move(args), std::move(input)));
  if (!captured.success) return Unexpected(exit_error("run", captured));
  return utf8::lossy(captured.stdout_bytes);
}

}  // namespace kelvo::platform::shortcuts
