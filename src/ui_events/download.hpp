#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/http_client.hpp"
#include "loader_error/causes.hpp"
#include "shell/shell.hpp"

namespace kestovane {

// Called once the head arrived, with the size the percentages are taken of.
using ExpectedSizeHook = std::function<void(std::uint64_t expected_size)>;

// Takes one body chunk; false ends the transfer.
using BodySink = std::function<bool(std::span<const char> chunk)>;

// A GET whose body goes to `sink` chunk by chunk, with a `progress` event of `status`
// after every chunk, also one it refused. The percentage is taken of the announced length,
// or of `default_size` when none came. A chunk the sink refuses, or a body announced or
// grown past `max_body_bytes`, ends the transfer: a Body error.
std::expected<void, HttpError> stream_with_progress(Shell& shell, const http::Client& client, std::string_view url,
                                                    http::StatusCheck check, std::string_view status,
                                                    std::uint64_t default_size, const BodySink& sink,
                                                    const ExpectedSizeHook& on_size = {},
                                                    std::optional<std::uint64_t> max_body_bytes = std::nullopt);

// The whole body of a GET, with the events and the rules of stream_with_progress. A body
// that memory cannot hold is a Body error.
template <typename Bytes = std::string>
std::expected<Bytes, HttpError> download_with_progress(Shell& shell, const http::Client& client, std::string_view url,
                                                       http::StatusCheck check, std::string_view status,
                                                       std::uint64_t default_size,
                                                       const ExpectedSizeHook& on_size = {},
                                                       std::optional<std::uint64_t> max_body_bytes = std::nullopt);

extern template std::expected<std::string, HttpError> download_with_progress<std::string>(
    Shell&, const http::Client&, std::string_view, http::StatusCheck, std::string_view, std::uint64_t,
    const ExpectedSizeHook&, std::optional<std::uint64_t>);
extern template std::expected<std::vector<std::uint8_t>, HttpError> download_with_progress<std::vector<std::uint8_t>>(
    Shell&, const http::Client&, std::string_view, http::StatusCheck, std::string_view, std::uint64_t,
    const ExpectedSizeHook&, std::optional<std::uint64_t>);

}  // namespace kestovane
