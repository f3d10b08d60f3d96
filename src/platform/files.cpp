#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "loader_error/causes.hpp"
#include "log/debug_form.hpp"

namespace kestovane::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string walk_error_text(const std::filesystem::path& path, const std::error_code& error) {
  return fmt::format("IO error for operation on {}: {}", lossy_utf8(path.native()),
                     IoError::from_error_code(error).message());
}

void walk_below(const std::filesystem::path& folder, std::vector<WalkItem>& items) {
  // The folder's entries are read whole before descending, so that only one folder is
  // open at a time however deep the tree goes.
  std::vector<WalkEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator iterator(folder, error);
  for (; !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
    std::error_code type_error;
    bool is_folder = iterator->is_directory(type_error) && !iterator->is_symlink(type_error);
    entries.push_back(WalkEntry{iterator->path(), is_folder});
  }
  if (error) items.push_back(WalkError{walk_error_text(folder, error)});
  for (auto& entry : entries) {
    bool descend = entry.is_folder;
    std::filesystem::path path = entry.path;
    items.push_back(std::move(entry));
    if (descend) walk_below(path, items);
  }
}

}  // namespace

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(last_error());
  return ReadableFile(descriptor);
}

ReadableFile::~ReadableFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

std::expected<std::string, std::error_code> ReadableFile::read_all() {
  // The size is only a hint: the file may grow or shrink while it is read. One byte more
  // than the hint lets a single read see the end of a file that kept its size.
  struct stat status {};
  bool sized = ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
  std::size_t capacity = sized ? static_cast<std::size_t>(status.st_size) + 1 : 64 * 1024;
  std::string content;
  std::size_t filled = 0;
  while (true) {
    int read_error = 0;
    // resize_and_overwrite leaves the new bytes unzeroed; the reads fill them at once.
    content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
      while (filled < size) {
        ssize_t count = ::read(descriptor_, data + filled, size - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) read_error = errno;
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
      }
      return filled;
    });
    if (read_error != 0) return std::unexpected(std::error_code(read_error, std::generic_category()));
    if (filled < capacity) return content;
    capacity *= 2;
  }
}

std::vector<WalkItem> walk_folder(const std::filesystem::path& root) {
  std::vector<WalkItem> items;
  std::error_code error;
  auto status = std::filesystem::status(root, error);
  if (error) {
    items.push_back(WalkError{walk_error_text(root, error)});
    return items;
  }
  bool is_folder = std::filesystem::is_directory(status);
  items.push_back(WalkEntry{root, is_folder});
  if (is_folder) walk_below(root, items);
  return items;
}

}  // namespace kestovane::platform
