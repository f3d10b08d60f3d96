#pragma once

#include <optional>
#include <string>

// The process environment.
namespace kestovane::platform {

// The separator of folder lists such as PATH.
inline constexpr char path_list_separator = ':';

// The variable's value; absent when it is not set or is not valid UTF-8.
std::optional<std::string> environment_variable(const char* name);

// Sets the variable for this process; false when the system refuses.
bool set_environment_variable(const char* name, const std::string& value);

}  // namespace kestovane::platform
