/*
 * Unpacks an in-memory gzip-compressed tar into a folder through a ContainedTree opened on that
 * folder. unpack_runtime_archive checks the gzip magic, opens a libarchive reader over the bytes
 * and reads headers one at a time, handing each entry to unpack_entry. That turns the entry's name
 * into names below the folder, rejecting absolute and ".." names, then makes a hard link, file,
 * folder or symlink in the tree, with file data streamed block by block at the offsets libarchive
 * reports. The first failing step ends the whole unpack with an IoError.
 */
#include "java_downloader/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "platform/contained_tree.hpp"
#include "platform/files.hpp"

namespace kestovane {
namespace {

using platform::ContainedTree;
using platform::TreePath;

// Lets the unique_ptr free the reader with archive_read_free on every return path, including the
// failures after it was opened.
struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// libarchive's message for the reader's last error; a null message falls back to a fixed text.
IoError archive_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return IoError::custom(text != nullptr ? text : "unreadable archive");
}

IoError entry_error(std::string_view name, const std::error_code& error) {
  return IoError::custom(fmt::format("cannot unpack {}: {}", debug_text(name), platform::os_error_text(error)));
}

IoError outside_error(std::string_view name) {
  return IoError::custom(fmt::format("archive entry {} leads outside the runtime folder", debug_text(name)));
}

// The names of an entry's path below the folder; "." names and doubled separators drop out.
std::expected<TreePath, IoError> names_inside(std::string_view name) {
  // Example: "./jdk//bin/java" gives {"jdk", "bin", "java"}, while "a/../b" fails whole; "." or
  // "./" gives an empty list, which callers read as the folder itself.
  if (name.starts_with('/')) return std::unexpected(outside_error(name));
  TreePath names;
  std::string_view rest = name;
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string_view part = rest.substr(0, end);
    // With no '/' left the rest empties and the loop ends; "bin/" leaves an empty rest after
    // "bin", so a trailing separator adds nothing.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(outside_error(name));
    names.emplace_back(part);
  }
  return names;
}

std::expected<ArchiveReader, IoError> open_archive(std::span<const char> bytes) {
  // Without this test libarchive would read a plain tar just as well.
  if (bytes.size() < 2 || bytes[0] != '\x1f' || bytes[1] != '\x8b') {
    return std::unexpected(IoError::custom("invalid gzip header"));
  }
  // archive_read_new gives null only when it cannot allocate, and the unpack cannot go on without
  // a reader.
  ArchiveReader reader(archive_read_new());
  if (!reader) std::abort();
  // Only the gzip filter and the tar format are enabled, so any other format fails at open or at
  // the first header.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(archive_error(reader.get()));
  }
  return reader;
}

std::expected<void, IoError> write_file(archive* reader, archive_entry* entry, const TreePath& path,
                                        std::string_view name, ContainedTree& tree) {
  // The archive's permission bits are kept to the low nine, dropping set-id and sticky bits, and
  // owner read and write are always added; for example 0555 becomes 0755.
  unsigned mode = (archive_entry_perm(entry) & 0777) | 0600;
  auto file = tree.create_file(path, mode);
  if (!file) return std::unexpected(entry_error(name, file.error()));
  // The highest byte offset written so far; a sparse entry's blocks can leave gaps between their
  // offsets.
  std::uint64_t end = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int result = archive_read_data_block(reader, &block, &size, &offset);
    if (result == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and ARCHIVE_OK both pass with their data; only worse codes fail the entry.
    if (result < ARCHIVE_WARN) return std::unexpected(archive_error(reader));
    auto written = file->write_at({static_cast<const char*>(block), size}, static_cast<std::uint64_t>(offset));
    if (!written) return std::unexpected(entry_error(name, written.error()));
    end = std::max(end, static_cast<std::uint64_t>(offset) + size);
  }
  // The header's size wins unless the data ran past it: a size of 100 with data ending at 60
  // finishes at 100, keeping a trailing hole, while a size of 50 with data ending at 60 finishes
  // at 60.
  std::uint64_t size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : end;
  auto finished = file->finish(std::max(size, end));
  if (!finished) return std::unexpected(entry_error(name, finished.error()));
  return {};
}

std::expected<void, IoError> unpack_entry(archive* reader, archive_entry* entry, ContainedTree& tree) {
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) return std::unexpected(IoError::custom("archive entry without a name"));
  std::string_view name = raw_name;
  TreePath path = TRY(names_inside(name));
  if (path.empty()) return {};  // the folder itself

  // A hard link's target passes the same name check as the entry, and a target that names the
  // folder itself is refused.
  if (const char* existing = archive_entry_hardlink(entry)) {
    TreePath existing_path = TRY(names_inside(existing));
    if (existing_path.empty()) return std::unexpected(outside_error(existing));
    auto linked = tree.make_hard_link(path, existing_path);
    if (!linked) return std::unexpected(entry_error(name, linked.error()));
    return {};
  }

  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return write_file(reader, entry, path, name, tree);
    case AE_IFDIR: {
      // Owner rwx is added so that later entries can still be made inside the folder whatever mode
      // the archive gave it.
      auto made = tree.make_folder(path, (archive_entry_perm(entry) & 0777) | 0700);
      if (!made) return std::unexpected(entry_error(name, made.error()));
      return {};
    }
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      // The helper gets the number of folders above the link inside the tree, 2 for jdk/bin/java;
      // a link with no target counts as leading outside.
      if (target == nullptr || !platform::link_target_stays_inside(path.size() - 1, target)) return std::unexpected(outside_error(name));
      auto made = tree.make_symlink(path, target);
      if (!made) return std::unexpected(entry_error(name, made.error()));
      return {};
    }
    default:
      // Devices, pipes and sockets have no place in a Java runtime and are not made.
      return {};
  }
}

}  // namespace

std::expected<void, IoError> unpack_runtime_archive(std::span<const char> bytes, const std::filesystem::path& folder) {
  ArchiveReader reader = TRY(open_archive(bytes));
  auto tree = ContainedTree::open(folder);
  // A failure to open the folder is reported under the folder's own path as the entry name.
  if (!tree) return std::unexpected(entry_error(folder.native(), tree.error()));
  while (true) {
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) return {};
    // Header warnings pass; reaching the end with no entries at all still counts as success and
    // makes nothing.
    if (result < ARCHIVE_WARN) return std::unexpected(archive_error(reader.get()));
    TRY_VOID(unpack_entry(reader.get(), entry, *tree));
  }
}

}  // namespace kestovane
