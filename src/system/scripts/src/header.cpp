/*
 * Reads the settings a script declares in the '#' lines at its top and yields either a filled
 * ParsedScriptHeader or one HeaderError. parse_header cuts the text into lines and feeds them to a
 * single Parser, which stores simple settings at once. Arguments and the requireAnyOf list wait in
 * the Parser until finish(), since the list is checked against the complete, ordered arguments.
 * The first error ends the parse and discards what was gathered before it. display() then turns
 * such an error into text for people.
 */
#include "kelvo/scripts/header.h"

#include <set>
#include <utility>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/base/utf8.h"
#include "kelvo/dynamic_commands/validation.h"

namespace kelvo::scripts {

// to_string indexes this table with the enumerator's number, so the order here must follow the
// enum's declaration. The spellings must also stay in step with those mode_from accepts.
inline constexpr std::string_view kScriptModeNames[] = {"silent", "compact", "fullOutput",
                                                        "inline"};
KELVO_ENUM_NAMES(ScriptMode, kScriptModeNames);

namespace {

using extension_manifest::CommandArgument;

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto point = utf8::decode(text, at);
    // A byte sequence that does not decode ends the trimming just as a visible character does, so
    // it stays in the result.
    if (!point || !utf8::is_white_space(point->value)) break;
    at += point->length;
  }
  return text.substr(at);
}

// Handles lines ending in "\r\n": the split at '\n' leaves the '\r' behind. Other white space at
// the end stays, which lets a directive with an empty value still match its name and space.
std::string_view trimmed_form(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return trim_start(line);
}

std::optional<ScriptMode> mode_from(std::string_view text) {
  if (text == "silent") return ScriptMode::Silent;
  if (text == "compact") return ScriptMode::Compact;
  if (text == "fullOutput") return ScriptMode::FullOutput;
  if (text == "inline") return ScriptMode::Inline;
  return std::nullopt;
}

// "<N><s|m|h|d>": nothing when the text is not of that form.
std::optional<std::uint64_t> refresh_seconds(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t unit;
  switch (value.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  std::string_view digits = value.substr(0, value.size() - 1);
  // One leading '+' is accepted, so "+5m" gives 300 like "5m"; a bare "m" or "+m" has no digits
  // left and is refused.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because an unsigned overflow would wrap silently to a
    // small number. Digits that do not fit in 64 bits make the value invalid.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  // Here the count itself fits and only its value in seconds does not, so the result is held at
  // the maximum instead of being refused.
  if (number > UINT64_MAX / unit) return UINT64_MAX;
  return number * unit;
}

// The JSON reader's words for a failure at byte `at` of `text`: "at line L
// column C", both counted within `text`.
std::string at_position(std::string problem, std::string_view text, std::size_t at) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i)
    if (text[i] == '\n') ++line, line_start = i + 1;
  return problem + " at line " + std::to_string(line) + " column " +
         std::to_string(at - line_start);
}

// One JSON array of strings and nothing after it but white space.
std::variant<std::vector<std::string>, std::string> read_name_list(std::string_view text) {
  if (trim_start(text).empty()) return at_position("EOF while parsing a value", text, text.size());
  kelvo::Json value;
  try {
    value = kelvo::parse_json(text);
  } catch (const kelvo::Json::parse_error& error) {
    // The exception counts bytes from one, so this turns its position into an offset, with zero
    // kept as zero.
    const std::size_t at = error.byte == 0 ? 0 : error.byte - 1;
    const bool at_end = at >= text.size();
    // An offending byte is reported with a column counted from one: for byte 2 of "[x]", `at` is 1
    // and the column is 2. At the end of the text nothing is added, so the column is the number of
    // bytes read on that line.
    return at_position(at_end ? "EOF while parsing a value" : "expected value", text, at + !at_end);
  }
  if (!value.is_array())
    return at_position(kelvo::invalid_type(kelvo::describe_json_value(value), "a sequence"), text,
                       text.size());
  std::vector<std::string> names;
  for (const auto& item : value) {
    if (!item.is_string())
      return at_position(kelvo::invalid_type(kelvo::describe_json_value(item), "a string"), text,
                         text.size());
    names.push_back(item.get<std::string>());
  }
  return names;
}

