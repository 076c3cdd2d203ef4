// The program's log: lines on standard error, which the desktop session keeps.
#pragma once

#include <string_view>

namespace applog {

// Writes "Nuvora: {line}" and a line feed in one write, so that lines of two threads never mix.
void warn(std::string_view line);

}  // namespace applog
