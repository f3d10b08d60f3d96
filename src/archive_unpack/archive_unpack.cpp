/*
 * Unpacks a tar.gz or ZIP archive held in memory into a folder, and lists an archive's entries
 * without writing anything. Both paths open the bytes through open_archive, pull headers with
 * next_entry, and pass each header through check_entry. check_entry rejects absolute names, ".."
 * parts, symbolic links whose targets leave the folder and entry types other than file, folder or
 * link, and it adjusts permission bits. unpack_archive writes each entry in archive order through
 * a ContainedTree opened on the folder. list_archive instead feeds the entries to ArchiveLayout,
 * which rejects paths through the archive's own links and hard links to links or folders. The
 * first error ends either function.
 */
#include "archive_unpack/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "log/split.hpp"
#include "platform/contained_tree.hpp"

namespace kestovane {
namespace {

using platform::ContainedTree;
using platform::TreePath;

// Frees the reader on every return path, error returns included.
struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// An entry that passed the rules: what it is and where it goes below the folder.
struct CheckedEntry {
  enum class Kind { Folder, File, Symlink, HardLink };
  Kind kind = Kind::File;
  // Points at libarchive's text for the current entry, so it is copied or used before the next
  // header is read.
  std::string_view name;  // as written in the archive, for the error texts
  TreePath path;          // empty for the folder itself
  std::string target;     // a symbolic link's target
  TreePath existing;      // a hard link's file
  unsigned mode = 0;
};
using Kind = CheckedEntry::Kind;

// A reader without error text still yields a message.
IoError archive_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return IoError::custom(text != nullptr ? text : "unreadable archive");
}

IoError entry_error(std::string_view name, const std::error_code& error) {
  return IoError::custom(
      fmt::format("cannot unpack {}: {}", debug_text(name), IoError::from_error_code(error).message()));
}

IoError outside_error(std::string_view name) {
  return IoError::custom(fmt::format("archive entry {} leads outside the folder", debug_text(name)));
}

// The names of an entry's path below the folder; "." names and doubled separators drop out.
std::expected<TreePath, IoError> names_inside(std::string_view name) {
  // An absolute name is refused outright.
  if (name.starts_with('/')) return std::unexpected(outside_error(name));
  TreePath names;
  for (std::string_view part : path_segments(name)) {
    // Any ".." part fails, even one that would stay inside, such as "a/../b".
    if (part == "..") return std::unexpected(outside_error(name));
    names.emplace_back(part);
  }
  return names;
}

std::expected<CheckedEntry, IoError> check_entry(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  if (raw_name == nullptr) return std::unexpected(IoError::custom("archive entry without a name"));
  CheckedEntry checked;
  checked.name = raw_name;
  checked.path = TRY(names_inside(raw_name));
  if (checked.path.empty()) {
    checked.kind = Kind::Folder;  // the folder itself, whatever the entry says it is
    return checked;
  }

  // A hard link is recognized by its link name, whatever file type the entry reports. Its mode
  // stays 0.
  if (const char* existing = archive_entry_hardlink(entry)) {
    checked.kind = Kind::HardLink;
    checked.existing = TRY(names_inside(existing));
    // A link name with no parts would point at the folder itself, so it is refused as outside.
    if (checked.existing.empty()) return std::unexpected(outside_error(existing));
    return checked;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      checked.kind = Kind::Folder;
      // Keeps only the rwx bits and always gives the owner full access, so the folder can be
      // filled: 0555 becomes 0755, and 01777 becomes 0777.
      checked.mode = (archive_entry_perm(entry) & 0777) | 0700;
      return checked;
    case AE_IFREG:
      checked.kind = Kind::File;
      // Files stay readable and writable by the owner: 0444 becomes 0644, and 04755 loses its
      // setuid bit and becomes 0755.
      checked.mode = (archive_entry_perm(entry) & 0777) | 0600;
      return checked;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      // The link's depth is the count of its parent folders, so "a/b/link" passes 2.
      if (target == nullptr || !platform::link_target_stays_inside(checked.path.size() - 1, target)) {
        return std::unexpected(outside_error(checked.name));
      }
      checked.kind = Kind::Symlink;
      checked.target = target;
      return checked;
    }
    default:
      return std::unexpected(
          IoError::custom(fmt::format("archive entry {} is no file, folder or link", debug_text(checked.name))));
  }
}

std::expected<ArchiveReader, IoError> open_archive(std::span<const char> bytes, ArchiveFormat format) {
  // Without this test libarchive would read a plain tar just as well.
  if (format == ArchiveFormat::TarGz && (bytes.size() < 2 || bytes[0] != '\x1f' || bytes[1] != '\x8b')) {
    return std::unexpected(IoError::custom("invalid gzip header"));
  }
  ArchiveReader reader(archive_read_new());
  // A null reader is treated as fatal.
  if (!reader) std::abort();
  if (format == ArchiveFormat::TarGz) {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  } else {
    archive_read_support_format_zip(reader.get());
  }
  // The reader reads the given bytes in place, so they must stay valid while it is used.
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    if (format == ArchiveFormat::Zip) {
      // ZIP failures get a prefix; tar.gz failures carry libarchive's text as it is.
      return std::unexpected(IoError::custom(fmt::format("not a ZIP archive: {}", archive_error(reader.get()).text)));
    }
    return std::unexpected(archive_error(reader.get()));
  }
  return reader;
}

