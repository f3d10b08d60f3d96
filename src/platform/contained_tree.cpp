/*
 * Writes below one root folder through descriptors. ContainedTree keeps the root open and reaches
 * each entry's folder by openat without following links, name by name, creating missing folders.
 * It then clears the final name and makes the folder, file, symlink or hard link there. The last
 * parent descriptor is cached for the next path that shares it. create_file hands back a TreeFile
 * that the caller fills with write_at and closes with finish.
 */
#include "platform/contained_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "log/split.hpp"

namespace kestovane::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int code) { return {code, std::generic_category()}; }

// With O_DIRECTORY and O_NOFOLLOW, a link or non-folder at the name fails the open instead of
// being passed through.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` inside `parent`, created when missing; a link in its place fails.
std::expected<int, std::error_code> open_or_make_folder(int parent, const std::string& name) {
  int folder = ::openat(parent, name.c_str(), folder_flags);
  if (folder >= 0) return folder;
  if (errno != ENOENT) return std::unexpected(last_error());
  // EEXIST is accepted because the folder may appear between the failed open and mkdirat; the
  // second openat then decides whether it really is a folder.
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(last_error());
  folder = ::openat(parent, name.c_str(), folder_flags);
  if (folder < 0) return std::unexpected(last_error());
  return folder;
}

}  // namespace

TreeFile::~TreeFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

TreeFile::TreeFile(TreeFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

std::expected<void, std::error_code> TreeFile::write_at(std::span<const char> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    // pwrite may write less than asked, so span and offset advance by what was written: 10 of 16
    // bytes leaves 6 to write at offset + 10.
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
  // The member is cleared before close so the destructor cannot close it again, even when close
  // fails.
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
  // A one-name path's parent is root_ itself, returned without a dup; callers never close what
  // open_parent returns.
  if (parent.empty()) return root_;
  // The cached descriptor stays owned by the tree and is replaced by a different parent, so a
  // returned descriptor holds only until the next open_parent.
  if (cached_descriptor_ >= 0 && parent == cached_parent_) return cached_descriptor_;

  // The walk starts from a dup of the root, so closing each step's folder never closes root_.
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
  // unlinkat with no flags removes a file or link but not a folder; a missing name counts as
  // cleared.
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return std::unexpected(last_error());  // EISDIR: a folder stands there
}

std::expected<void, std::error_code> ContainedTree::make_folder(const TreePath& path, unsigned mode) {
  auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = path.back();
  if (::mkdirat(*parent, name.c_str(), mode) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  // The entry is examined without following links: a folder is kept, anything else, a link to a
  // folder included, is removed and recreated.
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
  // O_EXCL with O_NOFOLLOW fails when anything reappears at the name after clearing, so the
  // descriptor is for a file made here.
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
  // Only regular files get a second name: a folder gives EISDIR, any other type EPERM.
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

bool link_target_stays_inside(std::size_t depth, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // depth is the room left to climb. With depth 1, "../a" stays inside and "../../a" fails at the
  // second "..". "a/../b" fails because ".." follows a name.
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
