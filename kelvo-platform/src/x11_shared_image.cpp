/*
 * Reads one region through a shared memory segment made for that read alone. The segment is
 * created, mapped here, attached by the server, filled and detached by the server again; the
 * returned object owns just the local mapping. Each failure undoes what was set up so far and
 * gives null.
 */
#include "x11_shared_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstdlib>

namespace kelvo::platform {

std::unique_ptr<X11SharedImage> X11SharedImage::read(xcb_connection_t* connection,
                                                     xcb_drawable_t drawable,
                                                     const xcb_rectangle_t& region,
                                                     std::size_t capacity) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!extension || !extension->present || capacity == 0) return nullptr;
  const int id = ::shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* memory = ::shmat(id, nullptr, SHM_RDONLY);
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  // Waits for the server's answer, so the id is not removed below before the server has attached
  // by it. The attach is skipped when the local mapping failed. The final 0 asks for a writable
  // attach, as the server has to store pixels there, while this process maps the segment
  // read-only.
  xcb_generic_error_t* refused =
      memory == reinterpret_cast<void*>(-1)
          ? nullptr
          : xcb_request_check(connection,
                              xcb_shm_attach_checked(connection, segment, std::uint32_t(id), 0));
  // Once both sides have it (or failed to), the segment goes with the last
  // detach, also when this process dies before it detaches.
  ::shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) return nullptr;
  if (refused) {
    std::free(refused);
    ::shmdt(memory);
    return nullptr;
  }
  std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> image(
      xcb_shm_get_image_reply(
          connection,
          xcb_shm_get_image(connection, drawable, region.x, region.y, region.width, region.height,
                            ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
          nullptr),
      std::free);
  // The reply has arrived, so the pixels are already in place, and they stay readable through the
  // local mapping after the server lets go.
  xcb_shm_detach(connection, segment);
  // The size comes from the server; one larger than the segment would let a reader of data() run
  // past the mapping.
  if (!image || image->size > capacity) {
    ::shmdt(memory);
    return nullptr;
  }
  return std::unique_ptr<X11SharedImage>(new X11SharedImage(memory, image->size));
}

// Only the local mapping is left to undo, as read() has already asked the server to detach.
X11SharedImage::~X11SharedImage() { ::shmdt(memory_); }

}  // namespace kelvo::platform
