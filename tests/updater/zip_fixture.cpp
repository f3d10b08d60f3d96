/*
 * Builds a ZIP archive in memory with libarchive for the updater tests, from files, folders and
 * symlinks written in the given order. When any step of a write attempt fails, the whole archive
 * is written again into a buffer four times larger.
 */
#include "zip_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace kestovane::testing {

std::string make_zip(const std::vector<ZipEntry>& entries) {
  // The first attempt uses a 1 MiB buffer.
  std::vector<char> buffer(1 << 20);
  // Each attempt uses a fresh writer, so no state from a failed attempt carries over.
  while (true) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    std::size_t used = 0;
    if (archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
      throw std::runtime_error("cannot open the ZIP writer");
    }
    bool full = false;
    for (const auto& entry : entries) {
      archive_entry* header = archive_entry_new();
      archive_entry_set_pathname(header, entry.name.c_str());
      if (entry.kind == ZipEntry::Kind::Folder) {
        archive_entry_set_filetype(header, AE_IFDIR);
        archive_entry_set_perm(header, 0755);
      } else if (entry.kind == ZipEntry::Kind::Symlink) {
        archive_entry_set_filetype(header, AE_IFLNK);
        archive_entry_set_perm(header, 0777);
        archive_entry_set_symlink(header, entry.content.c_str());
      } else {
        archive_entry_set_filetype(header, AE_IFREG);
        archive_entry_set_perm(header, 0644);
        // A regular file's size must be in its header before its data is written.
        archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
      }
      full = archive_write_header(writer, header) != ARCHIVE_OK;
      // Folders, symlinks and empty files have no data to write.
      if (!full && entry.kind == ZipEntry::Kind::File && !entry.content.empty()) {
        full = archive_write_data(writer, entry.content.data(), entry.content.size()) < 0;
      }
      archive_entry_free(header);
      if (full) break;
    }
    // Closing writes the archive's central directory, so it can also run out of room.
    full = full || archive_write_close(writer) != ARCHIVE_OK;
    archive_write_free(writer);
    if (!full) return std::string(buffer.data(), used);
    // Any failure, not only a lack of space, leads to a retry. The sizes tried are 1, 4, 16, 64
    // and 256 MiB and 1 GiB; the next step, 4 GiB, throws.
    buffer.resize(buffer.size() * 4);
    if (buffer.size() > (1u << 30)) throw std::runtime_error("cannot write the ZIP archive");
  }
}

}  // namespace kestovane::testing
