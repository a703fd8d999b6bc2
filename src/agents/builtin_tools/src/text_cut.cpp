#include "text_cut.h"

#include "kelvo/base/utf8.h"

namespace kelvo::builtin_tools {

void cut_at_character(std::string& bytes, std::size_t cap) {
  if (bytes.size() > cap) bytes.resize(cap);
  const std::size_t end = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[end - back]);
    if ((byte & 0xC0) != 0x80) {
      if (byte >= 0xC0 && !utf8::decode(bytes, end - back)) bytes.resize(end - back);
      break;
    }
  }
}

}  // namespace kelvo::builtin_tools
