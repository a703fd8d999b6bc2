#pragma once
// A coroutine spawner that starts nothing, for the InstallEnv of a test whose areas spawn no
// coroutine while they install or start.

#include "kelvo/host/coroutine_spawner.h"

namespace kelvo::testing {

struct NoCoroutines final : host::CoroutineSpawner {
  void spawn(boost::asio::awaitable<void>) override {}
};

}  // namespace kelvo::testing
