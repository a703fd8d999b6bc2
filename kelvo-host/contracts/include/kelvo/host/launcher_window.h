#pragma once

namespace kelvo::host {

// The label of the launcher panel's window, the one whose page polls the event bridge and whose
// drags the placement snaps.
inline constexpr char kLauncherWindow[] = "main";

}  // namespace kelvo::host
