#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Bodies and files that try to exhaust the launcher's memory or disk, and the meters that
// show whether they did.
namespace kestovane::testing {

// One gzip stream of `size` zero bytes (a whole number of mebibytes, at least two): about a
// thousandth of that in size, and made without ever compressing more than two mebibytes.
std::string gzip_bomb(std::uint64_t size);

// A regular file that declares `size` bytes and stores none of them (one hole).
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// The resident memory the process reached while the meter lived, above what it held when
// the meter was made.
class PeakMemory {
 public:
  PeakMemory();
  std::uint64_t growth() const;

 private:
  std::uint64_t start_ = 0;
};

// While it lives, no file of the process may grow past `bytes`: a write beyond that fails
// with EFBIG, as a full disk fails it with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace kestovane::testing
