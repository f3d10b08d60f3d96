#pragma once

#include <string_view>
#include <vector>

namespace kestovane {

// Every piece between separators, empty ones included: "a,,b" gives "a", "", "b" and ""
// gives one empty piece.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// The names of a "/"-separated path; doubled separators and "." names drop out, ".." stays.
inline std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> names;
  for (std::string_view name : split(path, '/')) {
    if (!name.empty() && name != ".") names.push_back(name);
  }
  return names;
}

}  // namespace kestovane
