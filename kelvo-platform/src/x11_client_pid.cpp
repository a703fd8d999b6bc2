/*
 * Asks the X server, in one blocking round trip, for the local process id of the client that owns
 * a window, and returns the first usable one in the answer.
 */
#include "x11_client_pid.h"

#include <xcb/res.h>

#include <cstdlib>
#include <memory>

namespace kelvo::platform {

std::int32_t x11_client_pid(xcb_connection_t* connection, xcb_window_t window) {
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> ids(
      xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec),
                                     nullptr),
      std::free);
  // A failed request and a lost connection both arrive as a null reply, since the error itself is
  // not collected.
  if (!ids) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
    // An entry may carry no value words at all, and then there is nothing to dereference.
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
  }
  return 0;
}

}  // namespace kelvo::platform
