#pragma once

#include <expected>
#include <span>
#include <string>

namespace kestovane {

// The content of the one gzip stream at the start of `compressed`, or zlib's message.
std::expected<std::string, std::string> gunzip(std::span<const char> compressed);

}  // namespace kestovane
