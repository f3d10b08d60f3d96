#pragma once

#include <string>
#include <string_view>

namespace kestovane::sample {

// `data` as one gzip stream, the way the content server sends files in transit.
std::string gzip(std::string_view data);

}  // namespace kestovane::sample
