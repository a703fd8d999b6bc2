#pragma once
// The remote catalog, fetched on demand and kept in memory for an hour. The
// request itself is injected: the cache owns no connection, only the rule
// of when to ask and what to keep.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/runtimes/artifact_choice.h"
#include "kelvo/runtimes/catalog.h"

namespace kelvo::runtimes {

// GETs `url` and yields the body of a 2xx reply, or none for any failure
// (resolution, connection, TLS, time-out, status, unreadable body).
using FetchText = std::function<std::optional<std::string>(std::string_view url)>;

// The catalog at `endpoint`, or none: an endpoint that is not https is never
// asked, and an invalid document counts as no catalog. Nothing is logged:
// the built-in catalog answers instead.
std::optional<RuntimeCatalog> fetch_remote_catalog(std::string_view endpoint,
                                                   const FetchText& fetch);

class CatalogCache {
 public:
  // A fetched catalog serves this many seconds, from its request's start.
  static constexpr std::int64_t kFreshSeconds = 3600;

  CatalogCache(const Clock& clock, std::string endpoint, FetchText fetch);

  // The cached catalog while fresh; otherwise a new fetch, kept on success.
  // A failed fetch leaves a stale catalog in place but unused, so the next
  // call asks again. Null when there is none.
  std::shared_ptr<const RuntimeCatalog> remote_catalog();

  // What remote_catalog would answer when that needs no request: the fresh
  // catalog, or null when no https endpoint is set; unset when a fetch is due.
  std::optional<std::shared_ptr<const RuntimeCatalog>> remote_catalog_without_fetch() const;

  // The artifact to install for `name`, from the remote catalog when it can
  // be had and lists the runtime, from the built-in one otherwise.
  Expected<ResolvedArtifact, AppError> resolve_artifact(std::string_view name);

 private:
  struct Slot {
    std::shared_ptr<const RuntimeCatalog> catalog;
    std::int64_t fetched_at = 0;  // Unix seconds
  };

  std::int64_t now_seconds() const;

  const Clock& clock_;
  const std::string endpoint_;
  const FetchText fetch_;
  // Held only to read or replace the slot, never across the request.
  mutable std::mutex mutex_;
  std::optional<Slot> slot_;
};

}  // namespace kelvo::runtimes
