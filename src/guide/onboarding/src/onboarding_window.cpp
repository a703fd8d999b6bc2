/*
 * Opens and closes the one onboarding window. Opening first looks for a window under the
 * onboarding label and reuses it; otherwise it creates a hidden one, hands it to the tray if there
 * is one, and arranges for it to be revealed. Services are looked up on each call, and only the
 * window registry is required for opening.
 */
#include "kelvo/onboarding/onboarding_window.h"

#include <array>
#include <chrono>
#include <string_view>

#include "kelvo/host/main_loop.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/timer_service.h"
#include "kelvo/host/window_registry.h"
#include "kelvo/launcher/panel_window.h"
#include "kelvo/locale/locale_service.h"
#include "kelvo/locale/native_lang.h"
#include "kelvo/tray/tray.h"

namespace kelvo::onboarding {

namespace {

// The entries carry no language key, so their order has to agree with the languages native_text
// chooses by.
constexpr std::array<std::string_view, 5> kTitles = {"Welcome to Kelvo", "Boas-vindas ao Kelvo",
                                                     "欢迎使用 Kelvo", "歡迎使用 Kelvo",
                                                     "Bienvenue dans Kelvo"};
constexpr std::chrono::milliseconds kFirstPaintFallback{400};

}  // namespace

Expected<void, AppError> OnboardingWindow::open() {
  auto windows = app_.try_get<host::WindowRegistry>();
  if (!windows) return Unexpected(AppError::other("create onboarding: no window registry"));
  if (auto existing = windows->get(kOnboardingWindow)) {
    existing->show();
    existing->set_focus(true);
    return {};
  }
  const auto locales = app_.try_get<locale::LocaleService>();
  host::WindowConfig config;
  config.label = kOnboardingWindow;
  config.url = "/onboarding";
  config.title = std::string(locale::native_text(kTitles, locale::native_lang(locales.get())));
  config.size = {1000, 700};
  config.visible = false;  // the first paint reveals it
  auto created = windows->create(std::move(config));
  if (!created)
    return Unexpected(AppError::other("create onboarding: " + created.error().message()));
  const std::shared_ptr<host::Window>& window = *created;
  if (auto tray = app_.try_get<tray::DesktopTray>())
    tracking_ = {tray->track_app_window(window)};  // the one window there is
  auto timers = app_.try_get<host::TimerService>();
  auto loop = app_.try_get<host::MainLoop>();
  // The delayed reveal needs both services. With either missing nothing would ever reveal the
  // hidden window, so it is shown at once.
  if (timers && loop) {
    launcher::reveal_window_after_first_paint(
        window, kFirstPaintFallback, *timers,
        [loop](std::function<void()> task) { loop->post(std::move(task)); });
  } else {
    window->show();
    window->set_focus(true);
  }
  return {};
}

// A missing registry or window counts as already closed, so closing twice succeeds.
Expected<void, AppError> OnboardingWindow::close() {
  auto windows = app_.try_get<host::WindowRegistry>();
  auto window = windows ? windows->get(kOnboardingWindow) : nullptr;
  if (window) window->request_close();
  return {};
}

}  // namespace kelvo::onboarding
