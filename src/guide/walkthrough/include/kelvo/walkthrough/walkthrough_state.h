#pragma once
// The walkthrough's registry: the tasks the loaded extensions contribute,
// replaced as a whole by each sync, and the probe values state rules read.
// One mutex guards both; readers copy them out and judge outside it. A
// poisoned registry is empty and frozen: snapshots are empty, changes are
// dropped, and every launch counts as relevant (the evaluation then finds
// nothing to do).

#include <string_view>
#include <vector>

#include "kelvo/base/guarded.h"
#include "kelvo/storage/walkthrough.h"
#include "kelvo/walkthrough/task.h"
#include "rules.h"

namespace kelvo::walkthrough {

class WalkthroughState {
 public:
  struct Registry {
    std::vector<WalkthroughTask> tasks;
    Probes probes;
  };

  void replace(std::vector<WalkthroughTask> tasks, Probes probes);
  Registry snapshot() const;
  void set_probe(std::string_view name, std::uint32_t value);
  // Whether a launch of `item_id` can complete an unfinished launch or count task.
  bool is_launch_relevant(const storage::walkthrough::LatchedMap& latched,
                          std::string_view item_id) const;

 private:
  mutable Guarded<Registry> registry_;
};

}  // namespace kelvo::walkthrough