// State carried from line to line for one script. Use a fresh Parser for each text, call
// directive() per line and finish() once, as finish() moves the gathered values out.
struct Parser {
  ParsedScriptHeader header;
  std::set<std::uint32_t> used_indexes;
  std::vector<std::pair<std::uint32_t, CommandArgument>> arguments;
  // The list with the line it stood on, kept so that finish() can still name that line. A later
  // directive replaces an earlier one.
  std::optional<std::pair<std::vector<std::string>, std::uint64_t>> require_any_of;

  // Each key includes the space or colon after the name, and a match removes it so that `text`
  // holds just the value. Anything unmatched, such as an ordinary comment or an unknown name,
  // returns no error and is ignored.
  std::optional<HeaderError> directive(std::string_view text, std::uint64_t line) {
    const auto key = [&](std::string_view name) {
      if (!text.starts_with(name)) return false;
      text.remove_prefix(name.size());
      return true;
    };
    if (key("@kelvo.title ")) {
      header.title = std::string(utf8::trim_white_space(text));
    } else if (key("@kelvo.icon ")) {
      header.icon = std::string(utf8::trim_white_space(text));
    } else if (key("@kelvo.mode ")) {
      const auto value = utf8::trim_white_space(text);
      auto mode = mode_from(value);
      if (!mode) return HeaderError{HeaderError::Kind::InvalidMode, 0, std::string(value)};
      header.mode = *mode;
    } else if (key("@kelvo.requireAnyOf ")) {
      auto names = read_name_list(utf8::trim_white_space(text));
      if (auto* message = std::get_if<std::string>(&names))
        return HeaderError{HeaderError::Kind::InvalidRequireAnyOf, line, std::move(*message)};
      require_any_of.emplace(std::get<std::vector<std::string>>(std::move(names)), line);
    } else if (key("@kelvo.refreshTime ")) {
      const auto value = utf8::trim_white_space(text);
      auto seconds = refresh_seconds(value);
      if (!seconds)
        return HeaderError{HeaderError::Kind::InvalidRefreshTime, 0, std::string(value)};
      // The flag records that the written period was below the minimum; a period equal to it does
      // not count as clamped. Both fields are set together, so a repeated directive leaves no
      // stale flag.
      header.refresh_time_clamped = *seconds < kMinRefreshSeconds;
      header.refresh_time_seconds = std::max(*seconds, kMinRefreshSeconds);
    } else if (key("@kelvo.argument:")) {
      return argument(text, line);
    }
    return std::nullopt;
  }

