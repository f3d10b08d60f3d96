#include "loader_assets/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace kestovane {

std::expected<std::string, std::string> gunzip(std::span<const char> compressed) {
  z_stream stream{};
  constexpr int gzip_only = 16 + MAX_WBITS;
  if (inflateInit2(&stream, gzip_only) != Z_OK) std::abort();

  std::string content;
  content.resize(std::max<std::size_t>(compressed.size() * 4, 64 * 1024));
  std::size_t consumed = 0;
  std::size_t produced = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (produced == content.size()) content.resize(content.size() * 2);
    // zlib counts in 32 bits; feed it pieces.
    std::size_t input = std::min<std::size_t>(compressed.size() - consumed, UINT_MAX);
    std::size_t output = std::min<std::size_t>(content.size() - produced, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
    stream.avail_in = static_cast<uInt>(input);
    stream.next_out = reinterpret_cast<Bytef*>(content.data() + produced);
    stream.avail_out = static_cast<uInt>(output);
    result = inflate(&stream, Z_NO_FLUSH);
    consumed += input - stream.avail_in;
    produced += output - stream.avail_out;
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR && stream.avail_out == 0) continue;
    if (result == Z_STREAM_END) break;
    std::string message = result == Z_BUF_ERROR ? "unexpected end of the gzip stream"
                          : stream.msg != nullptr ? stream.msg
                                                  : "invalid gzip stream";
    inflateEnd(&stream);
    return std::unexpected("gzip: " + message);
  }
  inflateEnd(&stream);
  content.resize(produced);
  return content;
}

}  // namespace kestovane
