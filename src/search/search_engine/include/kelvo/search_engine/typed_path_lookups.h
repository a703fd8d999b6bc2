#pragma once
// Typed-path lookups on a few threads of their own. A lookup can hang on a
// dead mount; it then keeps its thread, never one of the shared pools', and a
// later keystroke with the same path waits on it instead of starting another.
// While every thread is taken, no lookup runs and no row is given.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/search_engine/search_state.h"

namespace kelvo::search_engine {

class TypedPathLookups {
 public:
  using Lookup = std::function<std::optional<Row>(const std::string& path)>;

  TypedPathLookups(Lookup lookup, std::size_t capacity);

  // The lookup's row when it ends within `wait`; none otherwise. A lookup
  // that outlives the wait runs to its end on its own thread.
  std::optional<Row> find(const std::string& path, std::chrono::milliseconds wait);
  // Lookups that have not ended yet.
  std::size_t outstanding() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kelvo::search_engine
