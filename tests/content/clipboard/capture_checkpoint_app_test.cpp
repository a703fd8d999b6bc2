// The checkpoint after captures through the whole application: a capture's
// commit leaves its pages in the write-ahead log, and once captures settle
// the blocking pool copies them into the database file.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "capture_checkpoint.h"
#include "kelvo/app/application.h"
#include "kelvo/base/json.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/storage/data_store.h"
#include "test_app.h"

namespace kelvo::clipboard {
namespace {

std::string database_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CaptureCheckpointAppTest, TheLogIsCopiedBackOnceCapturesSettle) {
  testing::TestApp app;
  auto store = app.app().state().try_get<storage::DataStore>();
  ASSERT_TRUE(store);
  app.pump();
  const auto before = database_bytes(store->path());
  for (int i = 0; i < 3; ++i)
    app.ok("clipboard_record_capture", {{"item",
                                         {{"id", "capture-" + std::to_string(i)},
                                          {"type", "text"},
                                          {"content", "captured text " + std::to_string(i)},
                                          {"preview", "captured text"},
                                          {"createdAt", double(app.clock().wall_millis())},
                                          {"favorite", false}}}});
  EXPECT_EQ(database_bytes(store->path()), before) << "a capture's commit checkpointed";

  app.advance(CaptureCheckpoint::kSettle);
  // The checkpoint runs on the blocking pool: wait for the file to change.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (database_bytes(store->path()) == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(database_bytes(store->path()), before);
}

}  // namespace
}  // namespace kelvo::clipboard
