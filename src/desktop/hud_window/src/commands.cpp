// Commands of the HUD toast: show, hide, the page's acknowledgement of a
// painted show, and the content the page renders when it loads.

#include "kelvo/hud_window/hud_window.h"

#include "kelvo/base/json.h"

#include "kelvo/hud_window/commands.h"
#include "kelvo/ipc/bind.h"

namespace kelvo::hud_window {

namespace {

using hud_window::HudState;

struct ShowArgs {
  std::string title;
  std::uint32_t duration_ms;
  bool spinning;
};
KELVO_FIELDS(ShowArgs, title, duration_ms, spinning);

struct MarkShownArgs {
  std::uint64_t reveal_gen;
};
KELVO_FIELDS(MarkShownArgs, reveal_gen);

Expected<void, AppError> show_hud(const ShowArgs& args, HudState& hud) {
  return hud.show(args.title, args.duration_ms, args.spinning);
}

void hide_hud(HudState& hud) { hud.hide(); }

void hud_mark_shown(const MarkShownArgs& args, HudState& hud) { hud.mark_shown(args.reveal_gen); }

kelvo::Json get_hud_state(HudState& hud) {
  auto content = hud.current_state();
  return content ? kelvo::Json(*content) : kelvo::Json();
}

}  // namespace

const ipc::CommandSet kHudCommands = {
    {"get_hud_state", ipc::Sync, ipc::bind<&get_hud_state>},
    {"hide_hud", ipc::Sync, ipc::bind<&hide_hud>},
    {"hud_mark_shown", ipc::Sync, ipc::bind<&hud_mark_shown>},
    {"show_hud", ipc::Sync, ipc::bind<&show_hud>},
};

}  // namespace kelvo::hud_window
