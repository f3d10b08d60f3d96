#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

struct z_stream_s;

namespace kestovane {

// Inflates one gzip stream as its compressed bytes arrive, a block of output at a time, so
// that what it holds does not grow with the stream. A byte after the stream's end, a second
// stream included, is an error.
class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Takes the next compressed bytes, which must stay valid until next_block() has used them up.
  void give(std::span<const char> compressed);
  // The next decompressed bytes from what was given, valid until the next call; empty once
  // all of it is used. A damaged stream gives zlib's message, bytes after its end our own.
  std::expected<std::span<const char>, std::string> next_block();
  // Whether the end of the stream has been decoded.
  bool finished() const { return finished_; }

 private:
  std::unique_ptr<z_stream_s> stream_;
  std::unique_ptr<char[]> block_;
  std::span<const char> input_;
  bool output_pending_ = false;  // the last block was full, so zlib may hold more
  bool finished_ = false;
};

}  // namespace kestovane
