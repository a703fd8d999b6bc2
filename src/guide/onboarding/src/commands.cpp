// The onboarding commands: the cursor over the twelve screens, the flow's
// end and restart, and the front end's separate AI onboarding flag.

#include "kelvo/onboarding/commands.h"
#include "flags.h"
#include "kelvo/host/json_store.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/onboarding/onboarding.h"

namespace kelvo::onboarding {

namespace {

using onboarding::OnboardingCursor;
using onboarding::OnboardingState;
using CursorReply = Expected<kelvo::Json, AppError>;

template <class Move>
CursorReply moved_cursor(OnboardingCursor& cursor, Move move) {
  auto state = cursor.with([&](OnboardingState& value) {
    value = move(value);
    return value;
  });
  if (!state) return Unexpected(AppError::lock());
  return onboarding::state_json(*state);
}

CursorReply get_onboarding_state(OnboardingCursor& cursor) {
  return moved_cursor(cursor, [](const OnboardingState& state) { return state; });
}

CursorReply advance_onboarding_step(OnboardingCursor& cursor) {
  return moved_cursor(cursor, onboarding::advance);
}

CursorReply go_back_onboarding_step(OnboardingCursor& cursor) {
  return moved_cursor(cursor, onboarding::go_back);
}

Expected<void, AppError> complete_onboarding_handler(ipc::Call& call) {
  return onboarding::complete_onboarding(call.managed_state());
}

Expected<void, AppError> dismiss_onboarding_handler(ipc::Call& call) {
  return onboarding::dismiss_onboarding(call.managed_state());
}

Expected<void, AppError> reset_onboarding_handler(ipc::Call& call, OnboardingCursor& cursor) {
  return onboarding::reset_onboarding(call.managed_state(), cursor);
}

Expected<bool, AppError> is_ai_onboarding_completed(host::StorePlugin& stores) {
  return onboarding::read_ai_onboarding_completed(stores);
}

Expected<void, AppError> complete_ai_onboarding(host::StorePlugin& stores) {
  return onboarding::write_ai_onboarding_completed(stores, true);
}

}  // namespace

const ipc::CommandSet kOnboardingCommands = {
    {"get_onboarding_state", ipc::Sync, ipc::bind<&get_onboarding_state>},
    {"advance_onboarding_step", ipc::Sync, ipc::bind<&advance_onboarding_step>},
    {"go_back_onboarding_step", ipc::Sync, ipc::bind<&go_back_onboarding_step>},
    {"complete_onboarding", ipc::Sync, ipc::bind<&complete_onboarding_handler>},
    {"dismiss_onboarding", ipc::Sync, ipc::bind<&dismiss_onboarding_handler>},
    {"reset_onboarding", ipc::Sync, ipc::bind<&reset_onboarding_handler>},
    {"is_ai_onboarding_completed", ipc::Blocking, ipc::bind<&is_ai_onboarding_completed>},
    {"complete_ai_onboarding", ipc::Blocking, ipc::bind<&complete_ai_onboarding>},
};

}  // namespace kelvo::onboarding
