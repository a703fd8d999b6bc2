#pragma once
// The reader of every list of agent tools, the manifest's "tools" included,
// for readers outside the manifest (IPC arguments).

#include "kelvo/base/json.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_manifest {

// An object of the four keys (others ignored) or the array of their four
// values. Throws std::invalid_argument with the reader's text.
void from_json(const kelvo::Json& in, ManifestTool& out);

}  // namespace kelvo::extension_manifest
