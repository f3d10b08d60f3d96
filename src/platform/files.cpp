#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "log/debug_form.hpp"

namespace kestovane::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string walk_error_text(const std::filesystem::path& path, const std::error_code& error) {
  return fmt::format("IO error for operation on {}: {}", lossy_utf8(path.native()), os_error_text(error));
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

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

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
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(last_error());
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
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
