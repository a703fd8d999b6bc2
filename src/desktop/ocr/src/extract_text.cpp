/*
 * Takes an image file from path to masked text: the file is read under a size limit, recognized,
 * trimmed and redacted. The steps are also usable alone, and each passes its error up unchanged.
 * An empty file is a plain empty result here, whereas recognize_text treats empty bytes as an
 * error.
 */
#include <system_error>

#include "kelvo/base/small_file.h"
#include "kelvo/base/utf8.h"
#include "kelvo/ocr/ocr.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::ocr {
namespace {

AppError file_too_large() {
  return AppError::platform("OCR request failed: the image file is larger than 64 MiB");
}

}  // namespace

Expected<std::string, AppError> recognize_text(TextRecognizer& recognizer, std::string_view image) {
  if (image.empty()) return Unexpected(AppError::platform("Image data is empty"));
  return recognizer.recognize(image);
}

Expected<std::string, AppError> read_image_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return Unexpected(AppError::not_found("image file not found: " + path.string()));
  // Exactly 67,108,864 bytes still pass. A failed size query is not reported here; the read below
  // then decides.
  if (const auto size = std::filesystem::file_size(path, error);
      !error && size > kMaxImageFileBytes)
    return Unexpected(file_too_large());
  // The bound holds also for a file that grew since it was measured.
  auto bytes = read_small_file(path, {.regular_only = true, .max_bytes = kMaxImageFileBytes});
  if (!bytes) {
    // The size refusal is recognized by its message text, so this literal must stay equal to the
    // one read_small_file gives.
    if (bytes.error() == "File too large") return Unexpected(file_too_large());
    return Unexpected(AppError::io(bytes.error()));
  }
  return std::move(*bytes);
}

Expected<std::string, AppError> extract_text_from_image_file(TextRecognizer& recognizer,
                                                             const std::filesystem::path& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return Unexpected(std::move(bytes.error()));
  if (bytes->empty()) return std::string();
  auto recognized = recognize_text(recognizer, *bytes);
  if (!recognized) return Unexpected(std::move(recognized.error()));
  const auto trimmed = utf8::trim_white_space(*recognized);
  if (trimmed.empty()) return std::string();
  return secret_detection::redact(trimmed).content;
}

}  // namespace kelvo::ocr
