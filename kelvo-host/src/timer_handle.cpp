#include "kelvo/host/timer_service.h"
#include "timer_state.h"

namespace kelvo::host {

void TimerHandle::cancel() {
  if (state_) static_cast<TimerState*>(state_.get())->cancel();
}

}  // namespace kelvo::host
