/*
 * Turns the text of a public key and of a signature into fixed-size byte arrays, then checks a
 * bundle against them with OpenSSL's EVP calls. The parsers settle lengths and prefixes first, so
 * verify_bytes can use the arrays as they are. verify_file maps the file and hands the view to
 * verify_bytes, which compares key ids and makes both signature checks. Neither looks at the
 * version: names_version is a separate call, and its answer counts only for a trusted comment
 * already verified.
 */
#include "minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "kelvo/base/base64.h"

namespace kelvo::app_updater::minisign {

namespace {

// A signature file holds four short lines; anything longer is not one.
constexpr std::size_t kMaxSignatureText = 8 * 1024;
constexpr std::size_t kMaxTrustedComment = 4 * 1024;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Cuts the text at each newline and drops one '\r' before it. The views point into the caller's
// text, which must outlive them. A final newline adds no line: "a\n" gives one line, while "a\n\n"
// gives "a" and an empty one, which the parsers strip.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Does no bounds check: bytes must hold at least at + N elements, so callers compare the decoded
// size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t at) {
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + N), out.begin());
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Expects 64 readable bytes at signature. OpenSSL answers 1 for a match and 0 or a negative value
// otherwise, so comparing with 1 treats an internal error as a failed check.
bool ed25519_verifies(const PublicKey& key, const std::uint8_t* signature,
                      const std::uint8_t* message, std::size_t length) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 does its own hashing, so the digest argument must be null and the message goes in
  // whole, in one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

bool blake2b512(std::string_view data, std::array<std::uint8_t, 64>& out) {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  unsigned length = 0;
  return context && EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) == 1 &&
         EVP_DigestUpdate(context.get(), data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(context.get(), out.data(), &length) == 1 && length == out.size();
}

}  // namespace

Expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (text.size() > kMaxSignatureText) return Unexpected(std::string("public key: too long"));
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return Unexpected(std::string("public key: empty"));
  if (lines.size() == 2 && !lines[0].starts_with(kUntrusted))
    return Unexpected(std::string("public key: the first line is not an untrusted comment"));
  if (lines.size() > 2) return Unexpected(std::string("public key: more than two lines"));
  // The last line is the key in both accepted forms, one line or two. Its 42 bytes are a 2-byte
  // algorithm, an 8-byte key id and the 32-byte key, hence the offsets 2 and 10 below.
  auto bytes = kelvo::base64_decode(lines.back());
  if (!bytes) return Unexpected("public key: " + bytes.error());
  if (bytes->size() != 42) return Unexpected(std::string("public key: not 42 bytes"));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return Unexpected(std::string("public key: not an Ed25519 key"));
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

Expected<PublicKey, std::string> parse_public_key_base64(std::string_view text) {
  auto file = kelvo::base64_decode(text);
  if (!file) return Unexpected("public key: " + file.error());
  return parse_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Expected<Signature, std::string> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureText) return Unexpected(std::string("signature: too long"));
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return Unexpected(std::string("signature: not four lines"));
  if (!lines[0].starts_with(kUntrusted))
    return Unexpected(std::string("signature: the first line is not an untrusted comment"));
  if (!lines[2].starts_with(kTrusted))
    return Unexpected(std::string("signature: the third line is not a trusted comment"));
  auto body = kelvo::base64_decode(lines[1]);
  if (!body) return Unexpected("signature: " + body.error());
  if (body->size() != 74) return Unexpected(std::string("signature: not 74 bytes"));
  Signature signature;
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The two algorithms differ
  // only in the case of one letter, which decides what verify_bytes feeds to the check.
  const auto algorithm = std::string_view(reinterpret_cast<const char*>(body->data()), 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return Unexpected(std::string("signature: unsupported algorithm"));
  }
  copy_into(signature.key_id, *body, 2);
  copy_into(signature.signature, *body, 10);
  // Only the text after the prefix is kept, because that is what the global signature covers; with
  // the prefix left in, verify_bytes would fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (signature.trusted_comment.size() > kMaxTrustedComment)
    return Unexpected(std::string("signature: trusted comment too long"));
  auto global = kelvo::base64_decode(lines[3]);
  if (!global) return Unexpected("signature: global signature: " + global.error());
  if (global->size() != 64)
    return Unexpected(std::string("signature: global signature not 64 bytes"));
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

// Compares whole words, so "1.2.0" is not found in "1.2.0-beta". For "build:7 version:1.2.0" the
// first word does not match; the second loses its 8-character prefix and equals "1.2.0".
bool names_version(std::string_view trusted_comment, std::string_view version) {
  // Without this, a bare "version:" word would shrink to nothing and match an empty version.
  if (version.empty()) return false;
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    auto word = trusted_comment.substr(0, end);
    if (word.starts_with("version:")) word.remove_prefix(8);
    if (word == version) return true;
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end);
  }
  return false;
}

Expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                         std::string_view bundle) {
  if (signature.key_id != key.key_id)
    return Unexpected(std::string("signature: made with another key"));
  bool verified = false;
  if (signature.prehashed) {
    std::array<std::uint8_t, 64> hash{};
    if (!blake2b512(bundle, hash)) return Unexpected(std::string("signature: hashing failed"));
    verified = ed25519_verifies(key, signature.signature.data(), hash.data(), hash.size());
  } else {
    verified =
        ed25519_verifies(key, signature.signature.data(),
                         reinterpret_cast<const std::uint8_t*>(bundle.data()), bundle.size());
  }
  if (!verified) return Unexpected(std::string("signature: the bundle does not match"));
  // The global signature covers the 64 signature bytes followed directly by the comment, so a
  // 20-byte comment gives an 84-byte message. This ties the two together: a comment taken from
  // another signature fails here.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!ed25519_verifies(key, signature.global_signature.data(), signed_comment.data(),
                        signed_comment.size()))
    return Unexpected(std::string("signature: the trusted comment does not match"));
  return {};
}

Expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                        const std::filesystem::path& bundle) {
  const int fd = ::open(bundle.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(std::string("bundle: cannot be opened"));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Unexpected(std::string("bundle: not a regular file"));
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of 0, so an empty file is checked as an empty view.
  if (size == 0) {
    ::close(fd);
    return verify_bytes(key, signature, {});
  }
  // The mapping stays valid after the descriptor is closed, so the close can come before the error
  // check. It must stay in place until verify_bytes returns, as the view points into it.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return Unexpected(std::string("bundle: cannot be mapped"));
  auto verified =
      verify_bytes(key, signature, std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return verified;
}

}  // namespace kelvo::app_updater::minisign
