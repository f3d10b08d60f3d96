#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/descriptor.hpp"

// Folders that one job fills before their contents move into place, and removing trees.
namespace kestovane::platform {

// A new folder in `parent` named `prefix` and six random characters. It is locked while the
// object lives, so that `remove_abandoned_folders` in another process leaves it alone, and
// removed with everything in it when the object goes. A new folder that such a cleaner takes
// before it is locked is made again under a new name.
class WorkFolder {
 public:
  static std::expected<WorkFolder, std::error_code> create(const std::filesystem::path& parent,
                                                           std::string_view prefix);
  ~WorkFolder();
  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A new, empty folder `name` inside it.
  std::expected<std::filesystem::path, std::error_code> make_folder(std::string_view name) const;

 private:
  WorkFolder(std::filesystem::path path, Descriptor lock) : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;  // empty once moved from
  Descriptor lock_;
};

// Called by WorkFolder::create with the path of each new folder after it is opened and before
// it is locked, the moment at which another process's cleaner may take it; tests act as that
// cleaner there. Empty, the default, nothing is called.
using BeforeWorkFolderLock = std::function<void(const std::filesystem::path& folder)>;
void set_before_work_folder_lock(BeforeWorkFolderLock hook);

// Whether `name` has the form WorkFolder::create gives its folders: `prefix` and six
// characters of [A-Za-z0-9]. Many a word has that form too ("backup"), so the name alone
// does not make a folder a job's own.
bool is_work_folder_name(std::string_view name, std::string_view prefix);

// What the cleaner did with one entry of a work folder's name.
enum class LeftoverOutcome {
  Removed,     // a job that ended early left it
  InUse,       // a living WorkFolder holds it
  NotOurs,     // it holds what no job puts there, or is no folder: it stays whole
  Unreadable,  // what it holds could not be seen, so nothing was tried: it stays whole
  NotRemoved,  // a leftover that could not be locked or removed
};
struct Leftover {
  std::string name;
  LeftoverOutcome outcome;
  std::error_code error;  // why, for Unreadable and NotRemoved
};
struct Cleanup {
  // Another process's cleaner was at work in the folder, and clears it: nothing was looked at.
  bool cleared_by_another = false;
  std::vector<Leftover> leftovers;
};

// Removes from `parent` the work folders that jobs which ended early left behind: entries of
// a work folder's name that no living WorkFolder of any process holds, and that are folders
// (not links) holding nothing but the folders a job makes in them, `contents`, each a folder
// itself, or nothing at all, since a job can end between making its folder and filling it.
// Links inside are removed, never followed. Gives every entry of a work folder's name with
// what was done with it. One cleaner at a time works in a folder, whatever the process.
Cleanup remove_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix,
                                 std::span<const std::string_view> contents);

// Removes what stands at `path`, with everything in it when it is a folder. A symbolic link
// is removed, never followed, wherever it stands.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

// Gives the entry `from` the path `to` by renames on one file system. An entry already at
// `to` is first renamed to `aside` (a free name), so that `to` holds the old entry, nothing
// or the new one at every moment; when the new one cannot take its place, the old one is
// renamed back.
std::expected<void, std::error_code> replace_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                                                   const std::filesystem::path& aside);

}  // namespace kestovane::platform
