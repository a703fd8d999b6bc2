#pragma once
// The DNS messages an mDNS querier sends and reads: a query of one or more
// questions, and the records of a response (answers, authority and
// additional alike) for the kinds DNS-SD uses: PTR, SRV, TXT, A and AAAA.
// A response comes from anyone on the network, so reading it trusts
// nothing: a name pointer may only point back, before the name it is in; a
// name, a record or a count that runs past the datagram makes the whole
// datagram unreadable; other record kinds are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::network {

enum class DnsType : std::uint16_t { A = 1, Ptr = 12, Txt = 16, Aaaa = 28, Srv = 33 };

struct DnsQuestion {
  std::string name;  // dotted; a trailing "." is optional
  DnsType type = DnsType::Ptr;
};

struct DnsRecord {
  std::string name;  // dotted with a trailing ".", letters as sent
  DnsType type = DnsType::A;
  std::uint32_t ttl = 0;
  std::string target;            // PTR: the name pointed at; SRV: the host
  std::uint16_t port = 0;        // SRV
  std::vector<std::string> txt;  // TXT: its strings, bytes as sent
  std::string address;           // A, AAAA: the address in its standard text form
};

// Id 0, no flags, class IN; nothing when a name has an empty or over-long
// label or is longer than 255 bytes on the wire.
std::optional<std::string> encode_dns_query(const std::vector<DnsQuestion>& questions);

// The records of a response (the QR bit set); nothing when the datagram is
// not a well-formed response.
std::optional<std::vector<DnsRecord>> decode_dns_response(std::string_view datagram);

// DNS names compare without regard to ASCII case and a trailing ".".
bool same_dns_name(std::string_view a, std::string_view b);

}  // namespace kelvo::network
