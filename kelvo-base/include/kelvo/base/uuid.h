#pragma once

#include <string>

namespace kelvo {

// A random (version 4) UUID in its lower-case 36-character form, drawn from the
// kernel's generator. Throws std::runtime_error if the generator cannot be read.
std::string new_uuid_v4();

}  // namespace kelvo
