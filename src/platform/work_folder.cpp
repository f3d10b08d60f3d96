#include "platform/work_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/files.hpp"

namespace kestovane::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

BeforeWorkFolderLock before_lock;

// mkdtemp puts as many characters of its alphabet in place of these.
constexpr std::string_view random_template = "XXXXXX";
constexpr std::string_view random_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Unlinks everything in the folder but its folders; the first of those, if there is one.
std::expected<std::optional<std::string>, std::error_code> unlink_files(const Descriptor& folder) {
  auto names = entry_names(folder.get());
  if (!names) return std::unexpected(names.error());
  for (auto& name : *names) {
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno == EISDIR) return std::move(name);
    return std::unexpected(last_error());
  }
  return std::nullopt;
}

// Removes the entry `name` of the open folder `parent`, a folder with everything in it.
// Folders are entered one at a time, each without following a link, and left through "..",
// so that a tree of any depth needs no more than three descriptors at a time.
std::expected<void, std::error_code> remove_below(const Descriptor& parent, const std::string& name) {
  if (::unlinkat(parent.get(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return std::unexpected(last_error());
  std::vector<std::string> path{name};
  Descriptor folder(::openat(parent.get(), name.c_str(), folder_flags));
  if (!folder) return std::unexpected(last_error());
  while (!path.empty()) {
    auto inner = unlink_files(folder);
    if (!inner) return std::unexpected(inner.error());
    if (*inner) {
      Descriptor next(::openat(folder.get(), (*inner)->c_str(), folder_flags));
      if (!next) return std::unexpected(last_error());
      folder = std::move(next);
      path.push_back(std::move(**inner));
      continue;
    }
    std::string emptied = std::move(path.back());
    path.pop_back();
    Descriptor up(path.empty() ? ::dup(parent.get()) : ::openat(folder.get(), "..", folder_flags));
    if (!up) return std::unexpected(last_error());
    if (::unlinkat(up.get(), emptied.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
    folder = std::move(up);
  }
  return {};
}

// Whether the open folder holds nothing but folders named in `names`; a link of such a name
// is no folder. An entry that the folder's job removes meanwhile is no longer there.
std::expected<bool, std::error_code> holds_only_folders(const Descriptor& folder,
                                                        std::span<const std::string_view> names) {
  auto entries = entry_names(folder.get());
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (std::ranges::find(names, entry) == names.end()) return false;
    struct stat status {};
    if (::fstatat(folder.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(status.st_mode)) return false;
      continue;
    }
    if (errno != ENOENT) return std::unexpected(last_error());
  }
  return true;
}

// What the cleaner does with the entry `name` of the open folder `parent`, which is of a work
// folder's name; none when the entry went before it was opened.
std::optional<Leftover> clear_entry(const Descriptor& parent, std::string name,
                                    std::span<const std::string_view> contents) {
  Descriptor held(::openat(parent.get(), name.c_str(), folder_flags));
  if (!held && errno == ENOENT) return std::nullopt;
  if (!held && (errno == ELOOP || errno == ENOTDIR)) return Leftover{std::move(name), LeftoverOutcome::NotOurs, {}};
  if (!held) return Leftover{std::move(name), LeftoverOutcome::Unreadable, last_error()};
  auto only_folders = holds_only_folders(held, contents);
  if (!only_folders) return Leftover{std::move(name), LeftoverOutcome::Unreadable, only_folders.error()};
  if (!*only_folders) return Leftover{std::move(name), LeftoverOutcome::NotOurs, {}};
  // The lock is held until the folder is gone, so no job can take it up meanwhile.
  if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Leftover{std::move(name), LeftoverOutcome::InUse, {}};
    return Leftover{std::move(name), LeftoverOutcome::NotRemoved, last_error()};
  }
  auto removed = remove_below(parent, name);
  if (!removed) return Leftover{std::move(name), LeftoverOutcome::NotRemoved, removed.error()};
  return Leftover{std::move(name), LeftoverOutcome::Removed, {}};
}

// A cleaner in another process may remove a new folder as an empty leftover before its lock
// is taken; each try that loses it that way makes a new one, up to this many.
constexpr int work_folder_tries = 8;

// Whether the folder open as `folder` still stands at `path`: a lock taken after a cleaner
// removed it holds a folder that is gone.
bool still_at(const Descriptor& folder, const std::string& path) {
  struct stat opened {};
  struct stat there {};
  return ::fstat(folder.get(), &opened) == 0 && ::lstat(path.c_str(), &there) == 0 &&
         opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
}

// Whether a new folder's lock failed because another process's cleaner took the folder: it
// was gone, or the cleaner held it to remove it.
bool lost_to_a_cleaner(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::operation_would_block;
}

// The lock of the new folder at `path`.
std::expected<Descriptor, std::error_code> lock_new_folder(const std::string& path) {
  Descriptor lock(::open(path.c_str(), folder_flags));
  if (!lock) return std::unexpected(last_error());
  if (before_lock) before_lock(path);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
  if (!still_at(lock, path)) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return lock;
}

}  // namespace

std::expected<WorkFolder, std::error_code> WorkFolder::create(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  std::error_code lost;
  for (int attempt = 0; attempt < work_folder_tries; ++attempt) {
    std::string path = (parent / (std::string(prefix) + std::string(random_template))).string();
    if (::mkdtemp(path.data()) == nullptr) return std::unexpected(last_error());
    auto lock = lock_new_folder(path);
    if (lock) return WorkFolder(std::move(path), std::move(*lock));
    if (!lost_to_a_cleaner(lock.error())) {
      ::rmdir(path.c_str());
      return std::unexpected(lock.error());
    }
    lost = lock.error();
  }
  return std::unexpected(lost);
}

void set_before_work_folder_lock(BeforeWorkFolderLock hook) { before_lock = std::move(hook); }

WorkFolder::~WorkFolder() {
  if (!path_.empty()) (void)remove_tree(path_);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

std::expected<std::filesystem::path, std::error_code> WorkFolder::make_folder(std::string_view name) const {
  std::filesystem::path folder = path_ / name;
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  return folder;
}

bool is_work_folder_name(std::string_view name, std::string_view prefix) {
  return is_generated_name(name, prefix, random_letters, random_template.size());
}

Cleanup remove_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix,
                                 std::span<const std::string_view> contents) {
  Cleanup cleanup;
  Descriptor folder = open_folder(parent);
  if (!folder) return cleanup;
  // A cleaner holds the folder's lock for its whole pass, so a work folder's lock that it
  // cannot take is held by a WorkFolder, never by another cleaner.
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    cleanup.cleared_by_another = true;
    return cleanup;
  }
  auto names = entry_names(folder.get());
  if (!names) return cleanup;
  for (auto& name : *names) {
    if (!is_work_folder_name(name, prefix)) continue;
    auto leftover = clear_entry(folder, std::move(name), contents);
    if (leftover) cleanup.leftovers.push_back(std::move(*leftover));
  }
  return cleanup;
}

std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) {
  Descriptor parent = open_folder(path.has_parent_path() ? path.parent_path() : ".");
  if (!parent) return std::unexpected(last_error());
  return remove_below(parent, path.filename().string());
}

std::expected<void, std::error_code> replace_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                                                   const std::filesystem::path& aside) {
  bool moved_aside = ::rename(to.c_str(), aside.c_str()) == 0;
  if (!moved_aside && errno != ENOENT) return std::unexpected(last_error());
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  std::error_code error = last_error();
  if (moved_aside) ::rename(aside.c_str(), to.c_str());
  return std::unexpected(error);
}

}  // namespace kestovane::platform
