/*
 * Makes blocking D-Bus method calls over a connection held by the session and converts between
 * D-Bus data and DbusValue. A call checks its names, takes the connection's mutex, appends each
 * argument, sends the message and reads the reply value by value until its end. Variants and
 * dictionaries are read by recursion between read_value and read_dict. Failures from sd-bus come
 * back as negative errno values and are turned into PlatformError on the way out.
 */
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kelvo/platform/dbus_session.h"

namespace kelvo::platform {

struct DbusSession::Connection {
  std::mutex mutex;  // sd-bus connections are not safe to share between threads
  sd_bus* bus = nullptr;
  // Also cleans up after a connect that failed halfway: the bus may be null, or created but not
  // started.
  ~Connection() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

namespace {

PlatformError os_error(const std::string& what, int negative_errno) {
  return PlatformError::os_api(what + ": " + std::strerror(-negative_errno));
}

// Holds one message reference for a scope. Its pointer serves as the out-parameter of sd-bus calls
// and may stay null, which the unref accepts.
struct MessageRef {
  sd_bus_message* message = nullptr;
  ~MessageRef() { sd_bus_message_unref(message); }
};

struct ErrorRef {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~ErrorRef() { sd_bus_error_free(&error); }
};

// Appends one argument under the D-Bus type code that matches the variant's current alternative.
// Returns a negative errno on failure, as sd-bus does, so the caller can stop at the first bad
// argument.
int append(sd_bus_message* message, const DbusValue& value) {
  struct Visitor {
    sd_bus_message* message;
    int operator()(const std::string& text) const {
      // String-like types take the character pointer itself, while the numeric ones below take the
      // address of the value.
      return sd_bus_message_append_basic(message, 's', text.c_str());
    }
    int operator()(const std::vector<std::string>& texts) const {
      // The variable carries the latest result through the loop, so a failed element stops the
      // appending and is returned. An empty list still opens and closes the container, which sends
      // an empty array.
      int opened = sd_bus_message_open_container(message, 'a', "s");
      for (const auto& text : texts) {
        if (opened < 0) return opened;
        opened = sd_bus_message_append_basic(message, 's', text.c_str());
      }
      return opened < 0 ? opened : sd_bus_message_close_container(message);
    }
    int operator()(std::uint32_t number) const {
      return sd_bus_message_append_basic(message, 'u', &number);
    }
    int operator()(std::int32_t number) const {
      return sd_bus_message_append_basic(message, 'i', &number);
    }
    int operator()(bool flag) const {
      // sd-bus reads a boolean through an int pointer; the address of a one-byte C++ bool would
      // make it read past the value.
      int value = flag ? 1 : 0;
      return sd_bus_message_append_basic(message, 'b', &value);
    }
    int operator()(const DbusObjectPath& path) const {
      return sd_bus_message_append_basic(message, 'o', path.path.c_str());
    }
    int operator()(std::int64_t number) const {
      return sd_bus_message_append_basic(message, 'x', &number);
    }
    int operator()(double number) const {
      return sd_bus_message_append_basic(message, 'd', &number);
    }
    int operator()(const DbusUnixFd& fd) const {
      // sd-bus duplicates the descriptor when it is appended, so the DbusUnixFd keeps ownership of
      // its own.
      int raw = fd.fd();
      return sd_bus_message_append_basic(message, 'h', &raw);
    }
    int operator()(const DbusDict&) const { return -EINVAL; }  // replies only
  };
  return std::visit(Visitor{message}, value);
}

// Declared ahead because read_dict calls it for each value it keeps, and it calls read_dict for a
// nested dictionary.
kelvo::Expected<DbusValue, PlatformError> read_value(sd_bus_message* reply);

// Tells whether read_value can handle the content of a variant. Keep the list in step with the
// cases there: a signature listed here but unsupported there would fail the whole dictionary
// instead of skipping one entry.
bool readable_signature(std::string_view signature) {
  static constexpr std::string_view kReadable[] = {"s", "o", "u", "i",  "x",
                                                   "d", "b", "h", "as", "a{sv}"};
  for (auto readable : kReadable)
    if (signature == readable) return true;
  return false;
}

// An "a{sv}" at the read position; entries of a type we do not read are skipped.
kelvo::Expected<DbusValue, PlatformError> read_dict(sd_bus_message* reply) {
  const auto failed = [](int error) {
    return kelvo::Unexpected(os_error("cannot read the D-Bus reply", error));
  };
  if (int entered = sd_bus_message_enter_container(reply, 'a', "{sv}"); entered < 0)
    return failed(entered);
  DbusDict dict;
  for (;;) {
    int entry = sd_bus_message_enter_container(reply, 'e', "sv");
    if (entry < 0) return failed(entry);
    // Zero means the array has no more entries.
    if (entry == 0) break;
    const char* key = nullptr;
    if (int read = sd_bus_message_read_basic(reply, 's', &key); read < 0) return failed(read);
    // Copied because the key points into the message's own memory.
    std::string name = key;
    char type = 0;
    const char* inner = nullptr;
    // The value of each entry is a variant, so the peek yields its inner signature without moving
    // the read position. A variant holding "as" is then read, while one holding "ay" is skipped.
    if (int peeked = sd_bus_message_peek_type(reply, &type, &inner); peeked < 0)
      return failed(peeked);
    if (inner && readable_signature(inner)) {
      auto value = read_value(reply);
      if (!value) return value;
      dict.entries.push_back({std::move(name), std::move(*value)});
    } else if (int skipped = sd_bus_message_skip(reply, "v"); skipped < 0) {
      return failed(skipped);
    }
    // Leaves the entry just read or skipped; without this the next enter would look inside it
    // instead of at the following entry.
    if (int left = sd_bus_message_exit_container(reply); left < 0) return failed(left);
  }
  if (int left = sd_bus_message_exit_container(reply); left < 0) return failed(left);
  return DbusValue(std::move(dict));
}

// One complete value at the read position; a variant is read through.
kelvo::Expected<DbusValue, PlatformError> read_value(sd_bus_message* reply) {
  char type = 0;
  const char* contents = nullptr;
  int found = sd_bus_message_peek_type(reply, &type, &contents);
  if (found < 0) return kelvo::Unexpected(os_error("cannot read the D-Bus reply", found));
  // Names the full type in the error: an array of bytes has type 'a' and contents "y", which gives
  // "ay".
  auto unsupported = [&] {
    return kelvo::Unexpected(PlatformError::os_api(std::string("unsupported D-Bus reply type ") +
                                                   type + (contents ? contents : "")));
  };
  switch (type) {
    case 's':
    case 'o': {
      // The text belongs to the message, so both results copy it into a string of their own.
      const char* text = nullptr;
      if (int read = sd_bus_message_read_basic(reply, type, &text); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      if (type == 'o') return DbusValue(DbusObjectPath{text});
      return DbusValue(std::string(text));
    }
    case 'u': {
      std::uint32_t number = 0;
      if (int read = sd_bus_message_read_basic(reply, 'u', &number); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      return DbusValue(number);
    }
    case 'i': {
      std::int32_t number = 0;
      if (int read = sd_bus_message_read_basic(reply, 'i', &number); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      return DbusValue(number);
    }
    case 'x': {
      std::int64_t number = 0;
      if (int read = sd_bus_message_read_basic(reply, 'x', &number); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      return DbusValue(number);
    }
    case 'd': {
      double number = 0;
      if (int read = sd_bus_message_read_basic(reply, 'd', &number); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      return DbusValue(number);
    }
    case 'h': {
      // The duplicate is close-on-exec and numbered 3 or higher, which keeps it off the standard
      // streams. The returned DbusUnixFd owns it and outlives the reply.
      int borrowed = -1;
      if (int read = sd_bus_message_read_basic(reply, 'h', &borrowed); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      // The message closes its own copy when it goes.
      const int own = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
      if (own < 0) return kelvo::Unexpected(os_error("cannot keep the D-Bus descriptor", -errno));
      return DbusValue(DbusUnixFd(own));
    }
    case 'b': {
      // sd-bus writes a full int for a boolean, so a C++ bool would be too small a target.
      int flag = 0;
      if (int read = sd_bus_message_read_basic(reply, 'b', &flag); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      return DbusValue(flag != 0);
    }
    case 'a': {
      // Dictionaries have to be told apart before the string check, since both arrive as type 'a'
      // and differ only in their contents.
      if (contents && std::strcmp(contents, "{sv}") == 0) return read_dict(reply);
      if (!contents || std::strcmp(contents, "s") != 0) return unsupported();
      // sd-bus allocates both the array and each string, and the caller frees them. An empty array
      // may come back as a null pointer, which the loop condition turns into an empty vector.
      char** texts = nullptr;
      if (int read = sd_bus_message_read_strv(reply, &texts); read < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", read));
      std::vector<std::string> values;
      for (char** each = texts; each && *each; ++each) {
        values.emplace_back(*each);
        std::free(*each);
      }
      std::free(texts);
      return DbusValue(std::move(values));
    }
    case 'v': {
      // The contents hold the variant's signature, needed to enter it. A variant holding the
      // uint32 7 returns the same DbusValue as a plain 7, and nested variants unwrap one level per
      // recursion.
      if (int entered = sd_bus_message_enter_container(reply, 'v', contents); entered < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", entered));
      auto inner = read_value(reply);
      if (!inner) return inner;
      if (int left = sd_bus_message_exit_container(reply); left < 0)
        return kelvo::Unexpected(os_error("cannot read the D-Bus reply", left));
      return inner;
    }
    default:
      return unsupported();
  }
}

}  // namespace

// Linear search that returns the first match when a key occurs twice, and null when it is absent.
// The pointer refers into the given vector and lasts only as long as that element stays in place.
const DbusValue* find_entry(const std::vector<DbusDictEntry>& entries, std::string_view key) {
  for (const auto& entry : entries)
    if (entry.key == key) return &entry.value;
  return nullptr;
}

// Takes ownership of the descriptor: the deleter closes it along with freeing the int. A negative
// value stands for no descriptor and is not closed.
DbusUnixFd::DbusUnixFd(int fd)
    : fd_(new int(fd), [](const int* owned) {
        if (*owned >= 0) ::close(*owned);
        delete owned;
      }) {}

DbusSession::DbusSession(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// Defaulted here, where Connection is a complete type, because destroying the unique_ptr needs its
// destructor.
DbusSession::~DbusSession() = default;

kelvo::Expected<std::unique_ptr<DbusSession>, PlatformError> DbusSession::connect(
    const std::optional<std::string>& address) {
  // Created before the bus so that any early return releases a half-opened one through the
  // destructor.
  auto connection = std::make_unique<Connection>();
  int opened = 0;
  // Without an address sd-bus finds the user's bus itself. With one, the bus is set up by hand;
  // address and client mode must precede the start, and the first error skips the remaining steps.
  if (address) {
    opened = sd_bus_new(&connection->bus);
    if (opened >= 0) opened = sd_bus_set_address(connection->bus, address->c_str());
    if (opened >= 0) opened = sd_bus_set_bus_client(connection->bus, 1);
    if (opened >= 0) opened = sd_bus_start(connection->bus);
  } else {
    opened = sd_bus_open_user(&connection->bus);
  }
  if (opened < 0) return kelvo::Unexpected(os_error("cannot connect to the session bus", opened));
  return std::unique_ptr<DbusSession>(new DbusSession(std::move(connection)));
}

kelvo::Expected<std::unique_ptr<DbusSession>, PlatformError> DbusSession::connect_system(
    const std::string& address) {
  auto connection = std::make_unique<Connection>();
  int opened = 0;
  // Here an empty string, not a missing optional, selects the machine's default system bus.
  if (!address.empty()) {
    opened = sd_bus_new(&connection->bus);
    if (opened >= 0) opened = sd_bus_set_address(connection->bus, address.c_str());
    if (opened >= 0) opened = sd_bus_set_bus_client(connection->bus, 1);
    if (opened >= 0) opened = sd_bus_start(connection->bus);
  } else {
    opened = sd_bus_open_system(&connection->bus);
  }
  if (opened < 0) return kelvo::Unexpected(os_error("cannot connect to the system bus", opened));
  return std::unique_ptr<DbusSession>(new DbusSession(std::move(connection)));
}

// Returns one DbusValue per value in the reply body, in order; a method that returns nothing
// yields an empty vector.
kelvo::Expected<std::vector<DbusValue>, PlatformError> DbusSession::call(const DbusCall& call) {
  // Malformed names are reported as invalid input before the lock is taken or a message is built.
  if (!sd_bus_service_name_is_valid(call.destination.c_str()) ||
      !sd_bus_object_path_is_valid(call.path.c_str()) ||
      !sd_bus_interface_name_is_valid(call.interface.c_str()) ||
      !sd_bus_member_name_is_valid(call.method.c_str()))
    return kelvo::Unexpected(
        PlatformError::invalid_input("not a valid D-Bus method: " + call.destination + " " +
                                     call.path + " " + call.interface + "." + call.method));
  // Held until the reply has been read, so calls from several threads run one after another and a
  // slow one delays the rest. The messages are declared later and so are released while the lock
  // is still held.
  std::lock_guard lock(connection_->mutex);
  sd_bus* bus = connection_->bus;
  MessageRef request;
  int made = sd_bus_message_new_method_call(bus, &request.message, call.destination.c_str(),
                                            call.path.c_str(), call.interface.c_str(),
                                            call.method.c_str());
  for (const auto& arg : call.args) {
    if (made < 0) break;
    made = append(request.message, arg);
  }
  // Texts that are not UTF-8, object paths D-Bus refuses: nothing is sent.
  if (made < 0)
    return kelvo::Unexpected(PlatformError::invalid_input(
        "cannot build the D-Bus call " + call.method + ": " + std::strerror(-made)));

  ErrorRef error;
  MessageRef reply;
  // sd-bus expects microseconds: a count of 2000 becomes 2,000,000, or two seconds. Zero makes
  // sd-bus use its default timeout.
  const auto timeout_us = static_cast<std::uint64_t>(call.timeout.count()) * 1000;
  if (int sent = sd_bus_call(bus, request.message, timeout_us, &error.error, &reply.message);
      sent < 0) {
    // The error name and message can be null, so the text falls back to the errno description.
    // Both are copied into strings before ErrorRef frees them.
    std::string name = error.error.name ? error.error.name : "";
    std::string text = error.error.message ? error.error.message : std::strerror(-sent);
    return kelvo::Unexpected(PlatformError::os_api(call.interface + "." + call.method +
                                                   " failed: " + (name.empty() ? "" : name + ": ") +
                                                   text));
  }
  std::vector<DbusValue> values;
  while (true) {
    // Passing 0 asks about the end of the current container, which at this level is the whole
    // reply body.
    int more = sd_bus_message_at_end(reply.message, 0);
    if (more < 0) return kelvo::Unexpected(os_error("cannot read the D-Bus reply", more));
    if (more > 0) break;
    auto value = read_value(reply.message);
    // One unreadable value fails the whole call and drops the values read before it.
    if (!value) return kelvo::Unexpected(std::move(value).error());
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace kelvo::platform
