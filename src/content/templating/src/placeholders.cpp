#include "kelvo/templating/placeholders.h"

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::templating {

KELVO_FIELDS(PlaceholderMetadata, id, label, token, description, aliases);
KELVO_FIELD_OMITTED_WHEN_ABSENT(PlaceholderMetadata, aliases);
KELVO_FIELDS_TO_JSON(PlaceholderMetadata);

std::vector<PlaceholderMetadata> get_available_placeholders() {
  using Aliases = std::vector<std::string>;
  return {
      {"query", "Search Query", "query", "The text typed in the search bar when running the portal",
       Aliases{"Argument"}},
      {"trigger", "Agent Trigger", "trigger", "The shortcode trigger used to invoke the agent",
       std::nullopt},
      {"selected-text", "Selected Text", "Selected Text", "The currently selected text in any app",
       Aliases{"selection", "Selected Text", "selected-text"}},
      {"clipboard", "Clipboard", "Clipboard", "The current text contents of your clipboard",
       Aliases{"clipboard-text", "Clipboard", "clipboard"}},
      {"uuid", "UUID", "uuid", "A randomly generated UUID v4", std::nullopt},
      {"date", "Date", "Date", R"(Today's date (supports format, e.g. {Date format="YYYY-MM-DD"}))",
       Aliases{"date"}},
      {"time", "Time", "Time", R"(Current time (supports format, e.g. {Time format="HH:mm"}))",
       Aliases{"time"}},
      {"date-time", "Date & Time", "Date & Time",
       R"(Today's date and time (supports format, e.g. {Date & Time format="YYYY-MM-DD HH:mm"}))",
       Aliases{"date-time", "datetime"}},
      {"weekday", "Weekday", "Weekday",
       R"(Current day name (supports format, e.g. {Weekday format="EEE"}))",
       Aliases{"weekday", "day"}},
  };
}

}  // namespace kelvo::templating
