// The text in images: an image file's text returned, or copied to the
// clipboard and announced in the HUD. The file read and the recognition run
// on the blocking pool; the HUD is shown on the main thread.

#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "command_sets.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/hud_window/hud_window.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ocr/ocr_service.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/secret_detection/secret_detection.h"

namespace kelvo::commands {

namespace {

using ocr::OcrService;
using TextAnswer = Answer<std::string>;

constexpr std::uint32_t kOcrHudMillis = 2000;

struct ImagePathArgs {
  std::string image_path;
};
KELVO_ARGS(ImagePathArgs, image_path);

// Awaits `work` on the blocking pool; an exception becomes Platform "<task> task failed: ...".
template <class F>
boost::asio::awaitable<TextAnswer> ocr_on_blocking(host::TaskExecutor& pool, const char* task,
                                                   F work) {
  auto pending = host::await_blocking(pool, std::move(work), [task](const std::exception& e) {
    return TextAnswer(kelvo::Unexpected(
        kelvo::AppError::platform(std::string(task) + " task failed: " + e.what())));
  });
  TextAnswer result = co_await std::move(pending);
  co_return result;
}

void show_ocr_hud(const std::shared_ptr<host::MainLoop>& main_loop,
                  const std::shared_ptr<hud_window::HudState>& hud, std::string title) {
  main_loop->post([hud, title = std::move(title)]() mutable {
    (void)hud->show(std::move(title), kOcrHudMillis, false);
  });
}

struct OcrOutlets {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<hud_window::HudState> hud;
  std::shared_ptr<secret_detection::SecretDetectionState> secrets;
  std::shared_ptr<host::MainLoop> main_loop;
};

// No text: the HUD says so and the reply is null. Text: counted, copied, then announced.
Answer<kelvo::Json> dispatch_ocr_result(const OcrOutlets& out, ocr::OcrEvaluation evaluation,
                                        std::optional<std::string_view> no_text_title) {
  if (!evaluation.has_text) {
    show_ocr_hud(out.main_loop, out.hud, std::string(no_text_title.value_or(evaluation.hud_title)));
    return kelvo::Json(nullptr);
  }
  out.secrets->record(evaluation.kinds);
  platform::ClipboardContents contents;
  contents.text = evaluation.text;
  if (auto written = out.clipboard->write(std::move(contents)); !written)
    return kelvo::Unexpected(
        AppError::platform("failed to write clipboard: " + written.error().message()));
  show_ocr_hud(out.main_loop, out.hud, std::move(evaluation.hud_title));
  return kelvo::Json(std::move(evaluation.text));
}

boost::asio::awaitable<Answer<kelvo::Json>> ocr_recognize_image_file(
    ImagePathArgs args, std::shared_ptr<OcrService> service) {
  auto extracting = ocr_on_blocking(service->blocking(), "OCR", [service, path = args.image_path] {
    return ocr::extract_text_from_image_file(service->recognizer(), path);
  });
  TextAnswer text = co_await std::move(extracting);
  if (!text) co_return kelvo::Unexpected(std::move(text.error()));
  if (utf8::trim_white_space(*text).empty()) co_return kelvo::Json(nullptr);
  co_return kelvo::Json(std::move(*text));
}

boost::asio::awaitable<Answer<kelvo::Json>> ocr_copy_image_text(
    ImagePathArgs args, std::shared_ptr<OcrService> service,
    std::shared_ptr<platform::Clipboard> clipboard, std::shared_ptr<hud_window::HudState> hud,
    std::shared_ptr<secret_detection::SecretDetectionState> secrets,
    std::shared_ptr<host::MainLoop> main_loop) {
  const OcrOutlets out{std::move(clipboard), std::move(hud), std::move(secrets),
                       std::move(main_loop)};
  auto reading = ocr_on_blocking(service->blocking(), "file read",
                                 [path = args.image_path] { return ocr::read_image_file(path); });
  TextAnswer bytes = co_await std::move(reading);
  if (!bytes) co_return kelvo::Unexpected(std::move(bytes.error()));
  if (bytes->empty())
    co_return dispatch_ocr_result(out, ocr::evaluate_ocr_text(""), ocr::kNoTextInImage);
  auto recognizing =
      ocr_on_blocking(service->blocking(), "OCR", [service, image = std::move(*bytes)] {
        return ocr::recognize_text(service->recognizer(), image);
      });
  TextAnswer text = co_await std::move(recognizing);
  if (!text) co_return kelvo::Unexpected(std::move(text.error()));
  co_return dispatch_ocr_result(out, ocr::evaluate_ocr_text(*text), ocr::kNoTextInImage);
}

}  // namespace

const ipc::CommandSet kOcrCommands = {
    {"ocr_recognize_image_file", ipc::Async, ipc::bind<&ocr_recognize_image_file>},
    {"ocr_copy_image_text", ipc::Async, ipc::bind<&ocr_copy_image_text>},
};

}  // namespace kelvo::commands
