#pragma once
// The reader of every list of agent tools, the manifest's "tools" included,
// for readers outside the manifest (IPC arguments).

#include <string>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_manifest {

// An object of the four keys (others ignored) or the array of their four
// values, read as the manifest reads its "tools", with its texts.
Expected<ManifestTool, std::string> read_manifest_tool(const kelvo::Json& in);
KELVO_VALUE_READER(ManifestTool, read_manifest_tool);

}  // namespace kelvo::extension_manifest
