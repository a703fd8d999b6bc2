/*
 * Turns recognized text into what the user gets, a redacted text and a HUD title, and registers
 * the engine and the screen capture those commands use. Redaction comes before the title is built,
 * so a masked secret does not reappear in the preview.
 */
#include "ocr_service.h"

#include "kelvo/base/utf8.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/screen_capture.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::ocr {

OcrEvaluation evaluate_ocr_text(std::string_view recognized) {
  const auto trimmed = utf8::trim_white_space(recognized);
  // The area wording is the default; a caller may show another title, as the image file command
  // does.
  if (trimmed.empty())
    return {.has_text = false, .text = {}, .hud_title = std::string(kNoTextInArea), .kinds = {}};
  auto redacted = secret_detection::redact(trimmed);
  // Counts code points after masking: 30 on one line are quoted in the title, while 31, or any
  // line break, give the general wording.
  const bool preview = redacted.content.find('\n') == std::string::npos &&
                       utf8::code_point_count(redacted.content) <= 30;
  std::string title =
      preview ? "Text copied: \"" + redacted.content + "\"" : "Text copied to clipboard";
  return {.has_text = true,
          .text = std::move(redacted.content),
          .hud_title = std::move(title),
          .kinds = std::move(redacted.kinds)};
}

namespace {

// Held by the application's state alone: a capture's waiting command holds
// the capture, so the capture going with the state would not end its grabs.
struct CaptureCancelledOnShutdown {
  std::shared_ptr<platform::ScreenRegionCapture> capture;
  ~CaptureCancelledOnShutdown() { capture->cancel(); }
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<OcrService>(tesseract_recognizer(), env.blocking));
  auto capture = platform::make_x11_screen_region_capture(env.variable("DISPLAY"));
  registry.manage(
      std::make_shared<CaptureCancelledOnShutdown>(CaptureCancelledOnShutdown{capture}));
  // Comes last because the move empties the local pointer, which the guard above had to copy
  // first.
  registry.manage(std::move(capture));
}

}  // namespace kelvo::ocr
