#pragma once

#include <expected>
#include <utility>

// Unwraps a std::expected or returns its error from the enclosing function:
//   auto config = TRY(decode_loader_configuration(body));
#define TRY(...)                                                  \
  ({                                                              \
    auto&& try_result_ = (__VA_ARGS__);                           \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                               \
  })

// The same for std::expected<void, E>.
#define TRY_VOID(...)                                             \
  do {                                                            \
    auto&& try_result_ = (__VA_ARGS__);                           \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (0)
