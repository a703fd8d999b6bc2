/*
 * Moves files into a trash laid out by the freedesktop.org rules: the item goes under "files" and
 * a matching ".trashinfo" under "info" records where it came from and when. move_to_trash() asks
 * trash_for() for a folder on the item's own device, claims a free name by creating the info file,
 * then renames the item into place. If the rename fails, the info file is removed again, so the
 * order of these steps matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kelvo/platform/trash.h"

namespace kelvo::platform {

namespace {

namespace fs = std::filesystem;

PlatformError os_error(const std::string& what, int error) {
  return PlatformError::os_api(what + ": " + std::strerror(error));
}

// RFC 2396 escaping of every byte but the unreserved ones and "/".
std::string percent_encode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 is a valid index from 0 to 15.
  // A space (0x20) becomes "%20" and the two UTF-8 bytes of "é" become "%C3%A9".
  for (unsigned char c : bytes) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::strchr("-_.!~*'()/", c) != nullptr;
    // strchr() also finds the string's own terminator, so a zero byte would pass as kept without
    // this second test.
    if (keep && c != '\0') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

dev_t device_of(const fs::path& path) {
  struct stat info {};
  // lstat() looks at a link itself, not its target. The value -1 stands for a failed lookup.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_dev : static_cast<dev_t>(-1);
}

// The top of the mount that holds `path`: the last ancestor on its device.
fs::path mount_top(const fs::path& path) {
  const dev_t device = device_of(path);
  fs::path top = path.parent_path();
  // With a drive mounted at /media/usb, the path /media/usb/docs/a.txt climbs from docs to
  // /media/usb and stops there, because /media is on another device. The second test ends the
  // climb at "/", whose parent is itself.
  while (top.has_parent_path() && top.parent_path() != top &&
         device_of(top.parent_path()) == device)
    top = top.parent_path();
  return top;
}

// A folder that already exists counts as success, so this can be called before every move.
kelvo::Expected<void, PlatformError> ensure_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return kelvo::Unexpected(
        PlatformError::os_api("cannot create " + folder.string() + ": " + error.message()));
  return {};
}

class FreedesktopTrash final : public Trash {
 public:
  explicit FreedesktopTrash(fs::path data_home) : data_home_(std::move(data_home)) {}

  kelvo::Expected<void, PlatformError> move_to_trash(const fs::path& path) override {
    // A symbolic link is trashed as a link; its target is neither followed nor moved.
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0)
      return kelvo::Unexpected(os_error("cannot inspect " + path.string(), errno));
    auto trash = trash_for(path, item.st_dev);
    if (!trash) return kelvo::Unexpected(std::move(trash).error());
    const auto& [folder, recorded_path] = *trash;
    if (auto made = ensure_folder(folder / "files"); !made) return made;
    if (auto made = ensure_folder(folder / "info"); !made) return made;

    const std::string info_text = "[Trash Info]\nPath=" + percent_encode(recorded_path.string()) +
                                  "\nDeletionDate=" + deletion_date() + "\n";
    const std::string name = path.filename().string();
    for (int attempt = 1; attempt < 10'000; ++attempt) {
      // Names run "a.txt", "a.txt.2", "a.txt.3" and so on up to ".9999", after which the move
      // gives up.
      const std::string candidate = attempt == 1 ? name : name + "." + std::to_string(attempt);
      const fs::path info = folder / "info" / (candidate + ".trashinfo");
      // The info file comes first and claims the name.
      const int fd =
          ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return kelvo::Unexpected(os_error("cannot write " + info.string(), errno));
      }
      const bool written =
          ::write(fd, info_text.data(), info_text.size()) == static_cast<ssize_t>(info_text.size());
      const bool closed = ::close(fd) == 0;
      if (!written || !closed) {
        const int error = errno;
        ::unlink(info.c_str());
        return kelvo::Unexpected(os_error("cannot write " + info.string(), error));
      }
      const fs::path target = folder / "files" / candidate;
      // RENAME_NOREPLACE makes the kernel refuse an existing target, so an item already in the
      // trash is never overwritten.
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
      // Saved first because unlink() may change errno.
      const int error = errno;
      ::unlink(info.c_str());
      if (error == EEXIST) continue;  // a stray file of that name without info
      return kelvo::Unexpected(os_error("cannot move " + path.string() + " to the trash", error));
    }
    return kelvo::Unexpected(
        PlatformError::os_api("no free name in the trash for " + path.string()));
  }

 private:
  // The folder to use, together with the path as its info file must state it: as given for the
  // home trash, relative to the mount's top for the others.
  struct Chosen {
    fs::path folder;
    fs::path recorded_path;  // what the info file names
  };

  // The home trash when the item shares its device, else the trash at the
  // top of the item's own mount.
  kelvo::Expected<Chosen, PlatformError> trash_for(const fs::path& path, dev_t device) const {
    const fs::path home_trash = data_home_ / "Trash";
    // The data folder has to exist before its device can be compared with the item's.
    if (auto made = ensure_folder(data_home_); !made)
      return kelvo::Unexpected(std::move(made).error());
    // A rename can't cross file systems, so the home trash serves only items on its own device.
    if (device_of(data_home_) == device) return Chosen{home_trash, path};
    const fs::path top = mount_top(path);
    const std::string uid = std::to_string(::getuid());
    // For /media/usb/docs/a.txt under /media/usb this is "docs/a.txt", which stays true if the
    // drive is later mounted elsewhere.
    const fs::path relative = path.lexically_relative(top);
    struct stat shared {};
    const fs::path shared_trash = top / ".Trash";
    // The shared folder is used only if it is a real directory, not a link, and has the sticky
    // bit, which stops users from removing each other's entries. Otherwise the per-user folder
    // below is used.
    if (::lstat(shared_trash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX))
      return Chosen{shared_trash / uid, relative};
    const fs::path own = top / (".Trash-" + uid);
    // EEXIST is accepted because the folder is normally there from an earlier move; what it really
    // is gets checked next.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
      return kelvo::Unexpected(os_error("cannot create " + own.string(), errno));
    struct stat own_info {};
    // The name could belong to a link, a plain file or another user's folder, and mkdir() reports
    // EEXIST for all of them. Only a real directory owned by this user is accepted.
    if (::lstat(own.c_str(), &own_info) != 0 || !S_ISDIR(own_info.st_mode) ||
        own_info.st_uid != ::getuid())
      return kelvo::Unexpected(
          PlatformError::os_api(own.string() + " is not a trash folder of this user"));
    return Chosen{own, relative};
  }

  fs::path data_home_;
};

}  // namespace

std::shared_ptr<Trash> make_freedesktop_trash(std::filesystem::path data_home) {
  return std::make_shared<FreedesktopTrash>(std::move(data_home));
}

}  // namespace kelvo::platform
