#include "kelvo/base/json.h"

#include "kelvo/profile_archive/profile_archive.h"

namespace kelvo::profile_archive {

// Kept by hand: the category files are name and text pairs written as one object.
kelvo::Json to_json(const ArchiveContents& contents) {
  kelvo::Json files = kelvo::Json::object();
  for (const auto& [name, text] : contents.category_files) files[name] = text;
  kelvo::Json reply = kelvo::Json::object();
  reply["manifest_json"] = contents.manifest_json;
  reply["category_files"] = std::move(files);
  reply["asset_paths"] = contents.asset_paths;
  return reply;
}

}  // namespace kelvo::profile_archive
