/*
 * Embeds a runtime catalog as JSON text and answers questions about it from a single parsed copy.
 * The text nests runtime name, version and platform, and each platform entry gives an address, a
 * digest, an archive format and the binary's path inside the archive. Entries in the "raw" format
 * have null for that path, while the zip and tarGz entries name one. The first call that needs the
 * catalog parses it; the name list and the name check both go through that same call, so they
 * cannot disagree with it.
 */
#include <stdexcept>

#include "kelvo/runtimes/catalog.h"

namespace kelvo::runtimes {

namespace {

// The catalog this build falls back on. Its addresses and digests are
// release inputs filled when a release is cut: until then the placeholders
// point at a host that never resolves, and their all-zero digests match no
// download, so nothing unchecked is ever installed.
constexpr std::string_view kBuiltinCatalog = R"json(
{
  "runtimes": {
    "bun": {
      "versions": {
        "1.3.14": {
          "darwin-arm64": {
            "url": "https://release-input.invalid/placeholder/bun/1.3.14/bun-darwin-aarch64.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "bun-darwin-aarch64/bun"
          },
          "darwin-x64": {
            "url": "https://release-input.invalid/placeholder/bun/1.3.14/bun-darwin-x64.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "bun-darwin-x64/bun"
          },
          "linux-x64": {
            "url": "https://release-input.invalid/placeholder/bun/1.3.14/bun-linux-x64.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "bun-linux-x64/bun"
          },
          "linux-arm64": {
            "url": "https://release-input.invalid/placeholder/bun/1.3.14/bun-linux-aarch64.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "bun-linux-aarch64/bun"
          },
          "win32-x64": {
            "url": "https://release-input.invalid/placeholder/bun/1.3.14/bun-windows-x64.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "bun-windows-x64/bun.exe"
          },
          "win32-arm64": {
            "url": "https://release-input.invalid/placeholder/bun/1.3.14/bun-windows-aarch64.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "bun-windows-aarch64/bun.exe"
          }
        }
      }
    },
    "uv": {
      "versions": {
        "0.11.28": {
          "darwin-arm64": {
            "url": "https://release-input.invalid/placeholder/uv/0.11.28/uv-aarch64-apple-darwin.tar.gz",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "tarGz",
            "binaryPathInArchive": "uv-aarch64-apple-darwin/uv"
          },
          "darwin-x64": {
            "url": "https://release-input.invalid/placeholder/uv/0.11.28/uv-x86_64-apple-darwin.tar.gz",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "tarGz",
            "binaryPathInArchive": "uv-x86_64-apple-darwin/uv"
          },
          "linux-x64": {
            "url": "https://release-input.invalid/placeholder/uv/0.11.28/uv-x86_64-unknown-linux-gnu.tar.gz",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "tarGz",
            "binaryPathInArchive": "uv-x86_64-unknown-linux-gnu/uv"
          },
          "linux-arm64": {
            "url": "https://release-input.invalid/placeholder/uv/0.11.28/uv-aarch64-unknown-linux-gnu.tar.gz",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "tarGz",
            "binaryPathInArchive": "uv-aarch64-unknown-linux-gnu/uv"
          },
          "win32-x64": {
            "url": "https://release-input.invalid/placeholder/uv/0.11.28/uv-x86_64-pc-windows-msvc.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "uv-x86_64-pc-windows-msvc/uv.exe"
          },
          "win32-arm64": {
            "url": "https://release-input.invalid/placeholder/uv/0.11.28/uv-aarch64-pc-windows-msvc.zip",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "zip",
            "binaryPathInArchive": "uv-aarch64-pc-windows-msvc/uv.exe"
          }
        }
      }
    },
    "claude": {
      "versions": {
        "2.1.207": {
          "darwin-arm64": {
            "url": "https://release-input.invalid/placeholder/claude/2.1.207/darwin-arm64/claude",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "raw",
            "binaryPathInArchive": null
          },
          "darwin-x64": {
            "url": "https://release-input.invalid/placeholder/claude/2.1.207/darwin-x64/claude",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "raw",
            "binaryPathInArchive": null
          },
          "linux-x64": {
            "url": "https://release-input.invalid/placeholder/claude/2.1.207/linux-x64/claude",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "raw",
            "binaryPathInArchive": null
          },
          "linux-arm64": {
            "url": "https://release-input.invalid/placeholder/claude/2.1.207/linux-arm64/claude",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "raw",
            "binaryPathInArchive": null
          },
          "win32-x64": {
            "url": "https://release-input.invalid/placeholder/claude/2.1.207/win32-x64/claude.exe",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "raw",
            "binaryPathInArchive": null
          },
          "win32-arm64": {
            "url": "https://release-input.invalid/placeholder/claude/2.1.207/win32-arm64/claude.exe",
            "sha256": "sha256:0000000000000000000000000000000000000000000000000000000000000000",
            "archiveFormat": "raw",
            "binaryPathInArchive": null
          }
        }
      }
    }
  }
})json";

}  // namespace

// Hands out a reference to one shared, constant catalog, so callers neither copy nor free it. The
// first call pays for the parsing and later calls only return the reference.
const RuntimeCatalog& builtin_catalog() {
  // A function-local static is initialised once even when several threads make the first call
  // together; the others wait for it. If the lambda throws, the static counts as not initialised,
  // so the next call parses again and throws again.
  static const RuntimeCatalog catalog = [] {
    // The compiler sees only a string, so a mistake in the JSON shows up here at run time, on the
    // first use of the catalog. An edit to the text should be followed by a run that reaches this
    // call. The text must also not contain the closing sequence of its raw string literal, or the
    // literal would end early.
    auto parsed = parse_catalog(kBuiltinCatalog);
    // The text is part of the build: a failure is a defect, not a condition.
    if (!parsed) throw std::logic_error("bundled runtimes/catalog.fallback.json must parse");
    // Moves the catalog out of the local result instead of copying it; the result is not used
    // again.
    return std::move(*parsed);
  }();
  return catalog;
}

// Lists the runtime names only, without versions or platforms. The strings are copied into a new
// vector, so the caller may change or keep the answer without touching the shared catalog. Since
// this goes through builtin_catalog, it can throw the same logic_error when the text does not
// parse.
std::vector<std::string> known_names() {
  std::vector<std::string> names;
  // Looping over a member of the returned reference is sound because the catalog is static and
  // outlives the loop.
  for (const auto& [name, entry] : builtin_catalog().runtimes) names.push_back(name);
  return names;  // the map keeps them in byte order
}

// Tells whether the embedded catalog has an entry under exactly this name. The comparison is on
// the whole string, so a name with a version attached or a different letter case is not found. A
// true answer says nothing about which versions or platforms the entry covers.
bool is_known_runtime(std::string_view name) {
  // The view is turned into a string to serve as the lookup key; the temporary lives until the
  // lookup is done.
  return builtin_catalog().runtimes.contains(std::string(name));
}

}  // namespace kelvo::runtimes
