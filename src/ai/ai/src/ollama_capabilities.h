#pragma once
// Ollama's listing names its models only: each one is looked up once more
// ("/api/show") to learn whether it can think.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "kelvo/ai_types/model_info.h"

namespace kelvo::host {
class CoroutineSpawner;
}

namespace kelvo::ai {

// At most this many lookups are in flight at once.
inline constexpr std::size_t kMaxOllamaLookups = 256;

// The same models in the same order, each with the efforts its capabilities
// give (an empty list when its lookup fails: a lookup never fails the listing).
boost::asio::awaitable<std::vector<ai_types::ModelInfo>> enrich_ollama_reasoning_efforts(
    host::CoroutineSpawner& coroutines, std::string base, std::string trust_anchor_pem,
    std::vector<ai_types::ModelInfo> models);

}  // namespace kelvo::ai
