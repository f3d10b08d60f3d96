#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestovane::testing {

// A versions list of at least `bytes` bytes, one entry a line, as a content server writes it.
inline std::string version_list_text(std::size_t bytes) {
  std::string text = "[\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    if (i != 0) text += ",\n";
    text += R"(  {"FilePath": "assets/libraries/group-)";
    text += std::to_string(i / 64);
    text += "/artifact-";
    text += std::to_string(i);
    text += R"(.jar", "FileHash": )";
    text += std::to_string(i * 2654435761u % 4294967296u);
    text += "}";
  }
  return text + "\n]\n";
}

// An array of at least `bytes` bytes that holds `element` over and over.
inline std::string repeated_list(std::string_view element, std::size_t bytes) {
  std::string text = "[";
  text += element;
  while (text.size() < bytes) {
    text += ',';
    text += element;
  }
  return text + "]";
}

}  // namespace kestovane::testing
