// The mDNS querier's DNS messages: the query bytes, the records of a
// response with name compression, and datagrams from a hostile network.

#include "dns_message.h"

#include <gtest/gtest.h>

#include <random>

namespace kelvo::network {
namespace {

using namespace std::string_literals;

// Network byte order, high byte first. The braces build a string of two characters; parentheses
// would mean a count and a fill character.
std::string u16(unsigned value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}
std::string u32(unsigned value) { return u16(value >> 16) + u16(value & 0xffff); }

// Puts a length byte before each part, so {"local"} becomes 05, the five letters and a closing 00.
// Without the end byte, a compression pointer can follow to supply the rest of the name.
std::string labels(std::initializer_list<std::string> parts, bool end = true) {
  std::string out;
  for (const auto& part : parts) out += static_cast<char>(part.size()) + part;
  return end ? out + '\0' : out;
}
// Two set top bits mark a pointer and the other 14 hold an offset from the start of the message:
// 12 gives C0 0C.
std::string pointer(unsigned offset) { return u16(0xc000 | offset); }

// The header takes 12 bytes, which is why the first name after it sits at offset 12. 0x8400 sets
// the response and authoritative bits.
std::string response_head(unsigned answers, unsigned questions = 0) {
  return u16(0) + u16(0x8400) + u16(questions) + u16(answers) + u16(0) + u16(0);
}
// The name must already be encoded. The default class is IN with the top bit set, which mDNS uses
// as its cache-flush mark, so a decoder has to mask that bit.
std::string record(const std::string& name, unsigned type, const std::string& data,
                   unsigned klass = 0x8001) {
  return name + u16(type) + u16(klass) + u32(120) + u16(static_cast<unsigned>(data.size())) + data;
}

TEST(DnsMessage, QueriesAreEncodedWithTheirNamesAndTypes) {
  // One name ends in a dot and the other does not, yet both are encoded with a single closing
  // zero.
  EXPECT_EQ(*encode_dns_query({{"_ipp._tcp.local.", DnsType::Ptr}, {"host.local", DnsType::Aaaa}}),
            "\0\0\0\0\0\x02\0\0\0\0\0\0"s + labels({"_ipp", "_tcp", "local"}) + u16(12) + u16(1) +
                labels({"host", "local"}) + u16(28) + u16(1));
  // A label may have at most 63 bytes, because the top two bits of its length byte are taken by
  // the pointer mark.
  const std::string long_label(64, 'a');
  std::string long_name;
  for (int i = 0; i < 64; ++i) long_name += "abc.";  // 257 bytes on the wire
  for (const auto& bad : {"a..local"s, long_label + ".local", long_name})
    EXPECT_FALSE(encode_dns_query({{bad, DnsType::Ptr}})) << bad;
}

TEST(DnsMessage, ResponsesGiveTheirRecordsThroughCompressedNames) {
  // 12: "_ipp._tcp.local." in the question; the answers point back into it.
  const std::string question = labels({"_ipp", "_tcp", "local"}) + u16(12) + u16(1);
  const std::string instance = labels({"Office Printer"}, false) + pointer(12);
  // The record's name is a two-byte pointer, followed by ten bytes of type, class, lifetime and
  // length. The question has 21 bytes, so this comes to 12 + 21 + 12 = 45.
  const std::size_t instance_at = 12 + question.size() + 2 + 10;           // the PTR record's data
  // "_ipp" and "_tcp" take five bytes each with their length bytes, so "local" starts at 12 + 10 =
  // 22.
  const std::string host = labels({"printer"}, false) + pointer(12 + 10);  // "local."
  const std::string datagram =
      response_head(6, 1) + question + record(pointer(12), 12, instance, 1) +
      record(pointer(instance_at), 33, u16(0) + u16(0) + u16(631) + host) +
      record(pointer(instance_at), 16,
             "\x11"
             "fn=Office Printer"
             "\0"
             "\x05"
             "rp=ip"s) +
      record(labels({"printer", "local"}), 1, "\xc0\xa8\x01\x07"s) +
      record(labels({"printer", "local"}), 28, "\xfe\x80"s + std::string(13, '\0') + "\x01") +
      record(labels({"x", "local"}), 47, "anything");  // NSEC: skipped
  const auto records = decode_dns_response(datagram);
  ASSERT_TRUE(records);
  // Six answers were sent; the one of a type the decoder does not handle is left out without
  // spoiling the others.
  ASSERT_EQ(records->size(), 5u);
  EXPECT_EQ((*records)[0].name, "_ipp._tcp.local.");
  EXPECT_EQ((*records)[0].type, DnsType::Ptr);
  EXPECT_EQ((*records)[0].target, "Office Printer._ipp._tcp.local.");
  // Takes two jumps: to the instance label inside the first record's data, then from its end back
  // to the question.
  EXPECT_EQ((*records)[1].name, "Office Printer._ipp._tcp.local.");
  EXPECT_EQ((*records)[1].port, 631);
  EXPECT_EQ((*records)[1].target, "printer.local.");
  // The zero-length string between the two entries is dropped.
  EXPECT_EQ((*records)[2].txt, (std::vector<std::string>{"fn=Office Printer", "rp=ip"}));
  EXPECT_EQ((*records)[3].address, "192.168.1.7");
  EXPECT_EQ((*records)[4].address, "fe80::1");
  EXPECT_EQ((*records)[4].ttl, 120u);
  // Names match regardless of case and of a trailing dot.
  EXPECT_TRUE(same_dns_name("_IPP._tcp.Local", "_ipp._tcp.local."));
  EXPECT_FALSE(same_dns_name("_ipp._tcp.local", "_ipps._tcp.local"));
}

TEST(DnsMessage, MalformedDatagramsAreRefusedWhole) {
  // A complete address record for h.local that several cases damage in one place, by a wrong
  // count, a missing last byte or a changed length byte.
  const std::string a_record = record(labels({"h", "local"}), 1, "\x0a\0\0\x01"s);
  std::string deep;  // 130 pointers in a chain, each one back: a 260-byte name
  std::string chain = response_head(1) + labels({"a"}, false) + u16(0);  // "a" then the end
  for (int i = 0; i < 130; ++i) chain += labels({"a"}, false) + pointer(12 + 3 * i);
  const std::pair<const char*, std::string> cases[] = {
      {"a query", u16(0) + u16(0) + u16(0) + u16(1) + u16(0) + u16(0) + a_record},
      {"shorter than a header", "\0\0\x84\0"s},
      {"a pointer forward", response_head(1) + record(pointer(40), 1, "\x0a\0\0\x01"s)},
      {"a pointer to itself", response_head(1) + record(pointer(12), 1, "\x0a\0\0\x01"s)},
      {"a label pointing back into its own name",
       response_head(1) + labels({"a"}, false) + pointer(12) + u16(1) + u16(1) + u32(0) + u16(0)},
      {"a reserved label kind", response_head(1) + "\x41" + a_record.substr(1)},
      {"more records than sent", response_head(2) + a_record},
      {"a record cut short", response_head(1) + a_record.substr(0, a_record.size() - 1)},
      {"an address of five bytes", response_head(1) + record(labels({"h"}), 1, "\1\2\3\4\5")},
      {"a TXT string past its record", response_head(1) +
                                           record(labels({"h"}), 16,
                                                  "\x09"
                                                  "abc") +
                                           "defgh"},
      {"a name of 260 bytes",
       chain.substr(0, chain.size() - 2) + u16(1) + u16(1) + u32(0) + u16(0)},
  };
  for (const auto& [what, datagram] : cases) EXPECT_FALSE(decode_dns_response(datagram)) << what;
  // The undamaged record under a matching header is accepted, so the refusals of its damaged forms
  // come from the damage.
  EXPECT_TRUE(decode_dns_response(response_head(1) + a_record));

  // Garbage, and answers with random bytes flipped: never a crash or a hang.
  std::mt19937 random(7);
  const std::string genuine = response_head(1) + a_record;
  // Even rounds change one byte of a good answer, odd rounds use 4096 bytes of noise. The result
  // is ignored because some changed datagrams remain valid, for instance when the byte belongs to
  // the address.
  for (int round = 0; round < 2000; ++round) {
    std::string datagram = genuine;
    if (round % 2) {
      datagram.resize(4096);
      for (auto& c : datagram) c = static_cast<char>(random());
      // The third byte holds the response bit. Left random, about half of the noise would be
      // turned away as queries before any record was parsed.
      datagram[2] = '\x84';
    } else {
      datagram[random() % datagram.size()] = static_cast<char>(random());
    }
    (void)decode_dns_response(datagram);
  }
}

}  // namespace
}  // namespace kelvo::network
