/*
 * Reads variables through getenv, handing back only values that are valid UTF-8, and sets them
 * with setenv, replacing any value already there.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "log/debug_form.hpp"

namespace kestovane::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool set_environment_variable(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

}  // namespace kestovane::platform
