#pragma once
// The precompiled header of the product's libraries in the batched build
// types: the standard headers and the JSON type nearly every batch includes,
// parsed once for the product instead of once per batch.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
