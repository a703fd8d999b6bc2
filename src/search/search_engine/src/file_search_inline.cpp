/*
 * Adds a few hits from the file index to a launcher list that already holds other rows. The index
 * is reached through an interface, and the adapter here forwards each call to a shared service
 * state. A query must pass checks on its length, the configuration and the index state before a
 * search runs. The hits are then filtered against the typed path and the paths already listed,
 * turned into rows and inserted ahead of the trailing filler rows. The code for exact paths uses
 * the same normal form and the same folder description.
 */
#include "kelvo/search_engine/file_search_inline.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "app_location.h"
#include "kelvo/base/utf8.h"
#include "kelvo/file_index/service.h"
#include "kelvo/search/text.h"

namespace kelvo::search_engine {

namespace {

namespace fs = std::filesystem;
using file_index::IndexStateKind;

constexpr std::size_t kMinQueryChars = 3;
// Hits for a typed path are filtered by completes_typed_path after the search, so many may fall
// away; more are asked for than can be shown.
constexpr std::uint64_t kTypedPathLimit = 50;
// Two more than kMaxFileRows: if six hits come back and two are already listed, four rows remain.
constexpr std::uint64_t kPlainLimit = 6;
constexpr std::size_t kMaxFileRows = 4;
constexpr std::uint8_t kFilesTier = 5;
// Compared with == in is_filler, so a filler row must carry exactly this value.
constexpr float kFillerScore = -1.0f;

// Shares ownership of the state, which therefore lives at least as long as the adapter. The
// pointer must not be null, since the methods dereference it unchecked.
class ServiceSource final : public FileIndexSource {
 public:
  explicit ServiceSource(std::shared_ptr<file_index::FileIndexState> state)
      : state_(std::move(state)) {}
  file_index::FileIndexConfig config() const override { return state_->config(); }
  file_index::IndexStatus status() const override { return state_->status(); }
  file_index::FileSearchResponse search(std::string_view query,
                                        const file_index::SearchOptions& options,
                                        std::uint64_t now) override {
    return state_->search(query, options, now);
  }
  std::optional<std::string> primary_root() const override { return state_->primary_root(); }

 private:
  std::shared_ptr<file_index::FileIndexState> state_;
};

// The path without trailing '/'; none for the root alone.
std::optional<fs::path> lexical_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const fs::path whole{std::string(path)};
  // "/" keeps its slash in the loop above and has no filename, so it yields none; "/usr/" has
  // become "/usr" and yields "/".
  if (!whole.has_filename()) return std::nullopt;
  fs::path parent = whole.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// Folders are compared without regard to case. The root "/" turns into an empty string, which
// still equals itself because both sides take the same steps.
std::string comparison_form(const fs::path& folder) {
  std::string text = normalize_path_for_dedup(utf8::lossy(folder.string()));
  return search::to_lower(text);
}

bool is_filler(const Row& row) { return row.tier >= kFilesTier && row.score == kFillerScore; }

bool serves_queries(IndexStateKind state) {
  return state == IndexStateKind::Ready || state == IndexStateKind::Rescanning ||
         state == IndexStateKind::CapReached;
}

}  // namespace

std::unique_ptr<FileIndexSource> file_index_source(
    std::shared_ptr<file_index::FileIndexState> state) {
  return std::make_unique<ServiceSource>(std::move(state));
}

std::optional<std::string> parent_description(std::string_view path,
                                              const std::optional<std::string>& base) {
  const auto parent = lexical_parent(path);
  if (!parent) return std::nullopt;
  if (base) {
    const fs::path base_path(*base);
    if (is_within(*parent, base_path)) {
      const fs::path rest = parent->lexically_relative(base_path);
      // lexically_relative gives "." for equal paths. With base "/home/u", "/home/u/a.txt" is
      // described as "~" and "/home/u/docs/a.txt" as "~/docs".
      if (rest.empty() || rest == ".") return "~";
      return "~/" + utf8::lossy(rest.string());
    }
  }
  return utf8::lossy(parent->string());
}

bool completes_typed_path(std::string_view hit_path, std::string_view typed_path) {
  const auto hit_parent = lexical_parent(hit_path);
  const auto typed_parent = lexical_parent(typed_path);
  if (!hit_parent || !typed_parent) return false;
  const std::string hit_name = fs::path(std::string(hit_path)).filename().string();
  const std::string typed_name = fs::path(std::string(typed_path)).filename().string();
  // A path ending in '/' has an empty filename and completes nothing, although lexical_parent
  // strips that slash.
  if (hit_name.empty() || typed_name.empty()) return false;
  // The folders must be equal and the name must begin with what was typed: "/tmp/Rep" accepts
  // "/tmp/report.txt" but not "/tmp/old/report.txt".
  if (comparison_form(*hit_parent) != comparison_form(*typed_parent)) return false;
  return search::to_lower(hit_name).starts_with(search::to_lower(typed_name));
}

// Makes "C:\docs\" and "C:/docs" equal. Case is kept here, so paths differing in case are not
// duplicates of each other.
std::string normalize_path_for_dedup(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::size_t append_inline_file_results(Rows& rows, std::string_view query, FileIndexSource& index,
                                       std::uint64_t now,
                                       const std::optional<std::string>& typed_path) {
  const std::string_view trimmed = search::trim(query);
  // Counted in code points, not bytes: "éé" takes four bytes but is two characters, so it is
  // refused.
  if (utf8::code_point_count(trimmed) < kMinQueryChars) return 0;
  const file_index::FileIndexConfig config = index.config();
  if (!config.enabled || !config.root_search_enabled) return 0;
  if (!serves_queries(index.status().state)) return 0;

  file_index::SearchOptions options;
  options.limit = typed_path ? kTypedPathLimit : kPlainLimit;
  const file_index::FileSearchResponse response = index.search(trimmed, options, now);

  std::unordered_set<std::string> listed;
  for (const Row& row : rows) {
    if (row.path) listed.insert(normalize_path_for_dedup(*row.path));
  }
  std::optional<std::string> base;
  // With configured roots there is no base, and the descriptions show the full parent folder
  // instead of "~".
  if (config.include_roots.empty()) base = index.primary_root();

  Rows added;
  for (const file_index::FileHit& hit : response.hits) {
    // The limit counts rows kept, not hits looked at, so skipped hits do not use up a place.
    if (added.size() == kMaxFileRows) break;
    if (typed_path && !completes_typed_path(hit.path, *typed_path)) continue;
    if (listed.contains(normalize_path_for_dedup(hit.path))) continue;
    Row row;
    row.object_id = "file_" + hit.file_id;
    row.name = utf8::lossy(hit.name);
    row.result_type = "file";
    row.score = std::min(hit.score, 1.0f);
    row.path = utf8::lossy(hit.path);
    row.extension_id = "file-search";
    row.description = parent_description(hit.path, base);
    row.tier = kFilesTier;
    added.push_back(std::move(row));
  }

  // Steps back over the fillers at the very end: in a list of app, command, filler, filler the
  // files go in at index 2. A filler with another kind of row after it is not passed.
  auto insert_at = rows.end();
  while (insert_at != rows.begin() && is_filler(*(insert_at - 1))) --insert_at;
  const std::size_t count = added.size();
  rows.insert(insert_at, std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  return count;
}

}  // namespace kelvo::search_engine
