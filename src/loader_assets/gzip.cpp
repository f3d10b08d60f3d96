/*
 * GzipInflater decompresses one gzip stream handed to it as a span and yields the output one 64
 * KiB block at a time. give sets the input, then next_block is called repeatedly. Each span it
 * returns points into the one block the inflater owns, so the next call overwrites it. An empty
 * span means no more output comes from the input given so far.
 */
#include "loader_assets/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace kestovane {
namespace {

constexpr std::size_t block_size = 64 * 1024;

}  // namespace

GzipInflater::GzipInflater() : stream_(std::make_unique<z_stream>()), block_(std::make_unique<char[]>(block_size)) {
  // 16 + MAX_WBITS makes zlib accept only a gzip wrapper, with the largest window; an init failure
  // aborts.
  constexpr int gzip_only = 16 + MAX_WBITS;
  if (inflateInit2(stream_.get(), gzip_only) != Z_OK) std::abort();
}

GzipInflater::~GzipInflater() { inflateEnd(stream_.get()); }

void GzipInflater::give(std::span<const char> compressed) { input_ = compressed; }

std::expected<std::span<const char>, std::string> GzipInflater::next_block() {
  // The loop also goes on with no input left when the last call filled the whole block, since zlib
  // may still hold output.
  while (!finished_ && (!input_.empty() || output_pending_)) {
    // zlib counts in 32 bits; it gets the input in pieces it can count.
    std::size_t offered = std::min<std::size_t>(input_.size(), UINT_MAX);
    stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data()));
    stream_->avail_in = static_cast<uInt>(offered);
    stream_->next_out = reinterpret_cast<Bytef*>(block_.get());
    stream_->avail_out = static_cast<uInt>(block_size);
    int result = inflate(stream_.get(), Z_NO_FLUSH);
    // Advances past only the bytes zlib consumed.
    input_ = input_.subspan(offered - stream_->avail_in);
    std::size_t produced = block_size - stream_->avail_out;
    output_pending_ = stream_->avail_out == 0;
    if (result == Z_STREAM_END) {
      finished_ = true;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return std::unexpected(std::string("gzip: ") + (stream_->msg != nullptr ? stream_->msg : "invalid gzip stream"));
    }
    if (produced > 0) return std::span<const char>(block_.get(), produced);
  }
  // zlib stops at the end of the first stream and leaves the rest unread.
  if (finished_ && !input_.empty()) return std::unexpected(std::string("gzip: bytes after the end of the gzip stream"));
  return std::span<const char>();
}

}  // namespace kestovane
