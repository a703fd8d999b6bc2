/*
 * Reads and serves the X11 clipboard over two connections to the display. The owner connection is
 * run by a background thread, which holds the selection, answers other programs' requests and
 * counts owner changes. The reader connection is used by the calling threads, one at a time under
 * read_mutex_. A write or clear leaves a request under mutex_, wakes the thread through a pipe and
 * waits for the server's change notice. Since serving has its own thread and connection, a caller
 * can read back what this same object owns.
 */
#include "kelvo/platform/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"

namespace kelvo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Property data above this goes out in INCR chunks of this size.
constexpr std::size_t kChunk = 256 * 1024;
// A requestor that stops taking chunks is dropped after this long.
constexpr auto kTransferIdle = std::chrono::seconds(5);

// Looked up once over the owner connection; atoms belong to the server, so the reader connection
// uses the same values.
struct Atoms {
  Atom clipboard, primary, targets, timestamp, incr, utf8, text_plain_utf8, string, html, rtf, png,
      uri_list, property;
  explicit Atoms(Display* d) {
    auto a = [d](const char* name) { return XInternAtom(d, name, False); };
    clipboard = a("CLIPBOARD");
    primary = XA_PRIMARY;
    targets = a("TARGETS");
    timestamp = a("TIMESTAMP");
    incr = a("INCR");
    utf8 = a("UTF8_STRING");
    text_plain_utf8 = a("text/plain;charset=utf-8");
    string = XA_STRING;
    html = a("text/html");
    rtf = a("text/rtf");
    png = a("image/png");
    uri_list = a("text/uri-list");
    // The property on the reader's window in which converted data is delivered.
    property = a("KELVO_SELECTION");
  }
};

