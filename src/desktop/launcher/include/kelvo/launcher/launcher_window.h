#pragma once

namespace kelvo::launcher {

// The label of the launcher panel's window, the one whose page polls the
// event bridge.
inline constexpr char kLauncherWindow[] = "main";

}  // namespace kelvo::launcher
