#pragma once
// The platform key that names a catalog artifact, from the operating system
// and processor the program was built for, never from the running machine.

#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::runtimes {

// "linux" and "x86_64" give "linux-x64"; a pair outside the table fails with
// "Unsupported platform: os={}, arch={}".
Expected<std::string, std::string> resolve_platform_key(std::string_view os, std::string_view arch);

// The pair this build was compiled for, in the names above ("unknown" when
// the compiler names neither).
std::string_view build_os();
std::string_view build_arch();
Expected<std::string, std::string> build_platform_key();

}  // namespace kelvo::runtimes