std::string latin1_to_utf8(const Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out += char(b);
    } else {
      // Values from 0x80 up become two bytes: 0xE9 gives 0xC3 and 0xA9.
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string as_text(const Bytes& bytes) {
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      // Both characters must be hex digits: %20 becomes a space, while %4g stops after the 4 and
      // is copied as it stands.
      if (end == hex.c_str() + 2) {
        out += char(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string percent_encode_path(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be outside what isalnum accepts and would index before
  // the table. A space, 0x20, becomes %20; slashes stay, so the path keeps its structure.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::filesystem::path> parse_uri_list(const std::string& text) {
  std::vector<std::filesystem::path> files;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines of another kind, such as comments or web links, are skipped.
    if (line.rfind("file://", 0) == 0) {
      auto path = line.substr(7);
      if (auto slash = path.find('/'); slash != std::string::npos) path = path.substr(slash);
      files.emplace_back(percent_decode(path));
    }
    start = end + 1;
  }
  return files;
}

// Takes over both connections and closes them in the destructor, after the thread has ended.
class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* owner, Display* reader, int xfixes_base, X11ClipboardOptions options)
      : owner_(owner),
        reader_(reader),
        xfixes_base_(xfixes_base),
        options_(std::move(options)),
        atoms_(owner) {
    // A window that is not shown; it stands for this program as selection owner.
    owner_window_ = XCreateSimpleWindow(owner_, DefaultRootWindow(owner_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(owner_, owner_window_, PropertyChangeMask);
    // Reports owner changes made by any program, and owners that vanish. The change count and the
    // confirmation of a write rest on these notices.
    XFixesSelectSelectionInput(owner_, owner_window_, atoms_.clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(owner_);
    reader_window_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
    // Needed by receive_incr, which learns of each new chunk through a property event.
    XSelectInput(reader_, reader_window_, PropertyChangeMask);
    XFlush(reader_);
    // Non-blocking, so that the draining loop in run ends when the pipe is empty. Without a pipe,
    // poll ignores the negative descriptor and requests are picked up at its one-second time-out.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Started in the constructor's body, when the members declared after thread_ are initialised
    // too; run uses them from the start.
    thread_ = std::thread([this] { run(); });
  }

  ~X11Clipboard() override {
    stop_ = true;
    wake();
    // The thread uses the owner connection and the pipe until it ends, so it is joined before
    // either is closed.
    if (thread_.joinable()) thread_.join();
    XDestroyWindow(owner_, owner_window_);
    XCloseDisplay(owner_);
    XDestroyWindow(reader_, reader_window_);
    XCloseDisplay(reader_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  kelvo::Expected<ClipboardContents, kelvo::AppError> read() override {
    std::lock_guard lock(read_mutex_);
    // Asks for the offered types first, so that only formats the owner lists are requested.
    return read_contents(read_types_locked());
  }

  kelvo::Expected<void, kelvo::AppError> write(ClipboardContents contents) override {
    std::unique_lock lock(mutex_);
    // Read under the same lock that posts the request, so the notice cannot arrive before there is
    // a count to compare it with.
    const auto before = change_count_;
    pending_ = std::move(contents);
    ++requests_;
    wake();
    // Our own ownership comes back as an owner change; wait for it so a read
    // right after the write sees the new contents.
    if (!changed_.wait_for(lock, options_.conversion_timeout,
                           [&] { return change_count_ > before && owning_; }))
      return kelvo::Unexpected(AppError::platform("the X server did not confirm the clipboard"));
    return {};
  }

  kelvo::Expected<void, kelvo::AppError> clear() override {
    std::unique_lock lock(mutex_);
    const auto before = change_count_;
    // Withdraws a write the thread has not picked up yet.
    pending_.reset();
    clear_requested_ = true;
    ++requests_;
    wake();
    // Unlike in write, the outcome is ignored: a notice that does not come in time is no error.
    changed_.wait_for(lock, options_.conversion_timeout, [&] { return change_count_ > before; });
    return {};
  }

  std::uint64_t change_count() override {
    // Takes mutex_ and not read_mutex_, which lets read_snapshot call it while holding the latter.
    std::lock_guard lock(mutex_);
    return change_count_;
  }

  kelvo::Expected<std::vector<std::string>, kelvo::AppError> read_pasteboard_types() override {
    std::lock_guard lock(read_mutex_);
    std::vector<std::string> names;
    for (Atom atom : read_types_locked()) names.push_back(atom_name(atom));
    return names;
  }

  kelvo::Expected<ClipboardSnapshot, kelvo::AppError> read_snapshot() override {
    std::lock_guard lock(read_mutex_);
    // A change between the reads would pair one owner's types with
    // another's contents: read again until both belong to one change.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const auto before = change_count();
      const auto types = read_types_locked();
      auto contents = read_contents(types);
      if (!contents) return kelvo::Unexpected(std::move(contents).error());
      // If the count went from 7 to 8 during the reads, types and contents may come from different
      // owners, so both are discarded. A failed read, by contrast, is returned at once without
      // another attempt.
      if (change_count() != before) continue;
      ClipboardSnapshot snapshot{before, {}, std::move(*contents)};
      for (Atom atom : types) snapshot.types.push_back(atom_name(atom));
      return snapshot;
    }
    return kelvo::Unexpected(AppError::platform("the clipboard kept changing while it was read"));
  }

  kelvo::Expected<std::optional<std::string>, kelvo::AppError> read_primary_text() override {
    std::lock_guard lock(read_mutex_);
    // UTF-8 is asked for first, then the older Latin-1 form. When neither is delivered the answer
    // is an empty value and not an error.
    if (auto bytes = convert(atoms_.primary, atoms_.utf8)) return std::optional(as_text(*bytes));
    if (auto bytes = convert(atoms_.primary, atoms_.string))
      return std::optional(latin1_to_utf8(*bytes));
    return std::optional<std::string>();
  }

  std::filesystem::path image_directory() const override {
    return options_.image_directory.empty() ? default_clipboard_image_directory()
                                            : options_.image_directory;
  }

 private:
  // One large value on its way to another program. It shares ownership of its bytes, so it can
  // finish after the clipboard has changed hands.
  struct Transfer {
    std::shared_ptr<const Bytes> data;
    Atom type;
    std::size_t offset = 0;
    Clock::time_point last_activity;
  };

  // Uses the reader connection, so the caller must hold read_mutex_.
  std::string atom_name(Atom atom) {
    char* name = XGetAtomName(reader_, atom);
    std::string text = name ? name : "";
    if (name) XFree(name);
    return text;
  }

  // --- the reading connection ---

  // Waits for an event on the reader's window that `matches`, until `deadline`.
  bool wait_for(Clock::time_point deadline, const std::function<bool(const XEvent&)>& matches,
                XEvent& out) {
    while (true) {
      // Events already taken into Xlib's queue no longer make the socket readable, so the queue is
      // emptied before each poll. Events that do not match are thrown away.
      while (XPending(reader_) > 0) {
        XNextEvent(reader_, &out);
        if (matches(out)) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(reader_), POLLIN, 0};
      ::poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
  }

  // The whole property, deleted after reading; its type in `type`.
  std::optional<Bytes> take_property(Atom& type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // A read of length zero fetches no data but reports the property's size in `after`, so the
    // limit can be checked before anything is copied.
    if (XGetWindowProperty(reader_, reader_window_, atoms_.property, 0, 0, False, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success)
      return std::nullopt;
    if (data) XFree(data);
    if (after > options_.max_bytes) {
      XDeleteProperty(reader_, reader_window_, atoms_.property);
      return std::nullopt;
    }
    data = nullptr;
    // The length counts units of four bytes, rounded up: 10 bytes ask for (10 + 3) / 4 = 3 units.
    // Deleting the property on reading is also what tells an incremental sender to go on.
    if (XGetWindowProperty(reader_, reader_window_, atoms_.property, 0, long((after + 3) / 4), True,
                           AnyPropertyType, &type, &format, &items, &after, &data) != Success)
      return std::nullopt;
    // Xlib hands over 32-bit items as longs, so each takes 8 bytes in memory where long has 64
    // bits.
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    Bytes bytes(data, data + items * unit);
    if (data) XFree(data);
    return bytes;
  }

  // Asks the selection's owner for one format and waits for the answer. The caller must hold
  // read_mutex_, since all conversions share one window and one property.
  std::optional<Bytes> convert(Atom selection, Atom target) {
    XEvent event;
    while (XPending(reader_) > 0) XNextEvent(reader_, &event);  // stale events of an old read
    // Removes what an abandoned read may have left, so it is not mistaken for the new answer.
    XDeleteProperty(reader_, reader_window_, atoms_.property);
    XConvertSelection(reader_, selection, target, atoms_.property, reader_window_, CurrentTime);
    XFlush(reader_);
    const auto deadline = Clock::now() + options_.conversion_timeout;
    if (!wait_for(
            deadline,
            [&](const XEvent& e) {
              return e.type == SelectionNotify && e.xselection.requestor == reader_window_ &&
                     e.xselection.selection == selection;
            },
            event) ||
        event.xselection.property == None)
      return std::nullopt;
    Atom type = None;
    auto value = take_property(type);
    // The INCR type marks a mere announcement; the data itself follows in chunks.
    if (!value || type != atoms_.incr) return value;
    return receive_incr(*value, deadline);
  }

  std::optional<Bytes> receive_incr(const Bytes& announcement, Clock::time_point deadline) {
    // The announcement carries a size, so a value that is too large is turned down before any of
    // it is transferred.
    if (announcement.size() >= sizeof(long)) {
      unsigned long announced = 0;
      std::memcpy(&announced, announcement.data(), sizeof(long));
      if (announced > options_.max_bytes) return std::nullopt;
    }
    XFlush(reader_);  // the deletion in take_property starts the transfer
    Bytes total;
    while (true) {
      XEvent event;
      // Each chunk gets its own time-out, so a slow large transfer completes
      // while a stalled one is abandoned.
      deadline = std::max(deadline, Clock::now() + options_.conversion_timeout);
      if (!wait_for(
              Clock::now() + options_.conversion_timeout,
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == reader_window_ &&
                       e.xproperty.atom == atoms_.property && e.xproperty.state == PropertyNewValue;
              },
              event)) {
        // Tells read_contents that data had begun to arrive and broke off, which differs from a
        // format that was refused.
        transfer_cut_off_ = true;
        return std::nullopt;
      }
      Atom type = None;
      auto chunk = take_property(type);
      XFlush(reader_);
      if (!chunk) {
        transfer_cut_off_ = true;
        return std::nullopt;
      }
      // An empty chunk is the sender's sign that the value is complete.
      if (chunk->empty()) return total;
      // The announced size need not be exact, so the limit is checked again as the data grows.
      if (total.size() + chunk->size() > options_.max_bytes) return std::nullopt;
      total.insert(total.end(), chunk->begin(), chunk->end());
    }
  }

  // The caller holds read_mutex_. No answer gives an empty list, so a clipboard without an owner
  // reads as empty contents and not as an error.
  std::vector<Atom> read_types_locked() {
    std::vector<Atom> types;
    auto bytes = convert(atoms_.clipboard, atoms_.targets);
    if (!bytes) return types;
    // Atoms arrive as longs: 40 bytes are 5 atoms where long has 8 bytes.
    const std::size_t count = bytes->size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
      unsigned long atom = 0;
      std::memcpy(&atom, bytes->data() + i * sizeof(long), sizeof(long));
      types.push_back(Atom(atom));
    }
    return types;
  }

  kelvo::Expected<ClipboardContents, kelvo::AppError> read_contents(
      const std::vector<Atom>& types) {
    auto has = [&](Atom atom) {
      return std::find(types.begin(), types.end(), atom) != types.end();
    };
    // Cleared here so that a broken transfer of an earlier read does not fail this one.
    transfer_cut_off_ = false;
    ClipboardContents contents;
    for (Atom text_type : {atoms_.utf8, atoms_.text_plain_utf8}) {
      // The second UTF-8 name is tried only when the first is not offered or brought nothing.
      if (contents.text || !has(text_type)) continue;
      if (auto bytes = convert(atoms_.clipboard, text_type)) contents.text = as_text(*bytes);
    }
    // The last resort for text, because Latin-1 cannot hold most scripts.
    if (!contents.text && has(atoms_.string))
      if (auto bytes = convert(atoms_.clipboard, atoms_.string))
        contents.text = latin1_to_utf8(*bytes);
    if (has(atoms_.html))
      if (auto bytes = convert(atoms_.clipboard, atoms_.html)) contents.html = as_text(*bytes);
    if (has(atoms_.rtf))
      if (auto bytes = convert(atoms_.clipboard, atoms_.rtf)) contents.rtf = as_text(*bytes);
    if (has(atoms_.uri_list))
      if (auto bytes = convert(atoms_.clipboard, atoms_.uri_list))
        contents.files = parse_uri_list(as_text(*bytes));
    if (has(atoms_.png))
      if (auto bytes = convert(atoms_.clipboard, atoms_.png)) {
        // The file is written before the next line moves the bytes away. If it cannot be written,
        // the image is still returned in memory.
        contents.image_file = hand_over_image(*bytes);
        contents.png_image = std::move(*bytes);
      }
    // A part of a value is not the value, and no value is not what was copied.
    if (transfer_cut_off_)
      return kelvo::Unexpected(
          AppError::platform("the clipboard owner stopped in the middle of a transfer"));
    return contents;
  }

  // The image as a file of its own in this layer's directory, mode 0600.
  std::optional<std::filesystem::path> hand_over_image(const Bytes& png) {
    const auto dir = image_directory();
    struct stat info {};
    // The directory may have existed already, so it must prove to be a real directory, not a link,
    // and to belong to this user.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
      return std::nullopt;
    // Shared by all instances in the process; with the process id it gives names such as
    // clip-4321-0.png.
    static std::atomic<std::uint64_t> sequence{0};
    const auto path =
        dir / ("clip-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++) + ".png");
    // Fails if the name is already taken, so an existing file is not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    // A short write counts as a failure, and the partial file is removed.
    const bool written = ::write(fd, png.data(), png.size()) == ssize_t(png.size());
    ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return path;
  }

  // --- the owning connection and its thread ---

  void wake() {
    const char byte = 1;
    // The result may be ignored: when the pipe is full, the bytes waiting in it wake the thread
    // anyway.
    if (wake_[1] >= 0) static_cast<void>(::write(wake_[1], &byte, 1));
  }

  // The owner thread's loop: take up a request, handle queued events, drop idle transfers, then
  // sleep until the server or a caller has something new.
  void run() {
    std::uint64_t handled_requests = 0;
    while (!stop_) {
      {
        std::unique_lock lock(mutex_);
        // Comparing counters folds several requests into one round: after two quick writes just
        // the later contents are left in pending_.
        if (requests_ != handled_requests) {
          handled_requests = requests_;
          if (clear_requested_) {
            clear_requested_ = false;
            owned_.reset();
            // Released before talking to the server, so that callers are not held up meanwhile.
            lock.unlock();
            XSetSelectionOwner(owner_, atoms_.clipboard, None, CurrentTime);
          } else if (pending_) {
            // Held as shared, constant data, so serve can copy the pointer under the lock and use
            // the contents after releasing it.
            owned_ = std::make_shared<const ClipboardContents>(std::move(*pending_));
            pending_.reset();
            lock.unlock();
            XSetSelectionOwner(owner_, atoms_.clipboard, owner_window_, CurrentTime);
            // Setting the owner returns no result, so the server is asked who owns the selection
            // now. owning_ has to be set before the change notice is handled below, because write
            // waits for both.
            const bool ours = XGetSelectionOwner(owner_, atoms_.clipboard) == owner_window_;
            std::lock_guard relock(mutex_);
            owning_ = ours;
          }
        }
      }
      XFlush(owner_);
      // Emptied before polling, for the same reason as on the reader connection.
      while (XPending(owner_) > 0) {
        XEvent event;
        XNextEvent(owner_, &event);
        handle(event);
      }
      // The poll below ends after a second at the latest, so idle transfers are noticed even when
      // nothing happens.
      expire_transfers();
      pollfd fds[2] = {{ConnectionNumber(owner_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        char drain[64];
        // Any bytes left in the pipe would make the next poll return at once.
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
    }
  }

  void handle(const XEvent& event) {
    // Extension events are numbered from a base the server assigns when asked for the extension.
    if (event.type == xfixes_base_ + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection != atoms_.clipboard) return;
      std::lock_guard lock(mutex_);
      // Counts changes by any program, this one included.
      ++change_count_;
      if (notify.owner != owner_window_) owning_ = false;
      changed_.notify_all();
    } else if (event.type == SelectionClear) {
      std::lock_guard lock(mutex_);
      owning_ = false;
      // Another program took the selection, so the contents are let go; transfers already under
      // way keep their own bytes.
      owned_.reset();
    } else if (event.type == SelectionRequest) {
      serve(event.xselectionrequest);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      continue_transfer(event.xproperty.window, event.xproperty.atom);
    }
  }

  std::optional<Bytes> data_for(const ClipboardContents& contents, Atom target) {
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    if ((target == atoms_.utf8 || target == atoms_.text_plain_utf8 || target == atoms_.string) &&
        contents.text)
      return bytes(*contents.text);
    if (target == atoms_.html && contents.html) return bytes(*contents.html);
    if (target == atoms_.rtf && contents.rtf) return bytes(*contents.rtf);
    if (target == atoms_.png && contents.png_image) return *contents.png_image;
    if (target == atoms_.uri_list && !contents.files.empty()) {
      std::string list;
      for (const auto& file : contents.files)
        list += "file://" + percent_encode_path(file.string()) + "\r\n";
      return bytes(list);
    }
    return std::nullopt;
  }

  std::vector<Atom> offered(const ClipboardContents& contents) {
    std::vector<Atom> atoms{atoms_.targets, atoms_.timestamp};
    // A content format is listed only when data_for yields bytes for it, so the two cannot drift
    // apart.
    for (Atom candidate : {atoms_.utf8, atoms_.text_plain_utf8, atoms_.string, atoms_.html,
                           atoms_.rtf, atoms_.png, atoms_.uri_list})
      if (data_for(contents, candidate)) atoms.push_back(candidate);
    return atoms;
  }

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // No property means refusal. This stands unless a branch below delivers something; the reply
    // is sent either way, so the requestor is not left waiting.
    reply.xselection.property = None;
    // Older clients may leave the property out; by convention the target's name then serves as the
    // property.
    const Atom property = request.property == None ? request.target : request.property;
    std::shared_ptr<const ClipboardContents> contents;
    {
      std::lock_guard lock(mutex_);
      if (owning_) contents = owned_;
    }
    if (contents && request.selection == atoms_.clipboard) {
      if (request.target == atoms_.targets) {
        const auto atoms = offered(*contents);
        XChangeProperty(owner_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        reply.xselection.property = property;
      } else if (auto data = data_for(*contents, request.target)) {
        // A value of 600 KiB is announced as 614400 bytes and then sent as 256, 256 and 88 KiB,
        // followed by an empty chunk.
        if (data->size() > kChunk) {
          // Selected before the announcement is placed, since its deletion is the event that
          // starts the first chunk.
          XSelectInput(owner_, request.requestor, PropertyChangeMask);
          const long size = long(data->size());
          XChangeProperty(owner_, request.requestor, property, atoms_.incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          // Keyed by window and property, so one program can fetch several formats at the same
          // time.
          transfers_[{request.requestor, property}] = Transfer{
              std::make_shared<const Bytes>(std::move(*data)), request.target, 0, Clock::now()};
        } else {
          XChangeProperty(owner_, request.requestor, property, request.target, 8, PropModeReplace,
                          data->data(), int(data->size()));
        }
        reply.xselection.property = property;
      }
    }
    // Sent after the property is set, because the requestor reads it as soon as this notice
    // arrives.
    XSendEvent(owner_, request.requestor, False, NoEventMask, &reply);
    XFlush(owner_);
  }

  void continue_transfer(Window window, Atom property) {
    auto it = transfers_.find({window, property});
    // Deletions that belong to no running transfer are ignored.
    if (it == transfers_.end()) return;
    auto& transfer = it->second;
    const std::size_t left = transfer.data->size() - transfer.offset;
    const std::size_t size = std::min(left, kChunk);
    XChangeProperty(owner_, window, property, transfer.type, 8, PropModeReplace,
                    transfer.data->data() + transfer.offset, int(size));
    transfer.offset += size;
    transfer.last_activity = Clock::now();
    // The empty chunk just written ends the transfer. It goes out one round after the last data,
    // when the receiver has deleted that chunk.
    if (size == 0) {
      XSelectInput(owner_, window, NoEventMask);
      transfers_.erase(it);
    }
    XFlush(owner_);
  }

  // Drops transfers whose receiver has stopped asking for more, which releases their hold on the
  // data.
  void expire_transfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();)
      it = now - it->second.last_activity > kTransferIdle ? transfers_.erase(it) : std::next(it);
  }

  Display* owner_;
  // After construction, used under read_mutex_ until the destructor closes it.
  Display* reader_;
  int xfixes_base_;
  X11ClipboardOptions options_;
  Atoms atoms_;
  Window owner_window_ = 0;
  Window reader_window_ = 0;
  // The reading end, then the writing end.
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};

  // Guards the members from change_count_ to owning_, which callers and the owner thread share.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t change_count_ = 0;
  std::uint64_t requests_ = 0;
  std::optional<ClipboardContents> pending_;
  bool clear_requested_ = false;
  std::shared_ptr<const ClipboardContents> owned_;
  // Whether the server has confirmed this program as owner; serve refuses requests while it is
  // false.
  bool owning_ = false;
  std::map<std::pair<Window, Atom>, Transfer> transfers_;  // the owner thread's alone

  // Where both mutexes are held, this one is taken first.
  std::mutex read_mutex_;
  bool transfer_cut_off_ = false;  // by the last INCR transfer; under read_mutex_
};

}  // namespace

std::shared_ptr<Clipboard> make_x11_clipboard(X11ClipboardOptions options) {
  // Xlib must be prepared for threads before its other calls, since the connections are used from
  // different threads. Being static, this runs once, ahead of the first connection opened here.
  static const bool threads = XInitThreads() != 0;
  static_cast<void>(threads);
  // With a null name Xlib takes the display from the DISPLAY environment variable.
  const char* name = options.display.empty() ? nullptr : options.display.c_str();
  Display* owner = XOpenDisplay(name);
  if (!owner) return nullptr;
  int event_base = 0, error_base = 0;
  // Without XFixes there would be no change notices, and a write could not be confirmed.
  if (!XFixesQueryExtension(owner, &event_base, &error_base)) {
    XCloseDisplay(owner);
    return nullptr;
  }
  Display* reader = XOpenDisplay(name);
  if (!reader) {
    XCloseDisplay(owner);
    return nullptr;
  }
  return std::make_shared<X11Clipboard>(owner, reader, event_base, std::move(options));
}

std::shared_ptr<Clipboard> make_system_clipboard() {
  if (auto x11 = make_x11_clipboard()) return x11;
  // Headless sessions are normal (servers, CI); say it only to whoever asks for debug output.
  kelvo::log_debug("platform", "[clipboard] no X display answers: using the in-memory clipboard");
  // This clipboard is private to the process: other programs neither see what is written to it nor
  // change it.
  return std::make_shared<FakeClipboard>();
}

}  // namespace kelvo::platform
