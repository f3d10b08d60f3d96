#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/descriptor.hpp"

// Writing files, folders and links below one root folder and nowhere else.
namespace kestovane::platform {

// A path below the root as its names: none of them empty, ".", ".." or holding "/".
using TreePath = std::vector<std::string>;

// Whether a symbolic link whose folder lies `depth` names below the root, with this target,
// leads inside the root, judged by the text alone: ".." may only open the target and may
// not climb above the root, since a ".." after a name that is itself a link would climb
// from wherever that link points.
bool link_target_stays_inside(std::size_t depth, std::string_view target);

// A regular file being written; closed with the object.
class TreeFile {
 public:
  ~TreeFile();
  TreeFile(TreeFile&& other) noexcept;
  TreeFile& operator=(TreeFile&&) = delete;

  std::expected<void, std::error_code> write_at(std::span<const char> bytes, std::uint64_t offset);
  // Sets the final size (a sparse entry may end in a hole) and closes the file.
  std::expected<void, std::error_code> finish(std::uint64_t size);

 private:
  friend class ContainedTree;
  explicit TreeFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// A regular file written under a temporary name in the folder of its final name, which it
// takes in one rename when committed, replacing what stood there: a link is replaced, not
// followed, and until then the old file is untouched. Dropped uncommitted, it is removed.
// It holds a lock on its file until then, which tells it from one that a killed process left.
class ReplacementFile {
 public:
  ~ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept = default;
  ReplacementFile& operator=(ReplacementFile&&) = delete;

  // Appends the bytes.
  std::expected<void, std::error_code> write(std::span<const char> bytes);
  std::expected<void, std::error_code> commit();

 private:
  friend class ContainedTree;
  ReplacementFile(Descriptor folder, Descriptor file, std::string temporary_name, std::string name)
      : folder_(std::move(folder)), file_(std::move(file)), temporary_name_(std::move(temporary_name)),
        name_(std::move(name)) {}
  void remove_temporary();

  Descriptor folder_;
  Descriptor file_;
  std::string temporary_name_;  // empty once committed or removed
  std::string name_;
};

// Every operation opens the folders on its way one by one without following symbolic
// links, so that nothing is ever written through a link already on disk; a link met on
// the way fails the operation (ELOOP or ENOTDIR). Missing folders are created. What stands
// at the final name is replaced, except a folder by a folder.
class ContainedTree {
 public:
  static std::expected<ContainedTree, std::error_code> open(const std::filesystem::path& root);
  ~ContainedTree();
  ContainedTree(ContainedTree&& other) noexcept;
  ContainedTree& operator=(ContainedTree&&) = delete;

  std::expected<void, std::error_code> make_folder(const TreePath& path, unsigned mode);
  std::expected<TreeFile, std::error_code> create_file(const TreePath& path, unsigned mode);
  // A symbolic link holding `target` unchanged; the caller has checked where it leads.
  std::expected<void, std::error_code> make_symlink(const TreePath& path, const std::string& target);
  // A second name for the regular file at `existing` (not a link, not a folder).
  std::expected<void, std::error_code> make_hard_link(const TreePath& path, const TreePath& existing);
  // The folders that `path` lies in; a file in the way is not replaced but fails (ENOTDIR).
  std::expected<void, std::error_code> make_parent_folders(const TreePath& path);
  // A new file for `path`, which replaces what stands there only once committed.
  std::expected<ReplacementFile, std::error_code> create_replacement(const TreePath& path, unsigned mode);
  // Removes from the folder at `folder` (which it does not create) every temporary file of
  // create_replacement that no ReplacementFile holds any more, in this process or another,
  // and gives their names.
  std::vector<std::string> remove_stale_replacements(const TreePath& folder);

 private:
  explicit ContainedTree(int root) : root_(root) {}
  // The folder that holds `path`'s last name, opened (and created) name by name.
  std::expected<int, std::error_code> open_parent(const TreePath& path);
  std::expected<void, std::error_code> clear_place(int parent, const std::string& name);

  int root_ = -1;
  // The last parent opened, kept since the entries of an archive come folder by folder.
  TreePath cached_parent_;
  int cached_descriptor_ = -1;
};

}  // namespace kestovane::platform
