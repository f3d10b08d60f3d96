/*
 * Reads files and lists folders through POSIX descriptors, reporting failures as generic-category
 * error codes built from errno. A ReadableFile comes only from open or open_regular. open_regular
 * checks the opened descriptor's type with fstat before accepting it. read_all grows a string
 * through read_some until the end of the file or the size cap. walk_folder gathers a whole tree
 * into one flat list of entries and error items, recursing through walk_below.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "loader_error/causes.hpp"
#include "log/debug_form.hpp"

namespace kestovane::platform {
namespace {

// errno must be read before any other call can change it; the generic category lets callers
// compare codes with std::errc values.
std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int code) { return {code, std::generic_category()}; }

// Non-blocking, so that a named pipe at the path cannot hold the open up; reading a
// regular file never waits either way.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string walk_error_text(const std::filesystem::path& path, const std::error_code& error) {
  return fmt::format("IO error for operation on {}: {}", lossy_utf8(path.native()),
                     IoError::from_error_code(error).message());
}

void walk_below(const std::filesystem::path& folder, std::vector<WalkItem>& items, const PassOver& pass_over) {
  // The folder's entries are read whole before descending, so that only one folder is
  // open at a time however deep the tree goes.
  std::vector<WalkEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator iterator(folder, error);
  // An error from opening or advancing stops the listing, but the entries read before it are still
  // given and descended into.
  for (; !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
    if (pass_over && pass_over(iterator->path().filename().native())) continue;
    std::error_code type_error;
    // is_directory follows links, so the symlink check is what keeps a link to a folder from being
    // entered.
    bool is_folder = iterator->is_directory(type_error) && !iterator->is_symlink(type_error);
    entries.push_back(WalkEntry{iterator->path(), is_folder});
  }
  // The error item is pushed before any of the folder's entries, including those read before the
  // failure.
  if (error) items.push_back(WalkError{walk_error_text(folder, error)});
  for (auto& entry : entries) {
    bool descend = entry.is_folder;
    // Copied, since the entry is moved into items on the next line and the recursion still needs
    // its path.
    std::filesystem::path path = entry.path;
    items.push_back(std::move(entry));
    if (descend) walk_below(path, items, {});  // only the root's own entries are passed over
  }
}

}  // namespace

// Opens whatever the path names, blocking and without any type check, unlike open_regular.
std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path) {
  Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) return std::unexpected(last_error());
  return ReadableFile(std::move(descriptor));
}

std::expected<ReadableFile, OpenRegularError> ReadableFile::open_regular(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), read_flags));
  if (!file) {
    std::error_code error = last_error();
    struct stat status {};
    // stat follows links as the open did; it only tells a regular file that refused to open apart
    // from anything else at the path.
    bool file_there = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    return std::unexpected(OpenRegularError{error, file_there});
  }
  return regular_file(std::move(file));
}

// Judges the descriptor itself rather than the path again, so the file accepted is the one
// actually opened even if the path changed meanwhile.
std::expected<ReadableFile, OpenRegularError> ReadableFile::regular_file(Descriptor file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(OpenRegularError{last_error()});
  if (!S_ISREG(status.st_mode)) {
    // A folder gives EISDIR; a pipe, device, socket or any other non-regular type gives EINVAL.
    return std::unexpected(OpenRegularError{error_of(S_ISDIR(status.st_mode) ? EISDIR : EINVAL)});
  }
  return ReadableFile(std::move(file));
}

std::expected<std::string, std::error_code> ReadableFile::read_all(std::size_t max_size) {
  // Keeping the cap below half the size range stops refused_at and the doubling of capacity from
  // overflowing.
  if (max_size >= std::numeric_limits<std::size_t>::max() / 2) std::abort();
  // Filling this many bytes proves the content exceeds max_size, so the buffer never grows past
  // it.
  const std::size_t refused_at = max_size + 1;
  // The size is only a hint: the file may grow or shrink while it is read. One byte more
  // than the hint lets a single read see the end of a file that kept its size.
  struct stat status {};
  std::size_t capacity = 64 * 1024;
  if (::fstat(descriptor_.get(), &status) == 0 && S_ISREG(status.st_mode)) {
    // Only bytes from the current position count; a failed lseek gives -1, clamped to 0, so the
    // whole size counts then.
    off_t position = ::lseek(descriptor_.get(), 0, SEEK_CUR);
    auto remaining = static_cast<std::uint64_t>(std::max<off_t>(status.st_size - std::max<off_t>(position, 0), 0));
    if (remaining > max_size) return std::unexpected(error_of(EFBIG));
    // E.g. 1000 bytes left with max_size 4096: capacity 1001, the reads stop at 1000, filled stays
    // below capacity and one pass ends the read.
    capacity = static_cast<std::size_t>(remaining) + 1;
  }
  // Also caps the 64 KiB start used for pipes and the like: max_size 100 gives capacity 101.
  capacity = std::min(capacity, refused_at);
  try {
    std::string content;
    std::size_t filled = 0;
    while (true) {
      int read_error = 0;
      // resize_and_overwrite leaves the new bytes unzeroed; the reads fill them at once.
      content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
        // filled lives outside the loop, so bytes from earlier passes are kept when the string
        // grows; a read of 0 means the end of the file.
        while (filled < size) {
          auto count = read_some({data + filled, size - filled});
          if (!count) read_error = count.error().value();
          if (!count || *count == 0) break;
          filled += *count;
        }
        // The string is cut to the bytes actually read, which is what a short final pass returns.
        return filled;
      });
      if (read_error != 0) return std::unexpected(error_of(read_error));
      if (filled < capacity) return content;
      // A full buffer at refused_at means more than max_size bytes exist.
      if (capacity == refused_at) return std::unexpected(error_of(EFBIG));
      // Otherwise the buffer doubles, 64 KiB, 128 KiB and so on, until it reaches refused_at.
      capacity = std::min(capacity * 2, refused_at);
    }
  } catch (const std::bad_alloc&) {
    // Growing the string may throw bad_alloc; it is reported as ENOMEM instead.
    return std::unexpected(error_of(ENOMEM));
  }
}

std::expected<std::size_t, std::error_code> ReadableFile::read_some(std::span<char> buffer) {
  while (true) {
    ssize_t count = ::read(descriptor_.get(), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    // An interrupted read is retried; any other failure returns errno.
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::vector<std::string>, std::error_code> entry_names(int folder) {
  // A duplicate of `folder` would share its reading position.
  int descriptor = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(last_error());
  DIR* listing = ::fdopendir(descriptor);
  // A failed fdopendir leaves the descriptor owned here, so it is closed by hand.
  if (listing == nullptr) {
    std::error_code error = last_error();
    ::close(descriptor);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  // readdir gives null both at the end and on failure, so errno is zeroed before each call and a
  // nonzero value after the loop marks a failure.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  std::error_code error = last_error();
  ::closedir(listing);
  if (error) return std::unexpected(error);
  return names;
}

Descriptor open_folder(const std::filesystem::path& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool is_generated_name(std::string_view name, std::string_view prefix, std::string_view letters,
                       std::size_t random_length, std::string_view suffix) {
  // The length check first keeps prefix and suffix from overlapping: prefix "p", suffix "s" and
  // length 2 accept only four-character names such as "pabs".
  if (name.size() != prefix.size() + random_length + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // An empty middle gives npos, so random_length 0 accepts any name that is just the prefix
  // followed by the suffix.
  return name.substr(prefix.size(), random_length).find_first_not_of(letters) == std::string_view::npos;
}

std::expected<std::vector<std::string>, std::error_code> folder_names(const std::filesystem::path& path) {
  Descriptor folder = open_folder(path);
  if (!folder) return std::unexpected(last_error());
  return entry_names(folder.get());
}

bool is_too_long(const std::filesystem::path& path) {
  // PATH_MAX counts the terminating NUL.
  if (path.native().size() >= PATH_MAX) return true;
  // Each name must also fit NAME_MAX, which, unlike PATH_MAX, excludes the NUL.
  return std::any_of(path.begin(), path.end(), [](const auto& name) { return name.native().size() > NAME_MAX; });
}

std::vector<WalkItem> walk_folder(const std::filesystem::path& root, const PassOver& pass_over) {
  std::vector<WalkItem> items;
  std::error_code error;
  // status follows links, so a root that links to a folder is walked; a root that cannot be
  // examined gives one error item.
  auto status = std::filesystem::status(root, error);
  if (error) {
    items.push_back(WalkError{walk_error_text(root, error)});
    return items;
  }
  bool is_folder = std::filesystem::is_directory(status);
  items.push_back(WalkEntry{root, is_folder});
  if (is_folder) walk_below(root, items, pass_over);
  return items;
}

}  // namespace kestovane::platform
