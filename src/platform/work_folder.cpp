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
// is no folder.
bool holds_only_folders(const Descriptor& folder, std::span<const std::string_view> names) {
  auto entries = entry_names(folder.get());
  if (!entries) return false;
  return std::ranges::all_of(*entries, [&](const std::string& entry) {
    struct stat status {};
    return std::ranges::find(names, entry) != names.end() &&
           ::fstatat(folder.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
  });
}

}  // namespace

std::expected<WorkFolder, std::error_code> WorkFolder::create(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + std::string(random_template))).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  Descriptor lock(::open(pattern.c_str(), folder_flags));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    std::error_code error = last_error();
    ::rmdir(pattern.c_str());
    return std::unexpected(error);
  }
  return WorkFolder(std::move(pattern), std::move(lock));
}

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

std::vector<Leftover> remove_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix,
                                               std::span<const std::string_view> contents) {
  std::vector<Leftover> outcomes;
  Descriptor folder = open_folder(parent);
  if (!folder) return outcomes;
  auto names = entry_names(folder.get());
  if (!names) return outcomes;
  for (auto& name : *names) {
    if (!is_work_folder_name(name, prefix)) continue;
    // The lock is held until the folder is gone, so no job can take it up meanwhile.
    Descriptor held(::openat(folder.get(), name.c_str(), folder_flags));
    if (!held && errno != ELOOP && errno != ENOTDIR) {
      outcomes.push_back({std::move(name), LeftoverOutcome::NotRemoved, last_error()});
      continue;
    }
    if (!held || !holds_only_folders(held, contents)) {
      outcomes.push_back({std::move(name), LeftoverOutcome::NotOurs, {}});
      continue;
    }
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
      outcomes.push_back({std::move(name), LeftoverOutcome::InUse, {}});
      continue;
    }
    auto removed = remove_below(folder, name);
    LeftoverOutcome outcome = removed ? LeftoverOutcome::Removed : LeftoverOutcome::NotRemoved;
    outcomes.push_back({std::move(name), outcome, removed ? std::error_code() : removed.error()});
  }
  return outcomes;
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