// The next entry's header, or no entry at the end of the archive.
std::expected<archive_entry*, IoError> next_entry(archive* reader) {
  archive_entry* entry = nullptr;
  int result = archive_read_next_header(reader, &entry);
  // A null entry ends the while loops of both callers.
  if (result == ARCHIVE_EOF) return nullptr;
  // Warnings are let through; only results below ARCHIVE_WARN end the run.
  if (result < ARCHIVE_WARN) return std::unexpected(archive_error(reader));
  return entry;
}

std::expected<void, IoError> write_file(archive* reader, archive_entry* entry, const CheckedEntry& checked,
                                        ContainedTree& tree) {
  auto file = tree.create_file(checked.path, checked.mode);
  if (!file) return std::unexpected(entry_error(checked.name, file.error()));
  std::uint64_t end = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int result = archive_read_data_block(reader, &block, &size, &offset);
    if (result == ARCHIVE_EOF) break;
    if (result < ARCHIVE_WARN) return std::unexpected(archive_error(reader));
    // Each block is written at the offset libarchive reports, so gaps between blocks are left
    // unwritten.
    auto written = file->write_at({static_cast<const char*>(block), size}, static_cast<std::uint64_t>(offset));
    if (!written) return std::unexpected(entry_error(checked.name, written.error()));
    end = std::max(end, static_cast<std::uint64_t>(offset) + size);
  }
  // The larger of the header size and the data end wins. A header size of 10,000 with data ending
  // at 4,096 gives finish(10,000), so a trailing hole keeps its length.
  std::uint64_t size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : end;
  auto finished = file->finish(std::max(size, end));
  if (!finished) return std::unexpected(entry_error(checked.name, finished.error()));
  return {};
}

std::expected<void, IoError> write_entry(archive* reader, archive_entry* entry, const CheckedEntry& checked,
                                         ContainedTree& tree) {
  // The three non-file kinds share one error path through this result.
  std::expected<void, std::error_code> made;
  switch (checked.kind) {
    case Kind::File: return write_file(reader, entry, checked, tree);
    case Kind::Folder:
      if (checked.path.empty()) return {};  // the folder itself
      made = tree.make_folder(checked.path, checked.mode);
      break;
    case Kind::Symlink: made = tree.make_symlink(checked.path, checked.target); break;
    case Kind::HardLink: made = tree.make_hard_link(checked.path, checked.existing); break;
  }
  if (!made) return std::unexpected(entry_error(checked.name, made.error()));
  return {};
}

// What an empty folder would hold after the entries so far, as far as the rules need it.
class ArchiveLayout {
 public:
  // Checks every proper prefix of the path against the kinds recorded so far: after a symlink "l",
  // the entry "l/x" fails.
  std::expected<void, IoError> add(const CheckedEntry& checked) {
    for (std::size_t length = 1; length < checked.path.size(); ++length) {
      if (kind_at(TreePath(checked.path.begin(), checked.path.begin() + length)) == Kind::Symlink) {
        return std::unexpected(IoError::custom(
            fmt::format("archive entry {} passes through a link of the archive", debug_text(checked.name))));
      }
    }
    // Only a target already recorded can fail; a hard link to a name not seen yet passes.
    if (checked.kind == Kind::HardLink) {
      auto existing = kind_at(checked.existing);
      if (existing == Kind::Symlink || existing == Kind::Folder) {
        return std::unexpected(IoError::custom(
            fmt::format("archive entry {} is a hard link to a link or a folder", debug_text(checked.name))));
      }
    }
    // A later entry with the same path replaces the recorded kind.
    if (!checked.path.empty()) kinds_[checked.path] = checked.kind;
    return {};
  }

 private:
  std::optional<Kind> kind_at(const TreePath& path) const {
    auto found = kinds_.find(path);
    if (found == kinds_.end()) return std::nullopt;
    return found->second;
  }
  std::map<TreePath, Kind> kinds_;
};

}  // namespace

std::expected<void, IoError> unpack_archive(std::span<const char> bytes, const std::filesystem::path& folder,
                                            ArchiveFormat format) {
  ArchiveReader reader = TRY(open_archive(bytes, format));
  // The folder is opened only after the archive opens, so bytes that cannot be read never touch
  // it.
  auto tree = ContainedTree::open(folder);
  if (!tree) return std::unexpected(entry_error(folder.native(), tree.error()));
  // The loop ends at the null entry that marks the archive's end. TRY returns on the first error,
  // leaving the entries already written in place.
  while (archive_entry* entry = TRY(next_entry(reader.get()))) {
    CheckedEntry checked = TRY(check_entry(entry));
    // Only list_archive applies the ArchiveLayout rules; unpacking writes each checked entry
    // directly.
    TRY_VOID(write_entry(reader.get(), entry, checked, *tree));
  }
  return {};
}

std::expected<std::vector<ListedEntry>, IoError> list_archive(std::span<const char> bytes, ArchiveFormat format) {
  ArchiveReader reader = TRY(open_archive(bytes, format));
  ArchiveLayout layout;
  std::vector<ListedEntry> entries;
  while (archive_entry* entry = TRY(next_entry(reader.get()))) {
    CheckedEntry checked = TRY(check_entry(entry));
    TRY_VOID(layout.add(checked));
    // Only regular files are flagged true; folders, symbolic links and hard links are listed as
    // false.
    entries.push_back({std::string(checked.name), checked.kind == Kind::File});
  }
  return entries;
}

}  // namespace kestovane
