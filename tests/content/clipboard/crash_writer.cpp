// Records captures in a loop, printing "<id> <replaced id or ->" after each
// commit, until it is killed. Every fiftieth content repeats, so captures
// replace earlier ones.

#include <array>
#include <cstdio>
#include <string>

#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/data_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = kelvo::storage::DataStore::initialize(argv[1]);
  if (!store) return 1;
  auto connection = store->conn();
  if (!connection) return 1;
  std::array<std::uint8_t, 32> key{};
  key.fill(9);
  for (long i = 0;; ++i) {
    kelvo::storage::clipboard::ClipboardItem item;
    item.id = "c" + std::to_string(i);
    item.type = "text";
    item.content = "content " + std::to_string(i % 50);
    item.created_at = 1'800'000'000'000.0 + double(i);
    auto result = kelvo::storage::clipboard::record_capture(
        **connection, item, nullptr, kelvo::storage::clipboard::DataKeyView(key), std::nullopt,
        1'800'000'000'000.0 + double(i));
    if (!result) return 1;
    std::printf("%s %s\n", item.id.c_str(),
                result->replaced_id ? result->replaced_id->c_str() : "-");
    std::fflush(stdout);
  }
}
