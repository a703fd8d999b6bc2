#include "kelvo/launcher_placement/placement_service.h"

#include <cmath>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/host/ipc_message.h"
#include "kelvo/host/window_registry.h"

namespace kelvo::launcher_placement {
namespace {

constexpr std::string_view kLogSource = "kelvo::launcher_placement";

std::optional<host::WindowPosition> whole_position(PlacementPoint point) {
  const double x = std::round(point.x), y = std::round(point.y);
  constexpr double kLimit = 2147483647.0;
  if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > kLimit || std::abs(y) > kLimit)
    return std::nullopt;
  return host::WindowPosition{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

PlacementRect local_display(const ScreenGeometry& screen) {
  return {0, 0, screen.frame.width, screen.frame.height};
}

}  // namespace

KELVO_FIELDS(SnapGuideState, left_x, right_x, y, snapped_x, snapped_y);
KELVO_FIELDS_TO_JSON(SnapGuideState);

std::optional<SnapGuideState> SnapGuidesState::current() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SnapGuidesState::set(std::optional<SnapGuideState> state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

PlacementService::PlacementService(Options options, host::WindowRegistry& windows,
                                   host::TaskExecutor& blocking)
    : options_(std::move(options)), windows_(windows), blocking_(blocking) {}

double PlacementService::placement_height() const { return kPlacementHeight * options_.ui_scale(); }

kelvo::Expected<void, AppError> PlacementService::apply_placement(
    const LauncherPlacement& placement) {
  auto window = windows_.get(options_.launcher_window);
  if (!window) return kelvo::Unexpected(AppError::not_found("launcher window"));
  auto screen = pick_screen(*options_.displays, placement.monitor);
  if (!screen) return kelvo::Unexpected(AppError::not_found("target monitor"));
  const auto display = local_display(*screen);
  const double width = window->size().width;
  const double height = placement_height();

  LauncherAnchor anchor = placement.anchor;
  if (const auto* legacy = std::get_if<LegacyFree>(&anchor)) {
    anchor = convert_legacy(*legacy, display, width, height);
    LauncherPlacement converted = placement;
    converted.anchor = anchor;
    // Not waited for: until it lands, a reveal converts again to the same.
    blocking_.post([store = options_.store, converted] {
      if (auto saved = store->save(converted); !saved)
        log_warn(kLogSource, "[launcher-placement] could not persist the migrated anchor: " +
                                 saved.error().message());
    });
  }
  const auto corner = resolve_origin(anchor, display, screen->local_work_area(), width, height);
  auto position =
      whole_position({screen->drag_origin.x + corner.x, screen->drag_origin.y + corner.y});
  if (!position) return kelvo::Unexpected(AppError::not_found("launcher window frame"));
  window->set_position(*position);
  return {};
}

PlacementPoint PlacementService::adjust_for_snap(PlacementPoint proposed) {
  if (!options_.store->load().snap_enabled) return proposed;
  auto window = windows_.get(options_.launcher_window);
  if (!window) return proposed;
  const double width = window->size().width;
  const double window_height = window->size().height;
  auto screen = screen_containing_drag_point(
      *options_.displays, {proposed.x + 0.5 * width, proposed.y + 0.5 * window_height});
  if (!screen) return proposed;

  const auto home = resolve_origin(TopWeighted{kDefaultBias}, local_display(*screen),
                                   screen->local_work_area(), width, placement_height());
  const PlacementPoint target{screen->drag_origin.x + home.x, screen->drag_origin.y + home.y};
  const SnapFlags flags{std::abs(proposed.x - target.x) < kSnapDistance,
                        std::abs(proposed.y - target.y) < kSnapDistance};
  const PlacementPoint adjusted{flags.x ? target.x : proposed.x, flags.y ? target.y : proposed.y};

  std::lock_guard lock(snap_mutex_);
  const auto previous = last_snap_;
  if (!previous) prepare_overlay(*screen);
  const SnapFlags before = previous.value_or(SnapFlags{});
  if ((flags.x && !before.x) || (flags.y && !before.y)) options_.alignment_haptic();
  if (!previous || previous->x != flags.x || previous->y != flags.y) {
    const SnapGuideState guide{home.x, home.x + width, home.y, flags.x, flags.y};
    options_.guides->set(guide);
    options_.emit_guides(guide);
  }
  last_snap_ = flags;
  return adjusted;
}

// Covers the display without taking its clicks.
void PlacementService::prepare_overlay(const ScreenGeometry& screen) {
  auto overlay = windows_.get(kSnapGuidesWindow);
  auto position = whole_position(screen.drag_origin);
  if (!overlay || !position) return;
  overlay->set_size({static_cast<std::uint32_t>(std::lround(screen.frame.width)),
                     static_cast<std::uint32_t>(std::lround(screen.frame.height))});
  overlay->set_position(*position);
  overlay->show();
  auto panel = overlay->panel();
  panel.ignores_mouse = true;
  overlay->set_panel(panel);
}

void PlacementService::persist_dragged() {
  {
    std::lock_guard lock(snap_mutex_);
    last_snap_.reset();
  }
  if (auto overlay = windows_.get(kSnapGuidesWindow)) overlay->hide();
  options_.guides->set(std::nullopt);

  auto window = windows_.get(options_.launcher_window);
  std::optional<ScreenGeometry> screen;
  PlacementPoint corner;
  if (window) {
    const auto position = window->position();
    const auto size = window->size();
    corner = {double(position.x), double(position.y)};
    screen = screen_containing_drag_point(
        *options_.displays, {corner.x + 0.5 * size.width, corner.y + 0.5 * size.height});
  }
  if (!screen) {
    log_warn(kLogSource, "[launcher-placement] drag ended but the window position was unreadable");
    return;
  }
  const PlacementPoint local{corner.x - screen->drag_origin.x, corner.y - screen->drag_origin.y};
  auto placement = options_.store->load();
  placement.anchor = classify_drop(local_display(*screen), window->size().width, placement_height(),
                                   screen->local_work_area(), local);
  if (auto saved = options_.store->save(placement); !saved)
    log_warn(kLogSource,
             "[launcher-placement] could not persist dragged position: " + saved.error().message());
}

}  // namespace kelvo::launcher_placement
