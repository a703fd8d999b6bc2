#include "kelvo/ocr/ocr_service.h"

#include "kelvo/base/utf8.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::ocr {

OcrEvaluation evaluate_ocr_text(std::string_view recognized) {
  const auto trimmed = utf8::trim_white_space(recognized);
  if (trimmed.empty())
    return {.has_text = false, .text = {}, .hud_title = std::string(kNoTextInArea), .kinds = {}};
  auto redacted = secret_detection::redact(trimmed);
  const bool preview = redacted.content.find('\n') == std::string::npos &&
                       utf8::code_point_count(redacted.content) <= 30;
  std::string title =
      preview ? "Text copied: \"" + redacted.content + "\"" : "Text copied to clipboard";
  return {.has_text = true,
          .text = std::move(redacted.content),
          .hud_title = std::move(title),
          .kinds = std::move(redacted.kinds)};
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<OcrService>(tesseract_recognizer(), env.blocking));
}

}  // namespace kelvo::ocr
