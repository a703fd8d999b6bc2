#include "kelvo/base/fields.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_text.h"
#include "kelvo/dynamic_commands/registry.h"

namespace kelvo::dynamic_commands {

namespace {

std::vector<extension_manifest::CommandArgument> read_arguments(JsonCursor& cursor,
                                                                const fields::Options&) {
  if (cursor.peek() != '[') cursor.fail_type("a sequence");
  auto arguments = extension_manifest::read_command_arguments(cursor.read_value());
  if (!arguments) cursor.fail(arguments.error().message);
  return std::move(*arguments);
}

}  // namespace

KELVO_FIELDS(RegisteredCommand, id, name, description, icon, type_label, arguments, require_any_of);
KELVO_FIELDS_UNKNOWN_KEYS(RegisteredCommand, Skip);
KELVO_FIELDS_ARRAY_FORM(RegisteredCommand);
KELVO_FIELD_DEFAULTED(RegisteredCommand, arguments);
KELVO_FIELD_READER(RegisteredCommand, arguments, read_arguments);

namespace {

// The refusal is the reader's message alone, without its path.
template <class T>
Expected<T, std::string> read_parsed_value(const kelvo::Json& value) {
  const std::string text = kelvo::dump_lossy(value);
  JsonCursor cursor(text, false);
  T out{};
  try {
    fields::read_at(cursor, {}, out);
  } catch (const JsonReadFailure& failure) {
    return Unexpected(failure.message);
  }
  return out;
}

}  // namespace

Expected<std::vector<RegisteredCommand>, std::string> read_registrations(const kelvo::Json& value) {
  return read_parsed_value<std::vector<RegisteredCommand>>(value);
}

Expected<RegisteredCommand, std::string> read_registration(const kelvo::Json& value) {
  return read_parsed_value<RegisteredCommand>(value);
}

}  // namespace kelvo::dynamic_commands
