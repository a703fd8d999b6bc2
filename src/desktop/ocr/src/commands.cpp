// The text in images: an image file's or a dragged screen region's text
// returned, or copied to the clipboard and announced in the HUD. The file
// read, the capture and the recognition run on the blocking pool; the
// launcher's hide and the HUD run on the main thread.

#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange without it

#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/await_sleep.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/hud_window/hud_window.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/launcher/launcher_panel.h"
#include "kelvo/ocr/commands.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/screen_capture.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "ocr_service.h"

namespace kelvo::ocr {

namespace {

using extension_permissions::ExtensionPermissionRegistry;
using ocr::OcrService;
using TextAnswer = ipc::Answer<std::string>;

constexpr std::uint32_t kOcrHudMillis = 2000;
// The launcher's panel is gone from the screen by then, so it is not captured.
constexpr auto kSettleAfterHide = std::chrono::milliseconds(150);

struct ImagePathArgs {
  std::string image_path;
};
KELVO_FIELDS(ImagePathArgs, image_path);

struct CaptureArgs {
  std::optional<std::string> extension_id;
};
KELVO_FIELDS(CaptureArgs, extension_id);

// Resumes its waiter once: when the hide has run, or when the main loop
// drops the hide unrun.
class HideDone {
 public:
  explicit HideDone(host::Completion<bool> done) : done_(std::move(done)) {}
  ~HideDone() { fire(); }
  HideDone(const HideDone&) = delete;
  HideDone& operator=(const HideDone&) = delete;
  void fire() {
    if (auto done = std::exchange(done_, nullptr)) done(true);
  }

 private:
  host::Completion<bool> done_;
};

// An OCR step's exception is a platform failure named after the step.
host::BlockingTask ocr_task(std::string_view name) { return {name, &kelvo::AppError::platform}; }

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
ipc::Answer<kelvo::Json> dispatch_ocr_result(const OcrOutlets& out, ocr::OcrEvaluation evaluation,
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

boost::asio::awaitable<ipc::Answer<kelvo::Json>> ocr_recognize_image_file(
    ImagePathArgs args, std::shared_ptr<OcrService> service) {
  auto extracting =
      host::await_blocking(service->blocking(), ocr_task("OCR"), [service, path = args.image_path] {
        return ocr::extract_text_from_image_file(service->recognizer(), path);
      });
  TextAnswer text = co_await std::move(extracting);
  if (!text) co_return kelvo::Unexpected(std::move(text.error()));
  if (utf8::trim_white_space(*text).empty()) co_return kelvo::Json(nullptr);
  co_return kelvo::Json(std::move(*text));
}

boost::asio::awaitable<ipc::Answer<kelvo::Json>> ocr_copy_image_text(
    ImagePathArgs args, std::shared_ptr<OcrService> service,
    std::shared_ptr<platform::Clipboard> clipboard, std::shared_ptr<hud_window::HudState> hud,
    std::shared_ptr<secret_detection::SecretDetectionState> secrets,
    std::shared_ptr<host::MainLoop> main_loop) {
  const OcrOutlets out{std::move(clipboard), std::move(hud), std::move(secrets),
                       std::move(main_loop)};
  auto reading =
      host::await_blocking(service->blocking(), ocr_task("file read"),
                           [path = args.image_path] { return ocr::read_image_file(path); });
  TextAnswer bytes = co_await std::move(reading);
  if (!bytes) co_return kelvo::Unexpected(std::move(bytes.error()));
  if (bytes->empty())
    co_return dispatch_ocr_result(out, ocr::evaluate_ocr_text(""), ocr::kNoTextInImage);
  auto recognizing = host::await_blocking(
      service->blocking(), ocr_task("OCR"), [service, image = std::move(*bytes)] {
        return ocr::recognize_text(service->recognizer(), image);
      });
  TextAnswer text = co_await std::move(recognizing);
  if (!text) co_return kelvo::Unexpected(std::move(text.error()));
  co_return dispatch_ocr_result(out, ocr::evaluate_ocr_text(*text), ocr::kNoTextInImage);
}

// Hides the launcher, lets the user drag a region, and copies its text.
// Nothing chosen (Escape, a click, no display, a grab another program holds)
// is null with no HUD.
boost::asio::awaitable<ipc::Answer<kelvo::Json>> ocr_capture_screen_text(
    CaptureArgs args, std::shared_ptr<ExtensionPermissionRegistry> permissions,
    std::shared_ptr<OcrService> service, std::shared_ptr<platform::ScreenRegionCapture> capture,
    std::shared_ptr<launcher::LauncherPanel> panel, std::shared_ptr<host::TimerService> timers,
    std::shared_ptr<platform::Clipboard> clipboard, std::shared_ptr<hud_window::HudState> hud,
    std::shared_ptr<secret_detection::SecretDetectionState> secrets,
    std::shared_ptr<host::MainLoop> main_loop) {
  if (auto allowed = permissions->check(args.extension_id, "screen:capture"); !allowed)
    co_return kelvo::Unexpected(std::move(allowed.error()));
  auto hiding = host::await_callback<bool>([main_loop, panel](host::Completion<bool> done) {
    auto hidden = std::make_shared<HideDone>(std::move(done));
    main_loop->post([panel, hidden] {
      panel->hide();
      hidden->fire();
    });
  });
  const bool hidden = co_await std::move(hiding);
  (void)hidden;
  auto settling = host::await_sleep(*timers, kSettleAfterHide);
  const bool settled = co_await std::move(settling);
  (void)settled;
  auto capturing = host::await_blocking(service->blocking(), ocr_task("screen capture"), [capture] {
    auto image = capture->capture_region();
    return TextAnswer(image ? platform::encode_pnm(*image) : std::string());
  });
  TextAnswer image = co_await std::move(capturing);
  if (!image) co_return kelvo::Unexpected(std::move(image.error()));
  if (image->empty()) co_return kelvo::Json(nullptr);
  auto recognizing = host::await_blocking(
      service->blocking(), ocr_task("OCR"), [service, pixels = std::move(*image)] {
        return ocr::recognize_text(service->recognizer(), pixels);
      });
  TextAnswer text = co_await std::move(recognizing);
  if (!text) co_return kelvo::Unexpected(std::move(text.error()));
  const OcrOutlets out{std::move(clipboard), std::move(hud), std::move(secrets),
                       std::move(main_loop)};
  co_return dispatch_ocr_result(out, ocr::evaluate_ocr_text(*text), std::nullopt);
}

}  // namespace

const ipc::CommandSet kOcrCommands = {
    {"ocr_recognize_image_file", ipc::Async, ipc::bind<&ocr_recognize_image_file>},
    {"ocr_copy_image_text", ipc::Async, ipc::bind<&ocr_copy_image_text>},
    {"ocr_capture_screen_text", ipc::Async, ipc::bind<&ocr_capture_screen_text>},
};

}  // namespace kelvo::ocr
