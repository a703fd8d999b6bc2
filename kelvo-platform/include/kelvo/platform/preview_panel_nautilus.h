#pragma once
// The desktop's file previewer as the preview panel: GNOME Sushi, or any
// previewer that owns org.gnome.NautilusPreviewer on the session bus. The
// panel asks the previewer whether its window is up ("Visible"), shows the
// item's URI (ShowFile) and closes it (Close); while no previewer owns the
// name, every request is refused. Calls wait on the bus for a short bound.

#include <memory>
#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

class PreviewPanel;

// Fails (OsApi) when the bus at `bus_address` cannot be reached.
kelvo::Expected<std::shared_ptr<PreviewPanel>, PlatformError> make_nautilus_preview_panel(
    const std::string& bus_address);

}  // namespace kelvo::platform
