#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kelvo/ocr/ocr.h"

namespace kelvo::ocr {
namespace {

AppError request_failed(std::string_view reason) {
  return AppError::platform("OCR request failed: " + std::string(reason));
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

class TesseractRecognizer final : public TextRecognizer {
 public:
  Expected<std::string, AppError> recognize(std::string_view image) override {
    const auto* data = reinterpret_cast<const l_uint8*>(image.data());
    // The header alone says how large the decoded picture would be.
    l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
    if (pixReadHeaderMem(data, image.size(), &format, &width, &height, &bits, &samples,
                         &colormap) != 0 ||
        width <= 0 || height <= 0)
      return Unexpected(request_failed("the image could not be decoded"));
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels)
      return Unexpected(request_failed("the image is larger than 100 megapixels"));
    PixPtr pix(pixReadMem(data, image.size()));
    if (!pix) return Unexpected(request_failed("the image could not be decoded"));

    // The engine splits each step of its network across a few OpenMP threads,
    // work too small to pay for waking them: on a busy machine they spin for
    // seconds of CPU and the page takes many times longer. With no active
    // levels every region runs on this thread; concurrent calls still run
    // side by side on their own engines. The setting is the calling thread's
    // own, so it is made here. Nothing else here uses OpenMP.
    omp_set_max_active_levels(0);
    auto engine = take_engine();
    if (!engine)
      return Unexpected(request_failed("the English language model could not be loaded"));
    engine->SetImage(pix.get());
    auto text = engine->Recognize(nullptr) == 0 ? read_lines(*engine) : std::nullopt;
    engine->Clear();
    give_back(std::move(engine));
    if (!text) return Unexpected(request_failed("recognition failed"));
    return std::move(*text);
  }

 private:
  static std::optional<std::string> read_lines(tesseract::TessBaseAPI& engine) {
    std::unique_ptr<tesseract::ResultIterator> lines(engine.GetIterator());
    std::string joined;
    if (!lines) return joined;
    do {
      std::unique_ptr<char[]> line(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!line) continue;
      std::string_view text(line.get());
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
      if (text.empty()) continue;
      if (!joined.empty()) joined += '\n';
      joined += text;
    } while (lines->Next(tesseract::RIL_TEXTLINE));
    return joined;
  }

  Engine take_engine() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto engine = std::move(idle_.back());
        idle_.pop_back();
        return engine;
      }
    }
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
    // Its notes (resolution guesses and the like) are no one's business on stderr.
    engine->SetVariable("debug_file", "/dev/null");
    return engine;
  }

  void give_back(Engine engine) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
  }

  std::mutex mutex_;
  std::vector<Engine> idle_;
};

}  // namespace

std::shared_ptr<TextRecognizer> tesseract_recognizer() {
  static std::once_flag quiet;
  // Leptonica reports every unreadable image on stderr; the caller gets the error instead.
  std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
  return std::make_shared<TesseractRecognizer>();
}

}  // namespace kelvo::ocr
