/*
 * Registers the file index types, each with a description, in the catalogue of exported types.
 */
#include "kelvo/exported_types/exported_types.h"

#include "kelvo/file_index/config.h"
#include "kelvo/file_index/types.h"

namespace kelvo::file_index {

void register_exported_types(exported_types::TypeCatalogue& catalogue) {
  using exported_types::Form;
  catalogue.add<FileType>("File class derived from the extension; folders are \"folder\".");
  catalogue.add<HitSource>("Where a hit came from: the local index or a deep search.");
  // The replies, status and metadata are registered as Written.
  catalogue.add<FileHit>(Form::Written, "Wire shape for one search hit.");
  catalogue.add<FileMetadata>(Form::Written,
                              "On-demand metadata of one file, for the preview pane.");
  catalogue.add<WorkMeter>(Form::Written,
                           "Per-query work accounting, counted in operations, not time.");
  catalogue.add<FileSearchResponse>(Form::Written, "The reply of one file query.");
  catalogue.add<IndexStateKind>("Index lifecycle state, kebab-case on the wire.");
  catalogue.add<IndexStatus>(
      Form::Written, "The file index status, also the payload of \"kelvo:file-index-status\".");
  // The settings type is registered as Read, unlike the replies above: the index parses it from
  // JSON, and a field's key there must agree with the names the config parser accepts.
  catalogue.add<FileIndexConfig>(Form::Read, "The user's file index settings.");
}

}  // namespace kelvo::file_index
