// `err`: the one rule that turns any error of any part into a command's failure text.
#pragma once

#include "core/base/fs.hpp"
#include "core/base/json.hpp"

#include <concepts>
#include <string>
#include <system_error>

// Every error kind of the program has a display text; it is passed on unchanged.
template <class E>
requires requires(const E& e) {
  { e.display() } -> std::convertible_to<std::string>;
}
std::string err(const E& e) { return e.display(); }
inline std::string err(const std::error_code& e) { return fsutil::error_text(e); }
inline std::string err(const std::string& text) { return text; }
