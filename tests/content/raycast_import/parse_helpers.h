/*
 * Builds compressed and framed export files in memory, then parses them and turns each outcome
 * into one string that a test can compare whole or by its start.
 */
#pragma once
// Export files as bytes, and parse results as text for comparison.

#include <zlib.h>

#include <string>

#include "kelvo/base/json.h"
#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import::testing {

// A view only: text must outlive the span.
inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string gzip(const std::string& text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst case, so the single Z_FINISH call below has room for the whole
  // stream.
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string container(const std::string& header, const std::string& payload) {
  std::string out = "RAYCFG3\n";
  // Little-endian, low byte first: 1000 = 0x3E8 goes out as E8 03 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  return out + header + payload;
}

// "ok <bundle JSON>", "passwordRequired", "wrongPassword" or "error <message>".
inline std::string outcome_text(const std::string& data,
                                std::optional<std::string_view> password = std::nullopt) {
  auto outcome = parse_export(bytes_of(data), password);
  if (!outcome) return "error " + outcome.error().message();
  const kelvo::Json json = to_json(*outcome);
  if (outcome->status != ParseOutcome::Status::Ok) return json["status"].get<std::string>();
  return "ok " + json["bundle"].dump();
}

}  // namespace kelvo::raycast_import::testing
