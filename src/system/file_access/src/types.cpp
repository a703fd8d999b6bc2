#include "kelvo/file_access/types.h"

#include "kelvo/base/json.h"

namespace kelvo::file_access {

Expected<ReadAlign, std::string> read_align(const kelvo::Json& value) {
  std::string_view name;
  if (value.is_string())
    name = value.get_ref<const std::string&>();
  else if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    name = value.begin().key();
  else
    return Unexpected(std::string("invalid value for align"));
  if (name == "none") return ReadAlign::None;
  if (name == "line") return ReadAlign::Line;
  return Unexpected("unknown variant `" + std::string(name) + "`, expected `none` or `line`");
}

void to_json(kelvo::Json& out, const FileChunk& chunk) {
  out = kelvo::Json::object();
  out["text"] = chunk.text;
  out["start"] = chunk.start;
  out["end"] = chunk.end;
  out["size"] = chunk.size;
  out["mtimeMs"] = chunk.mtime_ms;
  out["eof"] = chunk.eof;
}

void to_json(kelvo::Json& out, const FileGlobEntry& entry) {
  out = {{"path", entry.path}, {"size", entry.size}, {"mtimeMs", entry.mtime_ms}};
}

}  // namespace kelvo::file_access
