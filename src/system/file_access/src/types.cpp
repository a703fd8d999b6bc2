#include "kelvo/file_access/types.h"

#include "kelvo/base/field_writer.h"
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

KELVO_FIELDS(FileChunk, text, start, end, size, mtime_ms, eof);
KELVO_FIELDS_TO_JSON(FileChunk);

KELVO_FIELDS(FileGlobEntry, path, size, mtime_ms);
KELVO_FIELDS_TO_JSON(FileGlobEntry);

}  // namespace kelvo::file_access
