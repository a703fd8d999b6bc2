/*
 * Turns DNS questions into a query datagram and a response datagram into records. Encoding appends
 * to one string. Decoding moves a Reader over the header, the questions and then the three record
 * sections, which it treats as one list. Each record's data is parsed by a copy of the reader
 * while the main one skips the declared length, so a record's own contents can't shift where the
 * next begins. A failed read ends the whole decode with nothing, not with the records read so far.
 */
#include "dns_message.h"

#include <arpa/inet.h>

#include <array>

#include "kelvo/base/ascii.h"

namespace kelvo::network {

namespace {

// Two bytes each for the id, the flags and four counts. decode_dns_response checks this size
// first, so its header reads can't fail.
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameSize = 255;  // on the wire, the final zero included
constexpr std::uint16_t kClassIn = 1;

// High byte first, as DNS sends numbers: 0x1234 goes out as 0x12, 0x34.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

// Each label goes out behind its length byte, with no pointers: "_tcp.local" becomes 4 "_tcp" 5
// "local" 0, and size is 1 + 5 + 6 = 12. On false, out already holds part of the name, so the
// caller must discard it.
bool put_name(std::string& out, std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  std::size_t size = 1;
  while (!name.empty()) {
    const auto dot = name.find('.');
    const std::string_view label = name.substr(0, dot);
    // A label length has six bits, hence 63; the top two bits of that byte mark a pointer. An
    // empty label would read as the end of the name.
    if (label.empty() || label.size() > 63) return false;
    size += label.size() + 1;
    out += static_cast<char>(label.size());
    out += label;
    // Without the npos case, dot + 1 would wrap to 0 and the last label would be written again and
    // again.
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  out += '\0';
  return size <= kMaxNameSize;
}

// A reader over one datagram; every read checks the bounds.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t at() const { return at_; }
  bool skip(std::size_t count) {
    // Written as a subtraction because at_ never exceeds the size, so it can't wrap, whereas at_ +
    // count could.
    if (bytes_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  std::optional<std::uint16_t> u16() {
    if (bytes_.size() - at_ < 2) return std::nullopt;
    const auto value = static_cast<std::uint16_t>(byte(at_) << 8 | byte(at_ + 1));
    at_ += 2;
    return value;
  }
  std::optional<std::uint32_t> u32() {
    const auto high = u16();
    // The low half is read only if the high half was there, so testing low covers both.
    const auto low = high ? u16() : std::nullopt;
    if (!low) return std::nullopt;
    return static_cast<std::uint32_t>(*high) << 16 | *low;
  }
  std::optional<std::string_view> bytes(std::size_t count) {
    if (bytes_.size() - at_ < count) return std::nullopt;
    const auto out = bytes_.substr(at_, count);
    at_ += count;
    return out;
  }

  // A name at the reader's place, which moves past it (past its first pointer).
  std::optional<std::string> name() {
    auto read = name_at(at_);
    if (!read) return std::nullopt;
    at_ = read->second;
    return std::move(read->first);
  }

 private:
  // Through unsigned char, since a plain char may be signed and a byte such as 0xc0 would turn
  // negative in the shifts and masks.
  unsigned byte(std::size_t index) const { return static_cast<unsigned char>(bytes_[index]); }

  // The name and where the bytes after it begin. Each pointer must point
  // before the label that holds it, so that a chain of them always ends.
  std::optional<std::pair<std::string, std::size_t>> name_at(std::size_t start) const {
    std::string out;
    std::size_t place = start, wire = 1;
    std::optional<std::size_t> after;
    // Where the current run of labels began. A pointer must go below it, and its target becomes
    // the new limit: a name at 40 may jump to 12, and from there only below 12. The limit falls
    // with each jump, so no loop can form.
    std::size_t lowest = start;
    while (true) {
      if (place >= bytes_.size()) return std::nullopt;
      const unsigned length = byte(place);
      if ((length & 0xc0) == 0xc0) {
        if (place + 1 >= bytes_.size()) return std::nullopt;
        // A 14-bit offset from the start of the datagram: 0xc0 0x0c gives 12, the first byte after
        // the header.
        const std::size_t to = (length & 0x3f) << 8 | byte(place + 1);
        // Only the first pointer ends the name where the reader stands; later ones lie in the text
        // jumped to.
        if (!after) after = place + 2;
        if (to >= lowest) return std::nullopt;
        lowest = to;
        place = to;
        continue;
      }
      if (length & 0xc0) return std::nullopt;  // the reserved label kinds
      if (length == 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
        if (out.empty()) out = ".";
#pragma GCC diagnostic pop
        return std::pair{std::move(out), after.value_or(place + 1)};
      }
      // Counts the expanded name, with labels reached through pointers included, so a short
      // datagram can't unfold into a name over 255 bytes.
      wire += length + 1;
      if (wire > kMaxNameSize || place + 1 + length > bytes_.size()) return std::nullopt;
      out.append(bytes_.substr(place + 1, length));
      out += '.';
      place += 1 + length;
    }
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// inet_ntop takes no length, so raw must hold the full 4 or 16 bytes; read_data checks that before
// calling.
std::optional<std::string> address_text(int family, std::string_view raw) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(family, raw.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

// The record's data, read for the kinds DNS-SD uses; false when it is malformed.
bool read_data(Reader& reader, std::size_t length, DnsRecord& record) {
  const std::size_t start = reader.at();
  switch (record.type) {
    case DnsType::Ptr: {
      auto target = reader.name();
      if (!target) return false;
      record.target = std::move(*target);
      break;
    }
    case DnsType::Srv: {
      // Priority and weight are read only to get past them. Each step needs the one before, so
      // testing target covers all four.
      const auto priority = reader.u16();
      const auto weight = priority ? reader.u16() : std::nullopt;
      const auto port = weight ? reader.u16() : std::nullopt;
      auto target = port ? reader.name() : std::nullopt;
      if (!target) return false;
      record.port = *port;
      record.target = std::move(*target);
      break;
    }
    case DnsType::Txt: {
      // Each string is a size byte and that many bytes, so "a=1" takes 4. A string running past
      // the record's length but not past the datagram is caught by the comparison at the end.
      while (reader.at() - start < length) {
        const auto size = reader.bytes(1);
        const auto text =
            size ? reader.bytes(static_cast<unsigned char>((*size)[0])) : std::nullopt;
        if (!text) return false;
        if (!text->empty()) record.txt.emplace_back(*text);
      }
      break;
    }
    case DnsType::A:
    case DnsType::Aaaa: {
      const bool v4 = record.type == DnsType::A;
      const auto raw = length == (v4 ? 4u : 16u) ? reader.bytes(length) : std::nullopt;
      auto text = raw ? address_text(v4 ? AF_INET : AF_INET6, *raw) : std::nullopt;
      if (!text) return false;
      record.address = std::move(*text);
      break;
    }
  }
  // The data must be used up exactly: a PTR made of a single pointer needs a length of 2, and 3
  // would fail.
  return reader.at() - start == length;
}

// Guards the cast to DnsType in decode_dns_response. A new kind needs an entry here as well as a
// case in read_data.
bool known(std::uint16_t type) {
  constexpr std::array<DnsType, 5> kKnown = {DnsType::A, DnsType::Ptr, DnsType::Txt, DnsType::Aaaa,
                                             DnsType::Srv};
  for (const auto kind : kKnown)
    if (static_cast<std::uint16_t>(kind) == type) return true;
  return false;
}

}  // namespace

std::optional<std::string> encode_dns_query(const std::vector<DnsQuestion>& questions) {
  std::string out(4, '\0');  // id and flags
  put16(out, static_cast<std::uint16_t>(questions.size()));
  // The answer, authority and additional counts, all zero, which complete the 12 header bytes.
  out.append(6, '\0');
  for (const auto& question : questions) {
    if (!put_name(out, question.name)) return std::nullopt;
    put16(out, static_cast<std::uint16_t>(question.type));
    put16(out, kClassIn);
  }
  return out;
}

std::optional<std::vector<DnsRecord>> decode_dns_response(std::string_view datagram) {
  if (datagram.size() < kHeaderSize || !(static_cast<unsigned char>(datagram[2]) & 0x80))
    return std::nullopt;
  Reader reader(datagram);
  reader.skip(4);
  const auto questions = reader.u16();
  std::size_t records = 0;
  // The counts are only the sender's claim, so nothing is reserved from them; the loop below stops
  // at the first record that isn't there.
  for (int section = 0; section < 3; ++section) records += *reader.u16();
  for (unsigned i = 0; i < *questions; ++i)
    if (!reader.name() || !reader.skip(4)) return std::nullopt;
  std::vector<DnsRecord> out;
  for (std::size_t i = 0; i < records; ++i) {
    DnsRecord record;
    auto name = reader.name();
    const auto type = name ? reader.u16() : std::nullopt;
    const auto klass = type ? reader.u16() : std::nullopt;
    const auto ttl = klass ? reader.u32() : std::nullopt;
    const auto length = ttl ? reader.u16() : std::nullopt;
    if (!length) return std::nullopt;
    // The mask makes class 0x8001 count as 1.
    if (!known(*type) || (*klass & 0x7fff) != kClassIn) {  // the top bit: mDNS's cache flush
      if (!reader.skip(*length)) return std::nullopt;
      continue;
    }
    record.name = std::move(*name);
    record.type = static_cast<DnsType>(*type);
    record.ttl = *ttl;
    // Copied before the skip, so data stands at the record's first byte. It still sees the whole
    // datagram, which names in the data need for pointers to earlier text.
    Reader data = reader;
    if (!reader.skip(*length)) return std::nullopt;
    if (!read_data(data, *length, record)) return std::nullopt;
    out.push_back(std::move(record));
  }
  return out;
}

bool same_dns_name(std::string_view a, std::string_view b) {
  while (a.ends_with('.')) a.remove_suffix(1);
  while (b.ends_with('.')) b.remove_suffix(1);
  return ascii::lower(a) == ascii::lower(b);
}

}  // namespace kelvo::network
