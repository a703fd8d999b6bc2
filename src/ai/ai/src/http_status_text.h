#pragma once

#include <string>

namespace kelvo::ai {

// "401 Unauthorized": the code and its standard reason phrase (the code
// alone for one without a phrase).
std::string http_status_text(unsigned status);

}  // namespace kelvo::ai
