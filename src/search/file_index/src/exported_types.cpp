#include "kelvo/exported_types/exported_types.h"

#include "kelvo/file_index/types.h"

namespace kelvo::file_index {
namespace {

// String-literal unions: the kebab-case wire values of an enumeration.
std::vector<exported_types::ExportedVariant> literals(std::initializer_list<const char*> values) {
  std::vector<exported_types::ExportedVariant> variants;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  for (const char* value : values) variants.push_back({"\"" + std::string(value) + "\""});
#pragma GCC diagnostic pop
  return variants;
}

}  // namespace

void register_exported_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add({.name = "FileType",
                 .doc = "File class derived from the extension; folders are \"folder\".",
                 .variants = literals(
                     {"document", "image", "code", "audio-video", "archive", "folder", "other"})});
  catalogue.add({.name = "HitSource",
                 .doc = "Where a hit came from: the local index or a deep search.",
                 .variants = literals({"local", "deep"})});
  catalogue.add({.name = "FileHit",
                 .doc = "Wire shape for one search hit.",
                 .fields = {{"fileId", "string", "Stable file id, 16 lower-case hex digits."},
                            {"name", "string", ""},
                            {"path", "string", ""},
                            {"type", "FileType", ""},
                            {"isDir", "boolean", ""},
                            {"modifiedAt", "number", "Unix seconds."},
                            {"score", "number", "Higher is better."},
                            {"pinned", "boolean", ""},
                            {"source", "HitSource", ""}}});
  catalogue.add({.name = "FileMetadata",
                 .doc = "On-demand metadata of one file, for the preview pane.",
                 .fields = {{"size", "number", "Size in bytes."}}});
  catalogue.add({.name = "WorkMeter",
                 .doc = "Per-query work accounting, counted in operations, not time.",
                 .fields = {{"bytesScanned", "number", ""},
                            {"candidatesCollected", "number", ""},
                            {"candidatesScored", "number", ""},
                            {"fuzzyChecks", "number", ""},
                            {"narrowed", "boolean",
                             "Answered by narrowing the previous query's candidates."}}});
  catalogue.add({.name = "FileSearchResponse",
                 .doc = "The reply of one file query.",
                 .fields = {{"hits", "FileHit[]", "Best first."},
                            {"truncated", "boolean", "Candidate collection hit the cap."},
                            {"scannedAll", "boolean", "The whole index was scanned."},
                            {"indexGeneration", "number", ""},
                            {"work", "WorkMeter", ""}}});
  catalogue.add(
      {.name = "IndexStateKind",
       .doc = "Index lifecycle state, kebab-case on the wire.",
       .variants = literals({"disabled", "building", "ready", "rescanning", "cap-reached"})});
  catalogue.add(
      {.name = "IndexStatus",
       .doc = "The file index status, also the payload of \"kelvo:file-index-status\".",
       .fields = {{"state", "IndexStateKind", ""},
                  {"entryCount", "number", ""},
                  {"lastScanMs", "number", "Duration of the last full scan; 0 before it."},
                  {"snapshotLoaded", "boolean", ""},
                  {"capReached", "boolean", ""}}});
  // The two optional keys may be left out on input; the decoder fills them.
  catalogue.add(
      {.name = "FileIndexConfig",
       .doc = "The user's file index settings.",
       .fields = {{"enabled", "boolean", ""},
                  {"rootSearchEnabled", "boolean", "", true},
                  {"includeRoots", "string[]", "Absolute paths to index. Empty ⇒ `$HOME`."},
                  {"excludePatterns", "string[]",
                   "Extra exclude patterns layered on top of the built-in defaults."},
                  {"indexHidden", "boolean", ""},
                  {"recentIgnorePatterns", "string[]", "", true}}});
}

}  // namespace kelvo::file_index
