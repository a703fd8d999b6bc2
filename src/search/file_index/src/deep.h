#pragma once
// Deep search: the operating system's own file search, asked by name when
// the index is not enough. On Linux the provider is GNU find over the home
// folder, under a time limit; whether it runs at all is probed once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/file_index/types.h"

namespace kelvo::file_index {

enum class ProviderMode : std::uint8_t { OnDemand = 1 };

class FileSearchProvider {
 public:
  virtual ~FileSearchProvider() = default;
  virtual std::string_view id() const = 0;
  virtual ProviderMode mode() const = 0;
};

class DeepProvider : public FileSearchProvider {
 public:
  // Whether the provider can run at all.
  virtual bool probe() = 0;
  // At most `limit` paths in the provider's order; empty when it fails or times out.
  virtual std::vector<std::string> search(std::string_view query, std::size_t limit) = 0;
};

inline constexpr std::chrono::seconds kProbeLimit{2};
inline constexpr std::chrono::seconds kSearchLimit{3};
inline constexpr std::uint32_t kDefaultDeepLimit = 50;

// "find <root> -iname *<query>*", the query's glob characters escaped, no shell.
class FindProvider final : public DeepProvider {
 public:
  // `root`: the home folder, "/" when unknown; `program`: the find to run.
  FindProvider(std::string root, std::string program = "find");
  std::string_view id() const override { return "find"; }
  ProviderMode mode() const override { return ProviderMode::OnDemand; }
  bool probe() override;
  std::vector<std::string> search(std::string_view query, std::size_t limit) override;

 private:
  std::string root_;
  std::string program_;
};

// The query as a literal inside a find name pattern.
std::string escape_name_pattern(std::string_view query);
// Lines split at line feeds (a carriage return before one belongs to the
// break), trimmed, blank ones skipped, the first `limit` kept.
std::vector<std::string> parse_path_lines(std::string_view text, std::size_t limit);
// The hit of one found path, none when it cannot be examined or has no name.
std::optional<FileHit> deep_hit(const std::string& path);

// Managed state: the platform's provider and its availability, probed on
// first use only; concurrent first callers share the one probe.
class DeepSearch {
 public:
  explicit DeepSearch(std::shared_ptr<DeepProvider> provider);
  // The provider when it works, else null.
  std::shared_ptr<DeepProvider> provider_for_platform();

 private:
  std::shared_ptr<DeepProvider> provider_;
  std::once_flag probed_;
  bool available_ = false;
};

}  // namespace kelvo::file_index
