/*
 * Turns the tool's text into models in one pass: it is made valid UTF-8 first, then cut at line
 * feeds, and each line that remains after trimming gives one model. The line views point into the
 * local copy, so id and label are copied into strings before it goes.
 */
#include "agy_models.h"

#include <string>

#include "kelvo/base/utf8.h"
#include "listed_models.h"

namespace kelvo::ai {

std::vector<ai_types::ModelInfo> parse_agy_models(std::string_view output) {
  const std::string text = utf8::lossy(output);
  std::vector<ai_types::ModelInfo> models;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    if (line.empty() || line.starts_with("Fetching")) continue;
    const std::size_t tab = line.find('\t');
    const std::string_view id = utf8::trim_white_space(line.substr(0, tab));
    // The label ends at a second tab: "m1\tFlash (High)\tnew" gives "Flash (High)". Without one
    // the count is larger than the rest of the line, and substr stops at its end.
    const std::string_view label =
        tab == std::string_view::npos
            ? id
            : utf8::trim_white_space(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    const bool leveled = label.find("(High)") != std::string_view::npos ||
                         label.find("(Medium)") != std::string_view::npos ||
                         label.find("(Low)") != std::string_view::npos;
    models.push_back(model(
        std::string(id), std::string(label),
        leveled ? std::optional(std::vector<std::string>{"low", "medium", "high"}) : std::nullopt));
  }
  return models;
}

}  // namespace kelvo::ai
