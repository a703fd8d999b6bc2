#include "kelvo/builtin_tools/builtin_tools.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/ocr/ocr.h"
#include "schema.h"

namespace kelvo::builtin_tools {
namespace {

class OcrImageTool final : public BuiltinTool {
 public:
  OcrImageTool(std::shared_ptr<ocr::TextRecognizer> recognizer, host::TaskExecutor& blocking)
      : recognizer_(std::move(recognizer)), blocking_(blocking) {}

  ToolDescriptor descriptor() const override {
    return builtin_descriptor(
        "ocr-image", "Read Text From Image (OCR)",
        "Extracts and recognizes text from a local image file using on-device OCR.",
        object_schema(
            {{"path", "string", "Absolute filesystem path to the image file to read text from."}},
            {"path"}));
  }

  boost::asio::awaitable<ToolOutcome> invoke(kelvo::Json arguments) override {
    const auto* path = string_argument(arguments, "path");
    if (!path) co_return Unexpected(missing_string_argument("path"));
    // The recognition goes on when the call is dropped; the job holds what it reads.
    auto job = host::await_blocking(
        blocking_,
        [recognizer = recognizer_, path = *path]() -> ToolOutcome {
          auto text = ocr::extract_text_from_image_file(*recognizer, path);
          if (!text) return Unexpected(std::move(text.error()));
          return kelvo::Json::object({{"text", std::move(*text)}});
        },
        [](const std::exception& error) -> ToolOutcome {
          return Unexpected(AppError::platform(std::string("OCR task failed: ") + error.what()));
        });
    auto outcome = co_await std::move(job);
    co_return outcome;
  }

 private:
  std::shared_ptr<ocr::TextRecognizer> recognizer_;
  host::TaskExecutor& blocking_;
};

}  // namespace

std::shared_ptr<BuiltinTool> make_ocr_image_tool(std::shared_ptr<ocr::TextRecognizer> recognizer,
                                                 host::TaskExecutor& blocking) {
  return std::make_shared<OcrImageTool>(std::move(recognizer), blocking);
}

}  // namespace kelvo::builtin_tools
