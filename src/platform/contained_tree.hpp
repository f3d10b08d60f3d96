#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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