  // Expects the index directly after the colon and then the JSON, as in "@kelvo.argument:2 {...}".
  std::optional<HeaderError> argument(std::string_view text, std::uint64_t line) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::uint64_t index = 0;
    // Stopping once the index passes UINT32_MAX keeps the 64-bit sum from wrapping, however many
    // digits there are. A missing or too large index then becomes 0 and fails the range check,
    // while "12" fails it and is reported as 12.
    for (std::size_t i = 0; i < digits && index <= UINT32_MAX; ++i)
      index = index * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (digits == 0 || index > UINT32_MAX) index = 0;
    if (index < 1 || index > 3)
      return HeaderError{HeaderError::Kind::ArgumentIndexOutOfRange, index, {}};
    if (!used_indexes.insert(static_cast<std::uint32_t>(index)).second)
      return HeaderError{HeaderError::Kind::DuplicateArgumentIndex, index, {}};
    const std::string_view json = trim_start(text.substr(digits));
    if (json.empty())
      return HeaderError{HeaderError::Kind::InvalidArgumentJson, line,
                         "EOF while parsing a value at line 1 column 0"};
    auto read = extension_manifest::read_command_argument_text(json);
    if (!read)
      return HeaderError{HeaderError::Kind::InvalidArgumentJson, line, read.error().message};
    // The index is used for ordering alone and gaps are not refused: lines with indexes 3 and 1
    // give two arguments, that of index 1 first.
    arguments.emplace_back(static_cast<std::uint32_t>(index), std::move(*read));
    return std::nullopt;
  }

  // Runs after the last header line, so requireAnyOf may stand above the arguments it refers to.
  // The arguments must be moved into the header before the validation below, which reads them
  // there.
  std::optional<HeaderError> finish() {
    std::stable_sort(arguments.begin(), arguments.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, argument] : arguments) header.arguments.push_back(std::move(argument));
    if (!require_any_of) return std::nullopt;
    auto& [names, line] = *require_any_of;
    if (auto refused = dynamic_commands::validate_require_any_of(names, header.arguments))
      return HeaderError{HeaderError::Kind::InvalidRequireAnyOf, line, std::move(*refused)};
    header.require_any_of = std::move(names);
    return std::nullopt;
  }
};

}  // namespace

std::string_view to_string(ScriptMode mode) {
  return kScriptModeNames[static_cast<std::size_t>(mode)];
}

// `number` is a line for the argument JSON and requireAnyOf errors but an argument index for the
// two index errors. The mode and refresh time errors print only the refused text.
std::string HeaderError::display() const {
  const std::string n = std::to_string(number);
  switch (kind) {
    case Kind::InvalidArgumentJson:
      return "invalid argument JSON on line " + n + ": " + text;
    case Kind::ArgumentIndexOutOfRange:
      return "argument index " + n + " out of range (must be 1, 2, or 3)";
    case Kind::DuplicateArgumentIndex:
      return "duplicate argument index " + n;
    case Kind::InvalidMode:
      return "invalid mode value '" + text + "' (expected silent | compact | fullOutput | inline)";
    case Kind::InvalidRequireAnyOf:
      return "invalid requireAnyOf on line " + n + ": " + text;
    case Kind::InvalidRefreshTime:
      return "invalid refreshTime '" + text + "' (expected <N><s|m|h|d>, e.g. 30s or 5m)";
  }
  return text;
}

KELVO_FIELDS(ParsedScriptHeader, title, icon, arguments, require_any_of, mode, refresh_time_seconds,
             refresh_time_clamped);
KELVO_FIELD_OMITTED_WHEN_ABSENT(ParsedScriptHeader, require_any_of);
KELVO_FIELDS_TO_JSON(ParsedScriptHeader);

// The header is the unbroken run of '#' lines at the top: a blank line or any other text ends it,
// and directives below are not seen. Empty content gives a header with its defaults.
std::variant<ParsedScriptHeader, HeaderError> parse_header(std::string_view content) {
  Parser parser;
  std::uint64_t line_number = 0;
  while (!content.empty()) {
    const std::size_t feed = content.find('\n');
    std::string_view line = content.substr(0, feed);
    // A last line without a newline takes all that remains, which empties `content` and ends the
    // loop.
    content.remove_prefix(feed == std::string_view::npos ? content.size() : feed + 1);
    ++line_number;
    const std::string_view trimmed = trimmed_form(line);
    // Only the first line can be an interpreter line; it is skipped but still counted, so line
    // numbers in errors match the file.
    if (line_number == 1 && trimmed.starts_with("#!")) continue;
    if (trimmed.empty() || trimmed.front() != '#') break;
    std::string_view directive = trimmed;
    while (!directive.empty() && directive.front() == '#') directive.remove_prefix(1);
    if (auto error = parser.directive(trim_start(directive), line_number)) return *error;
  }
  if (auto error = parser.finish()) return *error;
  return std::move(parser.header);
}

}  // namespace kelvo::scripts
