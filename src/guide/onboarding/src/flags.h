#pragma once
// The two flags the core keeps in the front end's "settings.dat", under
// "settings" → "onboarding": "completed" and "aiCompleted". A write changes
// that one member under the store's own lock from read to save, so the front
// end's writes to the same store in between are kept.

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"

namespace kelvo::host {
class StorePlugin;
}

namespace kelvo::onboarding {

// A value that is not an object becomes one, as does its "onboarding"
// member; then "completed" (resp. "aiCompleted") is set. Other members stay.
kelvo::Json set_onboarding_completed(kelvo::Json settings, bool completed);
kelvo::Json set_ai_onboarding_completed(kelvo::Json settings, bool completed);

// False when the store cannot be opened or the value is not the boolean true.
bool read_onboarding_completed(host::StorePlugin& stores);
Expected<bool, AppError> read_ai_onboarding_completed(host::StorePlugin& stores);
Expected<void, AppError> write_onboarding_completed(host::StorePlugin& stores, bool completed);
Expected<void, AppError> write_ai_onboarding_completed(host::StorePlugin& stores, bool completed);

}  // namespace kelvo::onboarding
