#include "kelvo/runtimes/catalog_cache.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelvo::runtimes {

std::optional<RuntimeCatalog> fetch_remote_catalog(std::string_view endpoint,
                                                   const FetchText& fetch) {
  if (!endpoint.starts_with("https://")) return std::nullopt;
  const auto body = fetch(endpoint);
  if (!body) return std::nullopt;
  return parse_catalog(*body);
}

CatalogCache::CatalogCache(const Clock& clock, std::string endpoint, FetchText fetch)
    : clock_(clock), endpoint_(std::move(endpoint)), fetch_(std::move(fetch)) {}

std::int64_t CatalogCache::now_seconds() const {
  const auto since_epoch = clock_.wall_now().time_since_epoch();
  // A clock set before the epoch counts as the epoch itself.
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::optional<std::shared_ptr<const RuntimeCatalog>> CatalogCache::remote_catalog_without_fetch()
    const {
  if (!endpoint_.starts_with("https://")) return std::shared_ptr<const RuntimeCatalog>();
  const std::int64_t now = now_seconds();
  std::lock_guard lock(mutex_);
  // A fetch time after now (the clock went back) counts as fetched now.
  if (slot_ && std::max<std::int64_t>(0, now - slot_->fetched_at) < kFreshSeconds)
    return slot_->catalog;
  return std::nullopt;
}

std::shared_ptr<const RuntimeCatalog> CatalogCache::remote_catalog() {
  if (auto known = remote_catalog_without_fetch()) return *known;
  const std::int64_t now = now_seconds();
  auto fetched = fetch_remote_catalog(endpoint_, fetch_);
  if (!fetched) return nullptr;
  auto catalog = std::make_shared<const RuntimeCatalog>(std::move(*fetched));
  std::lock_guard lock(mutex_);
  // Stamped with the request's start, so a slow fetch does not stretch the hour.
  slot_ = Slot{catalog, now};
  return catalog;
}

Expected<ResolvedArtifact, AppError> CatalogCache::resolve_artifact(std::string_view name) {
  const auto remote = remote_catalog();
  return resolve_artifact_from_catalog(remote.get(), builtin_catalog(), name);
}

}  // namespace kelvo::runtimes
