#pragma once
// Where the extension builder's three outside files are looked for: "bun",
// "claude" and the sidecar script "ext-builder/sidecar.js".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::ext_builder {

struct BuilderPlaces {
  std::optional<std::filesystem::path> executable_dir;  // the running program's folder
  std::optional<std::filesystem::path> resource_dir;    // the files installed with it
  // The source tree this program was built from; set in debug builds only,
  // and only when trusted_development_dir accepts it.
  std::optional<std::filesystem::path> development_dir;
};

// "<name>-<this build's target triple>", as the source tree's "binaries" names them.
std::string development_name(std::string_view name);

// The executable's folder and the resource folder joined with `name` (each
// when known), then the development folder's binaries/<development name>.
std::vector<std::filesystem::path> binary_candidates(const BuilderPlaces& places,
                                                     std::string_view name);

// The installed runtime of that name, when the runtime manager has one.
using InstalledRuntime = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// The first candidate that is an executable regular file (links followed),
// else the installed runtime's, if it is one.
std::optional<std::filesystem::path> resolve_tool(const BuilderPlaces& places,
                                                  std::string_view name,
                                                  const InstalledRuntime& installed);

// The first of <resources>/ext-builder/sidecar.js, <resources>/resources/ext-builder/sidecar.js
// and <development>/resources/ext-builder/sidecar.js that is a regular file
// of more than zero bytes.
std::optional<std::filesystem::path> resolve_sidecar_js(const BuilderPlaces& places);

// The folder itself when it is a folder the user owns and nobody else may
// write to; none otherwise, so that nobody else can plant a program there.
std::optional<std::filesystem::path> trusted_development_dir(const std::filesystem::path& folder);

}  // namespace kelvo::ext_builder
