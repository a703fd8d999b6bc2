#include <chrono>

#include "kelvo/base/clock.h"
#include "kelvo/base/uuid.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/selection/selection.h"
#include "kelvo/templating/templating.h"

namespace kelvo::templating {

namespace {

struct TemplateClock {
  std::shared_ptr<const Clock> clock;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<TemplateClock>(TemplateClock{env.clock}));
}

TemplateSources system_sources(const host::ManagedState& registry) {
  TemplateSources sources;
  sources.now = [clock = registry.try_get<TemplateClock>()] {
    const auto millis =
        clock && clock->clock ? clock->clock->wall_millis() : SystemClock().wall_millis();
    return local_date_time(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(millis)));
  };
  sources.clipboard_text =
      [clipboard = registry.try_get<platform::Clipboard>()]() -> std::optional<std::string> {
    if (!clipboard) return std::nullopt;
    auto contents = platform::read_without_image_file(*clipboard);
    if (!contents) return std::nullopt;
    return std::move(contents->text);
  };
  sources.selected_text =
      [reader = registry.try_get<selection::SelectionReader>()]() -> std::optional<std::string> {
    if (!reader) return std::nullopt;
    auto text = reader->get_selected_text();
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  sources.new_uuid = [] { return new_uuid_v4(); };
  return sources;
}

}  // namespace kelvo::templating
