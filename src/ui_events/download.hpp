#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "http_client/http_client.hpp"
#include "loader_error/causes.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// Called once the head arrived, with the size the percentages are taken of.
using ExpectedSizeHook = std::function<void(std::uint64_t expected_size)>;

// The whole body of a GET, with a `progress` event of `status` after every chunk. The
// percentage is taken of the announced length, or of `default_size` when none came.
std::expected<std::string, HttpError> download_with_progress(Shell& shell, const http::Client& client,
                                                             std::string_view url, http::StatusCheck check,
                                                             std::string_view status, std::uint64_t default_size,
                                                             const ExpectedSizeHook& on_size = {});

}  // namespace kestovane
