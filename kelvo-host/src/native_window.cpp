/*
 * Returns the first subview whose tag equals kVibrancyViewTag, or the first whose tag does not,
 * and null when there is none.
 */
#include "kelvo/host/native_window.h"

#include <utility>

namespace kelvo::host {

const ContentSubview* find_subview(const NativeWindowState& state, bool tagged) {
  for (const auto& view : state.subviews)
    if ((view.tag == kVibrancyViewTag) == tagged) return &view;
  return nullptr;
}

ContentSubview* find_subview(NativeWindowState& state, bool tagged) {
  // The cast is sound because the state passed in is not const.
  return const_cast<ContentSubview*>(find_subview(std::as_const(state), tagged));
}

}  // namespace kelvo::host
