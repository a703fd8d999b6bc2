/*
 * Creates a shared memory segment, has the server attach it, and keeps both mappings for as many
 * reads as the owner wants. Each read overwrites the last from the segment's start, so its pixels
 * must be used before the next. The object borrows the connection and uses it up to its
 * destructor.
 */
#include "x11_shared_segment.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvo::platform {

std::unique_ptr<X11SharedSegment> X11SharedSegment::attach(xcb_connection_t* connection,
                                                           std::size_t capacity) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!extension || !extension->present || capacity == 0) return nullptr;
  const int id = ::shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  // Read-only holds for this process alone; the server attaches with read_only 0 because it writes
  // the pixels.
  void* memory = ::shmat(id, nullptr, SHM_RDONLY);
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  // The check waits for the server's answer, so the removal that follows cannot overtake its
  // attach by id.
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
  return std::unique_ptr<X11SharedSegment>(
      new X11SharedSegment(connection, segment, memory, capacity));
}

X11SharedSegment::~X11SharedSegment() {
  xcb_shm_detach(connection_, segment_);
  // XCB only buffers the detach. Flushing sends it now; otherwise the server would keep the memory
  // mapped until some later request pushed it out.
  xcb_flush(connection_);
  ::shmdt(memory_);
}

std::optional<std::size_t> X11SharedSegment::read(xcb_drawable_t drawable,
                                                  const xcb_rectangle_t& region) {
  // Waiting for the reply is what makes the pixels complete when this returns; the server sends it
  // after writing them.
  std::unique_ptr<xcb_shm_get_image_reply_t, decltype(&std::free)> image(
      xcb_shm_get_image_reply(
          connection_,
          xcb_shm_get_image(connection_, drawable, region.x, region.y, region.width, region.height,
                            ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
          nullptr),
      std::free);
  if (!image || image->size > capacity_) return std::nullopt;
  return image->size;
}

void X11SharedSegment::map_in() const {
  // Any failure of the call, whatever its cause, falls through to the loop.
  if (::madvise(memory_, capacity_, MADV_POPULATE_READ) == 0) return;
  // Kernels before 5.14 have no such advice: one read a page does it.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Volatile keeps the compiler from dropping reads whose values are not used.
  const auto* bytes = static_cast<const volatile std::uint8_t*>(memory_);
  // With pages of 4096 bytes, a capacity of 8294400 takes 2025 reads.
  for (std::size_t at = 0; at < capacity_; at += page) (void)bytes[at];
}

}  // namespace kelvo::platform
