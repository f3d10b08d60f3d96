#pragma once

#include <expected>
#include <utility>

// Unwraps a std::expected or returns its error from the enclosing function:
//   auto config = TRY(decode_loader_configuration(body));
// Use it only as a whole initializer or a whole statement. A return from inside a braced
// initializer or among a call's arguments skips the destructors of what that initializer or
// call had already built (GCC's statement expressions): unwrap into a local first, then
// build the value.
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
