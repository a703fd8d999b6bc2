#include "kelvo/runtimes/runtime_manager.h"

// Placeholder until the download pipeline lands: every download fails.
namespace kelvo::runtimes {

boost::asio::awaitable<Expected<void, AppError>> RuntimeManager::download_inner(std::string) {
  co_return Unexpected(AppError::other("runtime downloads are not built yet"));
}

}  // namespace kelvo::runtimes
