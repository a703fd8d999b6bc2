#pragma once
// Text recognition in images on this machine. The engine sits behind
// `TextRecognizer`; `tesseract_recognizer` is the real one, FakeTextRecognizer
// (fake_text_recognizer.h) the tests'. The area's install registers the engine
// the text commands share.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::ocr {

// Larger files and images are refused before anything is decoded, so a
// hostile image cannot make the engine allocate without bound.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // The best reading of each text line of the encoded image (PNG, JPEG, TIFF,
  // BMP, GIF, WebP), joined with "\n". Blocks; may run on several threads at
  // once. Failures are Platform errors "OCR request failed: {}".
  virtual Expected<std::string, AppError> recognize(std::string_view image) = 0;
};

// Tesseract 5 with its English model; each engine instance serves one call
// at a time and is kept for the next.
std::shared_ptr<TextRecognizer> tesseract_recognizer();

// Platform "Image data is empty" for no bytes; otherwise the recognizer's outcome.
Expected<std::string, AppError> recognize_text(TextRecognizer& recognizer, std::string_view image);

// The bytes of the image file at `path`: NotFound "image file not found: {}"
// when it is not an existing regular file, the size refusal above 64 MiB, Io
// when it cannot be read. Blocks.
Expected<std::string, AppError> read_image_file(const std::filesystem::path& path);

// The text in the image file at `path` (used as given), trimmed, with secret
// spans masked. NotFound "image file not found: {}" when it is not an existing
// regular file; an empty file gives "" without recognition. Blocks.
Expected<std::string, AppError> extract_text_from_image_file(TextRecognizer& recognizer,
                                                             const std::filesystem::path& path);

// Registers the text commands' engine, tesseract on the runtime's blocking pool, and the screen
// region capture on the display named by DISPLAY, which a capture still on screen when the
// application's state goes lets go of.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::ocr
