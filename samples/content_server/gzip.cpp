/*
 * Compresses a whole buffer into one gzip stream with a single deflate call at the best
 * compression level, and aborts the process on any zlib failure instead of returning an error.
 */
#include "content_server/gzip.hpp"

#include <zlib.h>

#include <cstdlib>

namespace kestovane::sample {

std::string gzip(std::string_view data) {
  z_stream stream{};
  // The window bits 15 + 16 make zlib write a gzip header and trailer rather than a zlib wrapper.
  // The output is sized by deflateBound, so the one Z_FINISH call is expected to reach
  // Z_STREAM_END.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace kestovane::sample
