#pragma once
// What the text commands share: the engine, the blocking pool it runs on, and
// the verdict on a recognised text (the clipboard text and the HUD title).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ocr/ocr.h"

namespace kelvo::host {
class TaskExecutor;
}

namespace kelvo::ocr {

inline constexpr std::string_view kNoTextInArea = "No text found in selected area";
inline constexpr std::string_view kNoTextInImage = "No text found in image";

// No text: only `hud_title` is set. Otherwise `text` is trimmed and redacted,
// `kinds` are the secret kinds the redaction found.
struct OcrEvaluation {
  bool has_text = false;
  std::string text;
  std::string hud_title;
  std::vector<std::string> kinds;
};

// A preview stands in the title only for one line of at most 30 characters,
// and always in its redacted form.
OcrEvaluation evaluate_ocr_text(std::string_view recognized);

class OcrService {
 public:
  OcrService(std::shared_ptr<TextRecognizer> recognizer, host::TaskExecutor& blocking)
      : recognizer_(std::move(recognizer)), blocking_(blocking) {}
  TextRecognizer& recognizer() { return *recognizer_; }
  host::TaskExecutor& blocking() { return blocking_; }

 private:
  std::shared_ptr<TextRecognizer> recognizer_;
  host::TaskExecutor& blocking_;
};

}  // namespace kelvo::ocr
