#include "support/hostile_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace kestovane::testing {
namespace {

// A value of /proc/self/status in bytes, such as "VmHWM".
std::uint64_t status_value(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
  }
  std::abort();
}

}  // namespace

std::string gzip_bomb(std::uint64_t size) {
  constexpr std::size_t piece = 1 << 20;
  if (size < 2 * piece || size % piece != 0) std::abort();
  const std::vector<char> zeros(piece, '\0');
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  auto compress = [&] {
    std::string out(deflateBound(&stream, piece), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = piece;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FULL_FLUSH) != Z_OK || stream.avail_in != 0) std::abort();
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  std::string bomb = compress();  // the gzip header and the first mebibyte
  // After a full flush the compressor forgets what came before, so the bytes it gives for
  // the second mebibyte stand for every later one as well.
  const std::string repeated = compress();
  deflateEnd(&stream);
  const std::uint64_t pieces = size / piece;
  bomb.reserve(bomb.size() + (pieces - 1) * repeated.size() + 10);
  for (std::uint64_t i = 1; i < pieces; ++i) bomb += repeated;

  // A last, empty block with fixed codes, then the CRC-32 and the size modulo 2^32.
  bomb += std::string("\x03\x00", 2);
  uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), piece);
  uLong crc = piece_crc;
  for (std::uint64_t i = 1; i < pieces; ++i) crc = crc32_combine(crc, piece_crc, piece);
  for (std::uint64_t value : {std::uint64_t{crc}, size}) {
    for (int byte = 0; byte < 4; ++byte) bomb += static_cast<char>((value >> (8 * byte)) & 0xFF);
  }
  return bomb;
}

void make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0 || ::ftruncate(file, static_cast<off_t>(size)) != 0) std::abort();
  ::close(file);
}

PeakMemory::PeakMemory() {
  // Writing 5 resets the high-water mark to what is resident now (Linux 4.0 and later);
  // where that is refused, the mark of the process so far stands as the start.
  std::ofstream("/proc/self/clear_refs") << "5";
  start_ = status_value("VmHWM");
}

std::uint64_t PeakMemory::growth() const {
  std::uint64_t peak = status_value("VmHWM");
  return peak > start_ ? peak - start_ : 0;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  // Without this the process would be killed by the signal instead of seeing EFBIG.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) std::abort();
  rlimit limit = previous_;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace kestovane::testing
