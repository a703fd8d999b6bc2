#include <stdexcept>
#include "kelvo/base/json.h"

#include "kelvo/profile_archive/profile_archive.h"

namespace kelvo::profile_archive {
namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

const std::string& text_of(const kelvo::Json& value, const char* name) {
  if (!value.is_string()) refuse(std::string("invalid type for ") + name + ", expected a string");
  return value.get_ref<const std::string&>();
}

// Members by name from an object, or values by position from an array of exactly `count`.
const kelvo::Json& member(const kelvo::Json& value, std::size_t position, const char* name,
                          std::size_t count, const char* record) {
  if (value.is_array()) {
    if (value.size() != count)
      refuse(std::string("invalid length ") + std::to_string(value.size()) + ", expected " +
             record + " of " + std::to_string(count) + " elements");
    return value[position];
  }
  if (!value.is_object()) refuse(std::string("invalid type, expected ") + record);
  const auto found = value.find(name);
  if (found == value.end()) refuse(std::string("missing field `") + name + "`");
  return *found;
}

}  // namespace

void from_json(const kelvo::Json& value, CategoryEntry& out) {
  constexpr const char* kRecord = "struct CategoryEntry";
  out.filename = text_of(member(value, 0, "filename", 3, kRecord), "filename");
  out.json_content = text_of(member(value, 1, "json_content", 3, kRecord), "json_content");
  const kelvo::Json& paths = member(value, 2, "sensitive_field_paths", 3, kRecord);
  if (!paths.is_array()) refuse("invalid type for sensitive_field_paths, expected a sequence");
  out.sensitive_field_paths.clear();
  for (const kelvo::Json& path : paths)
    out.sensitive_field_paths.push_back(text_of(path, "sensitive_field_paths"));
}

void from_json(const kelvo::Json& value, AssetEntry& out) {
  constexpr const char* kRecord = "struct AssetEntry";
  out.archive_path = text_of(member(value, 0, "archive_path", 2, kRecord), "archive_path");
  out.source_path = text_of(member(value, 1, "source_path", 2, kRecord), "source_path");
}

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
