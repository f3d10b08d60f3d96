#include "platform/contained_tree.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

#include "log/split.hpp"
#include "platform/files.hpp"

namespace kestovane::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int code) { return {code, std::generic_category()}; }

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` inside `parent`, created when missing; a link in its place fails.
std::expected<int, std::error_code> open_or_make_folder(int parent, const std::string& name) {
  int folder = ::openat(parent, name.c_str(), folder_flags);
  if (folder >= 0) return folder;
  if (errno != ENOENT) return std::unexpected(last_error());
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(last_error());
  folder = ::openat(parent, name.c_str(), folder_flags);
  if (folder < 0) return std::unexpected(last_error());
  return folder;
}

// The temporary names of create_replacement: the prefix, eight of the letters, the suffix.
constexpr std::string_view temporary_prefix = ".kestovane-";
constexpr std::string_view temporary_suffix = ".part";
constexpr std::string_view temporary_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t temporary_random_length = 8;

bool is_temporary_name(std::string_view name) {
  if (name.size() != temporary_prefix.size() + temporary_random_length + temporary_suffix.size()) return false;
  if (!name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) return false;
  std::string_view random = name.substr(temporary_prefix.size(), temporary_random_length);
  return random.find_first_not_of(temporary_letters) == std::string_view::npos;
}

}  // namespace

TreeFile::~TreeFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

TreeFile::TreeFile(TreeFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

std::expected<void, std::error_code> TreeFile::write_at(std::span<const char> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(last_error());
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<void, std::error_code> TreeFile::finish(std::uint64_t size) {
  if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<ContainedTree, std::error_code> ContainedTree::open(const std::filesystem::path& root) {
  // The root itself may be reached through links: it is the caller's own folder.
  int descriptor = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(last_error());
  return ContainedTree(descriptor);
}

ContainedTree::~ContainedTree() {
  if (cached_descriptor_ >= 0) ::close(cached_descriptor_);
  if (root_ >= 0) ::close(root_);
}

ContainedTree::ContainedTree(ContainedTree&& other) noexcept
    : root_(other.root_), cached_parent_(std::move(other.cached_parent_)), cached_descriptor_(other.cached_descriptor_) {
  other.root_ = -1;
  other.cached_descriptor_ = -1;
}

std::expected<int, std::error_code> ContainedTree::open_parent(const TreePath& path) {
  if (path.empty()) std::abort();
  TreePath parent(path.begin(), path.end() - 1);
  if (parent.empty()) return root_;
  if (cached_descriptor_ >= 0 && parent == cached_parent_) return cached_descriptor_;

  int folder = ::dup(root_);
  if (folder < 0) return std::unexpected(last_error());
  for (const auto& name : parent) {
    auto next = open_or_make_folder(folder, name);
    ::close(folder);
    if (!next) return std::unexpected(next.error());
    folder = *next;
  }
  if (cached_descriptor_ >= 0) ::close(cached_descriptor_);
  cached_parent_ = std::move(parent);
  cached_descriptor_ = folder;
  return folder;
}

std::expected<void, std::error_code> ContainedTree::clear_place(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return std::unexpected(last_error());  // EISDIR: a folder stands there
}

std::expected<void, std::error_code> ContainedTree::make_folder(const TreePath& path, unsigned mode) {
  auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = path.back();
  if (::mkdirat(*parent, name.c_str(), mode) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  struct stat existing {};
  if (::fstatat(*parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  if (S_ISDIR(existing.st_mode)) return {};
  if (auto cleared = clear_place(*parent, name); !cleared) return cleared;
  if (::mkdirat(*parent, name.c_str(), mode) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<TreeFile, std::error_code> ContainedTree::create_file(const TreePath& path, unsigned mode) {
  auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = path.back();
  if (auto cleared = clear_place(*parent, name); !cleared) return std::unexpected(cleared.error());
  int descriptor = ::openat(*parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (descriptor < 0) return std::unexpected(last_error());
  return TreeFile(descriptor);
}

std::expected<void, std::error_code> ContainedTree::make_symlink(const TreePath& path, const std::string& target) {
  auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = path.back();
  if (auto cleared = clear_place(*parent, name); !cleared) return cleared;
  if (::symlinkat(target.c_str(), *parent, name.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> ContainedTree::make_hard_link(const TreePath& path, const TreePath& existing) {
  auto source_parent = open_parent(existing);
  if (!source_parent) return std::unexpected(source_parent.error());
  // The source folder is held open on its own, since opening the link's folder may replace the cache.
  int source_folder = ::dup(*source_parent);
  if (source_folder < 0) return std::unexpected(last_error());
  struct stat source {};
  if (::fstatat(source_folder, existing.back().c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    auto error = last_error();
    ::close(source_folder);
    return std::unexpected(error);
  }
  if (!S_ISREG(source.st_mode)) {
    ::close(source_folder);
    return std::unexpected(error_of(S_ISDIR(source.st_mode) ? EISDIR : EPERM));
  }
  auto parent = open_parent(path);
  std::expected<void, std::error_code> result;
  if (!parent) {
    result = std::unexpected(parent.error());
  } else if (auto cleared = clear_place(*parent, path.back()); !cleared) {
    result = cleared;
  } else if (::linkat(source_folder, existing.back().c_str(), *parent, path.back().c_str(), 0) != 0) {
    result = std::unexpected(last_error());
  }
  ::close(source_folder);
  return result;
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
  if (::renameat(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
    return std::unexpected(last_error());
  }
  temporary_name_.clear();
  return {};
}

std::expected<void, std::error_code> ContainedTree::make_parent_folders(const TreePath& path) {
  auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  return {};
}

std::expected<ReplacementFile, std::error_code> ContainedTree::create_replacement(const TreePath& path,
                                                                                 unsigned mode) {
  auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  // Held on its own: the tree's cached folder may be closed before the file is committed.
  Descriptor folder(::dup(*parent));
  if (!folder) return std::unexpected(last_error());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary_name(temporary_prefix);
    for (std::size_t i = 0; i < temporary_random_length; ++i) {
      temporary_name += temporary_letters[random() % temporary_letters.size()];
    }
    temporary_name += temporary_suffix;
    Descriptor file(::openat(folder.get(), temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             mode));
    if (!file && errno != EEXIST) return std::unexpected(last_error());
    if (!file) continue;
    // Held by another already: a cleaner that found the name before we locked it removes it.
    // Where the file system has no locks the cleaner cannot lock either, and leaves it alone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    return ReplacementFile(std::move(folder), std::move(file), std::move(temporary_name), path.back());
  }
  return std::unexpected(error_of(EEXIST));
}

std::vector<std::string> ContainedTree::remove_stale_replacements(const TreePath& folder) {
  Descriptor opened(::dup(root_));
  for (const std::string& name : folder) {
    if (!opened) return {};
    opened = Descriptor(::openat(opened.get(), name.c_str(), folder_flags));
  }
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

bool link_target_stays_inside(std::size_t depth, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  bool descended = false;
  for (std::string_view part : path_segments(target)) {
    if (part != "..") {
      descended = true;
      continue;
    }
    if (descended || depth == 0) return false;
    --depth;
  }
  return true;
}

}  // namespace kestovane::platform
