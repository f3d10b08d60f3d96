#include "platform/replacement_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

#include "platform/files.hpp"

namespace kestovane::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The temporary names: the prefix, eight of the letters, the suffix.
constexpr std::string_view temporary_prefix = ".kestovane-";
constexpr std::string_view temporary_suffix = ".part";
constexpr std::string_view temporary_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temporary_random_length = 8;

std::string new_temporary_name(std::random_device& random) {
  std::string name(temporary_prefix);
  for (std::size_t i = 0; i < temporary_random_length; ++i) {
    name += temporary_letters[random() % temporary_letters.size()];
  }
  name += temporary_suffix;
  return name;
}

bool is_temporary_name(std::string_view name) {
  return is_generated_name(name, temporary_prefix, temporary_letters, temporary_random_length, temporary_suffix);
}

// Whether the name leads to a folder, links followed. A link there that leads to a folder is
// a folder the player moved elsewhere: a rename would put a file in the link's place and cut
// that folder off from the layout, so it is refused as a folder standing there would be.
bool leads_to_folder(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
}

std::error_code is_a_folder() { return std::make_error_code(std::errc::is_a_directory); }

}  // namespace

std::expected<ReplacementFile, std::error_code> ReplacementFile::create(const std::filesystem::path& folder,
                                                                        const std::string& name, unsigned mode) {
  Descriptor opened = open_folder(folder);
  if (!opened) return std::unexpected(last_error());
  if (leads_to_folder(opened.get(), name)) return std::unexpected(is_a_folder());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary_name = new_temporary_name(random);
    Descriptor file(::openat(opened.get(), temporary_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file && errno != EEXIST) return std::unexpected(last_error());
    if (!file) continue;
    // Held by another already: a cleaner that found the name before we locked it removes it.
    // Where the file system has no locks the cleaner cannot lock either, and leaves it alone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    return ReplacementFile(std::move(opened), std::move(file), std::move(temporary_name), name);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

ReplacementFile::~ReplacementFile() { remove_temporary(); }

void ReplacementFile::remove_temporary() {
  if (temporary_name_.empty() || !folder_) return;
  ::unlinkat(folder_.get(), temporary_name_.c_str(), 0);
  temporary_name_.clear();
}

std::expected<void, std::error_code> ReplacementFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(last_error());
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> ReplacementFile::commit() {
  // The lock lasts while any descriptor of the file is open: a second one keeps it through
  // the rename, so that the file is not taken for a leftover between the close and the rename.
  Descriptor lock_holder(::dup(file_.get()));
  if (::close(file_.release()) != 0) return std::unexpected(last_error());
  // Once more, since a folder can take the name while the file is written.
  if (leads_to_folder(folder_.get(), name_)) return std::unexpected(is_a_folder());
  if (::renameat(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  temporary_name_.clear();
  return {};
}

std::vector<std::string> remove_stale_replacements(const std::filesystem::path& folder) {
  Descriptor opened = open_folder(folder);
  if (!opened) return {};
  auto names = entry_names(opened.get());
  if (!names) return {};
  std::vector<std::string> removed;
  for (std::string& name : *names) {
    if (!is_temporary_name(name)) continue;
    // Non-blocking, so that a named pipe of that name cannot hold the open up.
    Descriptor file(::openat(opened.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // A file still being written is locked by its writer; a killed writer's lock is gone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(opened.get(), name.c_str(), 0) == 0) removed.push_back(std::move(name));
  }
  return removed;
}

}  // namespace kestovane::platform
