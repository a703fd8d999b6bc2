#pragma once

#include "kelvo/host/launcher_window.h"

namespace kelvo::launcher {

using host::kLauncherWindow;

}  // namespace kelvo::launcher
