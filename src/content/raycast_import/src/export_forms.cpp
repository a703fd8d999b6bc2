/*
 * Works out which form an export has and turns it into an import bundle. parse_export looks at the
 * raw bytes, in the order container magic, gzip, JSON and last the encrypted classic form, which
 * has no mark of its own. Each route peels off its layers of hex, encryption and gzip, then hands
 * parsed JSON to a converter. A missing or wrong password is a status in a successful result,
 * while malformed input is an error. The size limits are passed along to each gunzip call.
 */
#include <algorithm>

#include "kelvo/base/json.h"
#include "layers.h"
#include "translation.h"

namespace kelvo::raycast_import {
namespace {

using Status = ParseOutcome::Status;
using Outcome = Expected<ParseOutcome, AppError>;

// Eight bytes with the newline, which is why the header length is read from offset 8.
constexpr std::string_view kMagic = "RAYCFG3\n";
// Sixteen characters, the same number as the length test in is_classic_config.
constexpr std::string_view kClassicPrefix = "builtin_package_";

AppError invalid(std::string text) { return AppError::validation(std::move(text)); }
ParseOutcome status(Status s) { return {s, {}}; }
Outcome ok(Expected<ImportBundle, AppError> bundle) {
  if (!bundle) return Unexpected(std::move(bundle).error());
  return ParseOutcome{Status::Ok, std::move(*bundle)};
}

bool has_gzip_magic(ByteView data) {
  return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// A missing field, a field that is not a string and bad hex each give an error that names the
// field, so a malformed block is not taken for a wrong password.
Expected<ByteString, AppError> decode_hex_field(const kelvo::Json& object, const char* name) {
  const kelvo::Json* field = member(object, name);
  if (field == nullptr || !field->is_string())
    return Unexpected(invalid(std::string("rayconfig encryption block missing ") + name));
  auto bytes = decode_hex(field->get_ref<const std::string&>());
  if (!bytes)
    return Unexpected(invalid(std::string("Invalid ") + name + " encoding: " + bytes.error()));
  return std::move(*bytes);
}

// The decrypted payload, or the outcome that ends the parse.
struct Opened {
  std::optional<ByteString> payload;
  // Read only when payload is empty, and then it is PasswordRequired or WrongPassword.
  Status otherwise = Status::Ok;
};

Expected<Opened, AppError> open_encrypted(const kelvo::Json& encryption, ByteString input,
                                          std::optional<std::string_view> password,
                                          bool tag_in_header) {
  // Tested before the fields are decoded, so a missing password is reported even when the block
  // itself is malformed.
  if (!password) return Opened{std::nullopt, Status::PasswordRequired};
  auto iv = decode_hex_field(encryption, "iv");
  if (!iv) return Unexpected(std::move(iv).error());
  auto salt = decode_hex_field(encryption, "salt");
  if (!salt) return Unexpected(std::move(salt).error());
  // decrypt_x_aes_gcm expects the tag behind the ciphertext. The container already stores it
  // there, but the JSON wrapper keeps it in the encryption block, so it is appended here.
  if (tag_in_header) {
    auto tag = decode_hex_field(encryption, "authTag");
    if (!tag) return Unexpected(std::move(tag).error());
    input.insert(input.end(), tag->begin(), tag->end());
  }
  auto plain = decrypt_x_aes_gcm(input, *iv, *salt, *password);
  if (!plain) return Unexpected(std::move(plain).error());
  // There are two layers to unwrap: an error means the decryption could not be carried out, an
  // empty optional that the data did not authenticate.
  if (!*plain) return Opened{std::nullopt, Status::WrongPassword};
  return Opened{std::move(**plain), Status::Ok};
}

Outcome categories_from(ByteView payload) {
  auto value = parse_json(payload);
  if (!value) return Unexpected(invalid("Invalid rayconfig categories: " + value.error()));
  return ok(bundle_from_x_categories(*value));
}

Outcome parse_container(ByteView data, std::optional<std::string_view> password,
                        const ParseLimits& limits) {
  if (data.size() < 12) return Unexpected(invalid("Truncated RAYCFG3 header"));
  // The length is little-endian: 2C 01 00 00 is 44 + 256 = 300, so the payload starts at 12 + 300
  // = 312.
  const std::uint64_t header_size =
      static_cast<std::uint64_t>(data[8]) | (static_cast<std::uint64_t>(data[9]) << 8) |
      (static_cast<std::uint64_t>(data[10]) << 16) | (static_cast<std::uint64_t>(data[11]) << 24);
  // header_size is 64 bits wide, so adding 12 cannot wrap even for the largest length of four
  // bytes.
  if (12 + header_size > data.size()) return Unexpected(invalid("Truncated RAYCFG3 header"));
  ByteView header_bytes = data.subspan(12, static_cast<std::size_t>(header_size));
  // Owns the inflated header, since header_bytes is only a view; it has to outlive the parse
  // below.
  ByteString unpacked;
  if (has_gzip_magic(header_bytes)) {
    auto inflated = gunzip(header_bytes, limits.max_decompressed_bytes);
    if (!inflated) return Unexpected(std::move(inflated).error());
    unpacked = std::move(*inflated);
    header_bytes = unpacked;
  }
  auto header = parse_json(header_bytes);
  if (!header) return Unexpected(invalid("Invalid RAYCFG3 header JSON: " + header.error()));
  ByteString payload(data.begin() + 12 + static_cast<std::ptrdiff_t>(header_size), data.end());
  const kelvo::Json* encryption = member(*header, "encryption");
  // An absent or null block means the payload is not encrypted, and a password given anyway is
  // ignored.
  if (encryption != nullptr && !encryption->is_null()) {
    auto opened = open_encrypted(*encryption, std::move(payload), password, false);
    if (!opened) return Unexpected(std::move(opened).error());
    if (!opened->payload) return status(opened->otherwise);
    payload = std::move(*opened->payload);
  }
  // Checked only after decryption, because the gzip layer lies inside the encrypted one. A payload
  // without the magic is parsed as it is.
  if (has_gzip_magic(payload)) {
    auto inflated = gunzip(payload, limits.max_decompressed_bytes);
    if (!inflated) return Unexpected(std::move(inflated).error());
    payload = std::move(*inflated);
  }
  return categories_from(payload);
}

// The caller must have checked that value is an object with both schemaVersion and data, because
// at() throws on a missing key.
Outcome parse_wrapper(const kelvo::Json& value, std::optional<std::string_view> password,
                      const ParseLimits& limits) {
  const kelvo::Json& version_value = value.at("schemaVersion");
  // A version that is negative, fractional or not a number becomes 0 and is refused below, with 0
  // in the message.
  const std::uint64_t version =
      version_value.is_number_unsigned() ? version_value.get<std::uint64_t>() : 0;
  if (version != 1 && version != 2)
    return Unexpected(invalid("Unsupported rayconfig schema version: " + std::to_string(version)));
  const kelvo::Json& data = value.at("data");
  if (!data.is_string()) return Unexpected(invalid("rayconfig has no data payload"));
  auto payload = decode_hex(data.get_ref<const std::string&>());
  if (!payload)
    return Unexpected(invalid("Invalid rayconfig payload encoding: " + payload.error()));
  const kelvo::Json* encryption = member(value, "encryption");
  if (encryption != nullptr && !encryption->is_null()) {
    auto opened = open_encrypted(*encryption, std::move(*payload), password, true);
    if (!opened) return Unexpected(std::move(opened).error());
    if (!opened->payload) return status(opened->otherwise);
    payload = std::move(*opened->payload);
  }
  // Here the version decides, not the magic: a version 2 payload must be gzip, and a version 1
  // payload is parsed as it is.
  if (version == 2) {
    auto inflated = gunzip(*payload, limits.max_decompressed_bytes);
    if (!inflated) return Unexpected(std::move(inflated).error());
    payload = std::move(*inflated);
  }
  return categories_from(*payload);
}

bool has_members(const kelvo::Json& element, const char* a, const char* b) {
  return element.is_object() && element.contains(a) && element.contains(b);
}

bool is_array_at(const kelvo::Json& value, const char* outer, const char* inner) {
  const kelvo::Json* parent = member(value, outer);
  const kelvo::Json* found = parent != nullptr ? member(*parent, inner) : nullptr;
  return found != nullptr && found->is_array();
}

bool is_array_member(const kelvo::Json& value, const char* name) {
  const kelvo::Json* found = member(value, name);
  return found != nullptr && found->is_array();
}

// The first 16 bytes are the IV and the rest is ciphertext. Callers must check
// fits_classic_encrypted first: it ensures at least one block after the IV, without which back()
// below would have no byte to read.
Outcome parse_classic_encrypted(ByteView data, std::optional<std::string_view> password,
                                const ParseLimits& limits) {
  if (!password) return status(Status::PasswordRequired);
  auto plain = decrypt_classic_cbc(data.first(16), data.subspan(16), *password);
  if (!plain) return Unexpected(std::move(plain).error());
  // The last byte tells how many padding bytes there are, and each of them must hold that number:
  // a block ending in 03 03 03 loses three bytes. Anything else is taken as a sign of a wrong key.
  const std::uint8_t pad = plain->back();
  if (pad == 0 || pad > 16 ||
      !std::all_of(plain->end() - pad, plain->end(), [&](std::uint8_t b) { return b == pad; }))
    return status(Status::WrongPassword);
  plain->resize(plain->size() - pad);
  // A wrong key can still yield valid padding by chance, about once in 256 for a single 01, so the
  // gzip magic serves as a second test. Later failures are reported as errors in the contents.
  if (!has_gzip_magic(*plain)) return status(Status::WrongPassword);
  auto inflated = gunzip(*plain, limits.max_decompressed_bytes);
  if (!inflated) return Unexpected(std::move(inflated).error());
  auto value = parse_json(*inflated);
  if (!value) return Unexpected(invalid("Invalid rayconfig contents: " + value.error()));
  if (!is_classic_config(*value)) return Unexpected(invalid("Unrecognized rayconfig contents"));
  return ParseOutcome{Status::Ok, parse_classic(*value)};
}

// The size is a whole number of blocks, so the smallest one accepted is 32: the IV and one block.
bool fits_classic_encrypted(ByteView data) { return data.size() >= 17 && data.size() % 16 == 0; }

}  // namespace

bool is_classic_config(const kelvo::Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [key, member_value] : value.items())
    if (key.size() >= 16 && std::string_view(key).starts_with(kClassicPrefix)) return true;
  return false;
}

Outcome parse_json_value(const kelvo::Json& value, std::optional<std::string_view> password,
                         const ParseLimits& limits) {
  // Comes before the other object forms, so an object with both keys is read as a wrapper whatever
  // else it holds.
  if (value.is_object() && value.contains("schemaVersion") && value.contains("data"))
    return parse_wrapper(value, password, limits);
  if (value.is_array()) {
    // An empty array would pass both element tests below, so it is settled here as a snippets
    // export with nothing in it.
    if (value.empty()) {
      ImportBundle empty;
      empty.source = SourceFormat::SnippetsJson;
      return ParseOutcome{Status::Ok, std::move(empty)};
    }
    // One element that does not fit rules the form out for the whole array. If the elements have
    // text, link and name, snippets win by being tested first.
    if (std::all_of(value.begin(), value.end(),
                    [](const kelvo::Json& e) { return has_members(e, "text", "name"); }))
      return ParseOutcome{Status::Ok, plain_snippets(value)};
    if (std::all_of(value.begin(), value.end(),
                    [](const kelvo::Json& e) { return has_members(e, "link", "name"); }))
      return ParseOutcome{Status::Ok, plain_quicklinks(value)};
    return Unexpected(invalid("JSON file is not a Raycast snippets or quicklinks export"));
  }
  if (value.is_object()) {
    if (is_classic_config(value)) return ParseOutcome{Status::Ok, parse_classic(value)};
    // One section is enough, either nested, as in snippets.snippets, or as an array directly under
    // its name.
    if (is_array_at(value, "snippets", "snippets") || is_array_member(value, "snippets") ||
        is_array_at(value, "quicklinks", "quicklinks") || is_array_member(value, "quicklinks") ||
        is_array_at(value, "settings", "commands") || is_array_member(value, "commands"))
      return ok(bundle_from_x_categories(value));
  }
  return Unexpected(invalid("Unrecognized Raycast export file"));
}

Outcome parse_export(ByteView data, std::optional<std::string_view> password,
                     const ParseLimits& limits) {
  if (data.size() > limits.max_file_bytes)
    return Unexpected(invalid("Raycast export file is larger than " +
                              std::to_string(limits.max_file_bytes >> 20) + " MiB"));
  if (data.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), data.begin()))
    return parse_container(data, password, limits);
  if (has_gzip_magic(data)) {
    auto inflated = gunzip(data, limits.max_decompressed_bytes);
    // A classic encrypted file's random IV begins 1F 8B once in 65,536 files.
    if (!inflated && fits_classic_encrypted(data))
      return parse_classic_encrypted(data, password, limits);
    if (!inflated) return Unexpected(std::move(inflated).error());
    auto value = parse_json(*inflated);
    if (!value) return Unexpected(invalid("Unrecognized rayconfig contents: " + value.error()));
    return parse_json_value(*value, password, limits);
  }
  // Failing to parse is no error yet, as the bytes may still be the encrypted classic form; the
  // parser's message is dropped.
  if (auto value = parse_json(data)) return parse_json_value(*value, password, limits);
  if (fits_classic_encrypted(data)) return parse_classic_encrypted(data, password, limits);
  return Unexpected(invalid("Unrecognized Raycast export file"));
}

}  // namespace kelvo::raycast_import
