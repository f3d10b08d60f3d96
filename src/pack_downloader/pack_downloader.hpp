#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "loader_config/loader_config.hpp"
#include "loader_error/loader_error.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// The headers `r` and `eua` by which the content server recognises the launcher's request.
struct RequestMarker {
  std::string r;    // k in decimal
  std::string eua;  // standard Base64, with padding, of the User-Agent XORed with k
};

RequestMarker request_marker(std::uint8_t k);

// GET of the server's url + "/game", collected in memory with a "Downloading game..."
// progress event after every chunk. The pack comes back still scrambled.
std::expected<std::vector<std::uint8_t>, LoaderError> download_game_pack(Shell& shell, const Server& server);

}  // namespace kestovane
