#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestovane::testing {

// A versions list of at least `bytes` bytes, one entry a line, as a content server writes it.
inline std::string version_list_text(std::size_t bytes) {
  std::string text = "[\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    if (i != 0) text += ",\n";
    text += R"(  {"FilePath": "assets/libraries/group-)" + std::to_string(i / 64) + "/artifact-" + n +
            ".jar\", \"FileHash\": " + std::to_string(i * 2654435761u % 4294967296u) + "}";
  }
  return text + "\n]\n";
}

}  // namespace kestovane::testing
