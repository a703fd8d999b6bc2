#include "plist_depth.h"

#include <cstdint>
#include <vector>

namespace kelvo::browser_readers {

namespace {

std::string too_deep(int max_depth) {
  return "property list nests deeper than " + std::to_string(max_depth) + " levels";
}

std::uint64_t big_endian(std::string_view data, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// The binary form: a trailer names the offset table; arrays, sets and
// dictionaries hold references to other objects. Each object's depth is
// found once, so shared objects cost nothing more.
Expected<void, std::string> check_binary(std::string_view data, int max_depth) {
  const std::string_view damaged = "damaged binary property list";
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  if (data.size() < kHeader + kTrailer) return Unexpected(std::string(damaged));
  const std::size_t trailer = data.size() - kTrailer;
  const std::size_t offset_size = static_cast<unsigned char>(data[trailer + 6]);
  const std::size_t ref_size = static_cast<unsigned char>(data[trailer + 7]);
  const std::uint64_t count = big_endian(data, trailer + 8, 8);
  const std::uint64_t top = big_endian(data, trailer + 16, 8);
  const std::uint64_t table = big_endian(data, trailer + 24, 8);
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8 || count == 0 ||
      top >= count || table > trailer || count > (trailer - table) / offset_size)
    return Unexpected(std::string(damaged));

  // The references an object holds; nothing for a scalar.
  const auto references = [&](std::uint64_t object,
                              std::vector<std::uint64_t>& out) -> Expected<void, std::string> {
    out.clear();
    const std::uint64_t at = big_endian(data, table + object * offset_size, offset_size);
    if (at < kHeader || at >= table) return Unexpected(std::string(damaged));
    const auto marker = static_cast<unsigned char>(data[at]);
    const unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return {};
    std::uint64_t length = marker & 0x0F;
    std::uint64_t start = at + 1;
    if (length == 0x0F) {
      if (start >= table) return Unexpected(std::string(damaged));
      const auto int_marker = static_cast<unsigned char>(data[start]);
      const std::size_t int_size = std::size_t{1} << (int_marker & 0x0F);
      if ((int_marker >> 4) != 0x1 || int_size > 8 || start + 1 + int_size > table)
        return Unexpected(std::string(damaged));
      length = big_endian(data, start + 1, int_size);
      start += 1 + int_size;
    }
    const std::uint64_t refs = kind == 0xD ? length * 2 : length;
    if (length > table || refs > (table - start) / ref_size)
      return Unexpected(std::string(damaged));
    for (std::uint64_t i = 0; i < refs; ++i) {
      const std::uint64_t ref = big_endian(data, start + i * ref_size, ref_size);
      if (ref >= count) return Unexpected(std::string(damaged));
      out.push_back(ref);
    }
    return {};
  };

  // Depth first without recursion; an object met again on its own path is a cycle.
  enum class State : std::uint8_t { Unseen, Open, Done };
  std::vector<State> state(count, State::Unseen);
  std::vector<int> depth(count, 0);
  struct Frame {
    std::uint64_t object;
    std::vector<std::uint64_t> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  const auto open = [&](std::uint64_t object) -> Expected<void, std::string> {
    Frame frame{object, {}, 0};
    KELVO_TRY(references(object, frame.children));
    state[object] = State::Open;
    stack.push_back(std::move(frame));
    if (static_cast<int>(stack.size()) > max_depth + 1) return Unexpected(too_deep(max_depth));
    return {};
  };
  KELVO_TRY(open(top));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children.size()) {
      int below = 0;
      for (const auto child : frame.children) below = std::max(below, depth[child]);
      depth[frame.object] = (frame.children.empty() ? 0 : below) + 1;
      if (depth[frame.object] > max_depth + 1) return Unexpected(too_deep(max_depth));
      state[frame.object] = State::Done;
      stack.pop_back();
      continue;
    }
    const std::uint64_t child = frame.children[frame.next++];
    if (state[child] == State::Open)
      return Unexpected(std::string("property list refers to itself"));
    if (state[child] == State::Unseen) KELVO_TRY(open(child));
  }
  return {};
}

// The XML form: <array> and <dict> elements; text, comments and
// declarations nest nothing.
Expected<void, std::string> check_xml(std::string_view data, int max_depth) {
  int depth = 0;
  for (std::size_t at = data.find('<'); at != std::string_view::npos; at = data.find('<', at)) {
    const std::string_view rest = data.substr(at);
    const auto skip_past = [&](std::string_view end) {
      const auto found = data.find(end, at);
      at = found == std::string_view::npos ? data.size() : found + end.size();
    };
    if (rest.starts_with("<!--")) {
      skip_past("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_past("]]>");
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      skip_past(">");
    } else {
      const auto close = data.find('>', at);
      if (close == std::string_view::npos) break;
      const std::string_view tag = data.substr(at + 1, close - at - 1);
      const bool self_closing = tag.ends_with('/');
      if (!self_closing && (tag.starts_with("array") || tag.starts_with("dict"))) {
        if (++depth > max_depth) return Unexpected(too_deep(max_depth));
      } else if (tag.starts_with("/array") || tag.starts_with("/dict")) {
        --depth;
      }
      at = close + 1;
    }
  }
  return {};
}

}  // namespace

Expected<void, std::string> check_plist_depth(std::string_view data, int max_depth) {
  if (data.starts_with("bplist00")) return check_binary(data, max_depth);
  return check_xml(data, max_depth);
}

}  // namespace kelvo::browser_readers
