#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "loader_error/causes.hpp"

// Unpacking archives that come from outside into one folder and nowhere else.
namespace kestovane {

enum class ArchiveFormat { TarGz, Zip };

// One entry of an archive as `list_archive` gives it.
struct ListedEntry {
  std::string name;           // the path inside the archive, as written there
  bool regular_file = false;  // a file with content of its own: no folder, no link of either kind
};

// Unpacks the archive into `folder`, reading (and decompressing) it from memory as it goes.
// Only files, folders and links are made. An entry with a ".." or absolute name, a link
// that leads out of the folder, a hard link to a link or a folder, any other kind of entry,
// or a write through a link already on disk fails the unpack, which stops there: what was
// written before stays. Files already there are replaced; owners, ACLs and set-id bits are
// not restored.
std::expected<void, IoError> unpack_archive(std::span<const char> bytes, const std::filesystem::path& folder,
                                            ArchiveFormat format);

// Every entry in archive order, read without writing anything; fails for any entry that
// `unpack_archive` would refuse in an empty folder, a path through a link of the archive
// itself included.
std::expected<std::vector<ListedEntry>, IoError> list_archive(std::span<const char> bytes, ArchiveFormat format);

}  // namespace kestovane
