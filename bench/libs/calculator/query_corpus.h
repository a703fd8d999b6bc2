#pragma once
// Launcher queries for the calculator benchmark: the calculator's own example
// queries and a few thousand ordinary ones (applications, files, addresses,
// words with digits).

#include <string>
#include <vector>

namespace kelvo::calculator::bench {

std::vector<std::string> example_queries();
std::vector<std::string> ordinary_queries();

}  // namespace kelvo::calculator::bench
