// Deep links on the command line: the "vexa:" URL a launch (first or second) carries.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexa::app {

// The deep link a command line carries: exactly one argument (after the program path)
// that is a URL of one of `schemes`. Nothing otherwise.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

}  // namespace vexa::app
