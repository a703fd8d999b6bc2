// Build-time tool: compresses a front-end build output directory with Brotli and writes the
// C++ table the program serves it from, with the script hashes of every page's policy.
//
//   kelvo-embed-assets <output.cpp> <root> <relative file>...

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/small_file.h"

namespace {

std::string read_file(const std::string& path) {
  auto bytes = kelvo::read_small_file(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return std::move(*bytes);
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-<Base64 of the SHA-256 digest>'"
std::string script_hash(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  return "'sha256-" + kelvo::base64_encode(digest) + "'";
}

// True when the attribute text of a start tag names a "src" attribute.
bool has_src_attribute(std::string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() &&
           (std::isspace(static_cast<unsigned char>(attributes[i])) || attributes[i] == '/'))
      ++i;
    std::size_t start = i;
    while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i])) &&
           attributes[i] != '=' && attributes[i] != '/') {
      ++i;
    }
    if (kelvo::ascii::lower(attributes.substr(start, i - start)) == "src") return true;
    while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[i]))) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i++];
        while (i < attributes.size() && attributes[i] != quote) ++i;
        ++i;
      } else {
        while (i < attributes.size() && !std::isspace(static_cast<unsigned char>(attributes[i])))
          ++i;
      }
    }
    if (i == start) ++i;
  }
  return false;
}

// The texts of the page's script elements without a src attribute, in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
  const std::string folded = kelvo::ascii::lower(html);
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while (true) {
    const std::size_t comment = folded.find("<!--", at);
    const std::size_t tag = folded.find("<script", at);
    if (tag == std::string::npos) break;
    if (comment != std::string::npos && comment < tag) {
      const std::size_t end = folded.find("-->", comment + 4);
      if (end == std::string::npos) break;
      at = end + 3;
      continue;
    }
    const std::size_t after_name = tag + 7;
    if (after_name >= folded.size() ||
        !(std::isspace(static_cast<unsigned char>(folded[after_name])) ||
          folded[after_name] == '>' || folded[after_name] == '/')) {
      at = after_name;
      continue;
    }
    std::size_t close = after_name;
    for (char quote = 0; close < html.size(); ++close) {
      if (quote) {
        if (html[close] == quote) quote = 0;
      } else if (html[close] == '"' || html[close] == '\'') {
        quote = html[close];
      } else if (html[close] == '>') {
        break;
      }
    }
    if (close >= html.size()) throw std::runtime_error("unterminated script tag");
    const std::size_t end = folded.find("</script", close + 1);
    if (end == std::string::npos) throw std::runtime_error("script element without an end tag");
    if (!has_src_attribute(std::string_view(html).substr(after_name, close - after_name))) {
      scripts.push_back(html.substr(close + 1, end - close - 1));
    }
    at = end + 8;
  }
  return scripts;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 3) {
    std::cerr << "usage: kelvo-embed-assets <output.cpp> <root> <relative file>...\n";
    return 2;
  }
  const std::string output = argv[1];
  const std::string root = argv[2];
  std::map<std::string, std::string> files;  // key -> bytes, sorted by key
  for (int i = 3; i < argc; ++i) {
    std::string relative = argv[i];
    std::replace(relative.begin(), relative.end(), '\\', '/');
    files["/" + relative] = read_file(root + "/" + relative);
  }

  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js")) global_hashes.push_back(script_hash(bytes));
    if (key.ends_with(".html")) {
      try {
        for (const std::string& script : inline_scripts(bytes))
          page_hashes[key].push_back(script_hash(script));
      } catch (const std::exception& e) {
        throw std::runtime_error(key + ": " + e.what());
      }
    }
  }
  std::sort(global_hashes.begin(), global_hashes.end());

  std::ostringstream out;
  out << "// Generated by kelvo-embed-assets from " << root << ". Do not edit.\n"
      << "#include \"asset_table.h\"\n\n"
      << "namespace kelvo::app_config::detail {\nnamespace {\n\n";
  std::size_t index = 0;
  std::ostringstream entries;
  for (const auto& [key, bytes] : files) {
    const std::string compressed = compress(bytes);
    out << "const unsigned char kAsset" << index << "[] = {\n";
    write_bytes(out, compressed);
    out << "};\n";
    entries << "    {" << std::quoted(key) << ", kAsset" << index << ", " << compressed.size()
            << ", " << bytes.size() << "},\n";
    ++index;
  }
  if (!files.empty()) out << "\nconst AssetEntry kEntries[] = {\n" << entries.str() << "};\n";
  if (!global_hashes.empty()) {
    out << "\nconstexpr std::string_view kGlobalHashes[] = {\n";
    for (const auto& hash : global_hashes) out << "    " << std::quoted(hash) << ",\n";
    out << "};\n";
  }
  std::size_t page = 0;
  std::ostringstream pages;
  for (const auto& [key, hashes] : page_hashes) {
    out << "\nconstexpr std::string_view kPage" << page << "[] = {\n";
    for (const auto& hash : hashes) out << "    " << std::quoted(hash) << ",\n";
    out << "};\n";
    pages << "    {" << std::quoted(key) << ", kPage" << page << ", " << hashes.size() << "},\n";
    ++page;
  }
  if (page > 0) out << "\nconst PageHashes kPages[] = {\n" << pages.str() << "};\n";
  out << "\n}  // namespace\n\nconst AssetTable kEmbeddedFrontend{\n"
      << "    " << (files.empty() ? "nullptr" : "kEntries") << ", " << files.size() << ",\n"
      << "    " << (global_hashes.empty() ? "nullptr" : "kGlobalHashes") << ", "
      << global_hashes.size() << ",\n"
      << "    " << (page > 0 ? "kPages" : "nullptr") << ", " << page << "};\n\n"
      << "}  // namespace kelvo::app_config::detail\n";

  const std::string temporary = output + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0)
    throw std::runtime_error("cannot write " + output);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "kelvo-embed-assets: " << e.what() << '\n';
  return 1;
}
