/*
 * Reads a profile archive back into memory. unpack_archive walks the entries in archive order,
 * checks each name before using the entry, lists assets by name only, and loads the manifest and
 * category texts under one shared size budget. With a non-empty password, import_profile then
 * parses each category, opens its sealed values and prints it again; otherwise the texts are
 * returned as stored. The first failure ends the import without a partial result.
 */
#include <set>

#include "archive_documents.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"
#include "kelvo/password_encryption/password_encryption.h"
#include "kelvo/profile_archive/profile_archive.h"
#include "kelvo/zip/zip_reader.h"
#include "sensitive_fields.h"

namespace kelvo::profile_archive {
namespace {

constexpr std::string_view kAssetsPrefix = "assets/";

// Split at "/", empty parts and "." parts after the first skipped: refused
// when absolute, when the first part is "." or when any part is "..". A
// backslash is an ordinary character.
bool is_unsafe_name(std::string_view name) {
  if (name.starts_with('/')) return true;
  bool first = true;
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    // Whole parts are compared, so "a..b" is an ordinary name.
    if (part == ".." || (first && part == ".")) return true;
    if (!part.empty()) first = false;
    if (slash == std::string_view::npos) return false;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace

Expected<ArchiveContents, AppError> unpack_archive(const std::filesystem::path& path,
                                                   const ImportLimits& limits) {
  auto archive = zip::ZipArchive::open(path, limits.max_entries);
  if (!archive) {
    // A set system code means that the operating system reported the failure, which is passed on
    // as an I/O error; otherwise only the reader's reason is available.
    if (archive.error().system) return Unexpected(AppError::io(archive.error().system));
    return Unexpected(AppError::extension("Failed to open ZIP: " + archive.error().reason));
  }
  std::optional<std::string> manifest;
  ArchiveContents contents;
  std::set<std::string> seen;
  std::uint64_t budget = limits.max_total_bytes;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto name = archive->name_text(i);
    if (!name) return Unexpected(AppError::extension("Invalid filename encoding: " + name.error()));
    const std::string quoted = "Archive entry '" + *name + "'";
    if (is_unsafe_name(*name))
      return Unexpected(AppError::validation(quoted + " contains an unsafe path"));
    // Which entry counts must not depend on the reader: a repeated name is refused.
    if (!seen.insert(*name).second)
      return Unexpected(AppError::validation(quoted + " appears more than once"));
    // Tested before the asset branch, so that links under "assets/" are refused too.
    if (archive->entry(i).is_symlink)
      return Unexpected(AppError::validation(quoted + " is a symbolic link"));
    if (name->starts_with(kAssetsPrefix)) {
      contents.asset_paths.push_back(std::move(*name));
      continue;
    }
    const std::uint64_t declared = archive->entry(i).uncompressed_size;
    // Comparing before subtracting keeps the unsigned budget from wrapping. With a 10 MiB limit, a
    // 6 MiB entry leaves 4 MiB and a following 5 MiB entry is refused before it is read.
    if (declared > budget)
      return Unexpected(AppError::validation("Archive documents expand to more than " +
                                             std::to_string(limits.max_total_bytes >> 20) +
                                             " MiB"));
    budget -= declared;
    auto data = archive->read_whole(i);
    if (!data) {
      if (data.error().stage == zip::ZipArchive::ReadStage::Header)
        return Unexpected(
            AppError::extension("Failed to open entry " + *name + ": " + data.error().reason));
      return Unexpected(AppError::io(*name + ": " + data.error().reason));
    }
    if (!utf8::is_valid(*data))
      return Unexpected(
          AppError::extension("Entry " + *name + " is not valid UTF-8: invalid UTF-8 sequence"));
    // Only the exact name counts: "sub/manifest.json" is kept as a category file.
    if (*name == "manifest.json")
      manifest = std::move(*data);
    else
      contents.category_files.emplace_back(std::move(*name), std::move(*data));
  }
  if (!manifest) return Unexpected(AppError::validation("Archive missing manifest.json"));
  contents.manifest_json = std::move(*manifest);
  return contents;
}

Expected<ArchiveContents, AppError> import_profile(const std::filesystem::path& path,
                                                   const std::optional<SecretString>& password,
                                                   const ImportLimits& limits) {
  auto contents = unpack_archive(path, limits);
  // This also passes on a failed unpack. Without a password the manifest is not parsed, so
  // malformed JSON in it goes unreported here.
  if (!contents || !password || password->empty()) return contents;
  auto manifest = parse_document(contents->manifest_json);
  if (!manifest) return Unexpected(std::move(manifest).error());
  // One key for the whole import, derived when the first sealed value is met.
  password_encryption::ValueCipher cipher(password_encryption::bytes_of(password->view()),
                                          salt_of(*manifest));
  // text refers to the stored string, so the assignment at the end replaces it in place and keeps
  // names and order. Files without sealed values are re-printed as well.
  for (auto& [name, text] : contents->category_files) {
    auto document = parse_document(text);
    if (!document) return Unexpected(std::move(document).error());
    if (auto opened = decrypt_sensitive_fields(*document, cipher); !opened)
      return Unexpected(std::move(opened).error());
    auto canonical = canonical_text(*document);
    if (!canonical) return Unexpected(std::move(canonical).error());
    text = std::move(*canonical);
  }
  return contents;
}

}  // namespace kelvo::profile_archive
