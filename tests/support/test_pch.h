#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvo/base/json.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
