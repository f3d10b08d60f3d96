#include "support/test_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <memory>

namespace kestovane::testing {
namespace {

la_ssize_t append_to(archive*, void* out, const void* bytes, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return static_cast<la_ssize_t>(size);
}

void check(int result) {
  if (result < ARCHIVE_WARN) std::abort();
}

}  // namespace

ArchiveEntry file(std::string name, std::string content, unsigned mode) {
  return {ArchiveEntry::Kind::File, std::move(name), std::move(content), mode};
}
ArchiveEntry folder(std::string name) { return {ArchiveEntry::Kind::Folder, std::move(name), "", 0755}; }
ArchiveEntry symlink(std::string name, std::string target) {
  return {ArchiveEntry::Kind::Symlink, std::move(name), std::move(target), 0777};
}
ArchiveEntry hard_link(std::string name, std::string target) {
  return {ArchiveEntry::Kind::HardLink, std::move(name), std::move(target), 0644};
}
ArchiveEntry fifo(std::string name) { return {ArchiveEntry::Kind::Fifo, std::move(name), "", 0644}; }
ArchiveEntry sparse_file(std::string name, std::uint64_t size) {
  return {ArchiveEntry::Kind::SparseFile, std::move(name), "", 0644, size};
}

std::string make_archive(const std::vector<ArchiveEntry>& entries, Packing packing) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  if (packing == Packing::Zip) {
    check(archive_write_set_format_zip(writer.get()));
    // A ZIP ends at its central directory: block padding would hide a cut-off archive.
    check(archive_write_set_bytes_in_last_block(writer.get(), 1));
  } else {
    check(archive_write_set_format_pax_restricted(writer.get()));
  }
  if (packing == Packing::TarGz) check(archive_write_add_filter_gzip(writer.get()));
  check(archive_write_open2(writer.get(), &out, nullptr, append_to, nullptr, nullptr));
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    switch (item.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveEntry::Kind::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.data.c_str());
        break;
      case ArchiveEntry::Kind::HardLink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.data.c_str());
        break;
      case ArchiveEntry::Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
      case ArchiveEntry::Kind::SparseFile: {
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        auto size = static_cast<la_int64_t>(item.declared_size);
        archive_entry_set_size(entry.get(), size);
        archive_entry_sparse_add_entry(entry.get(), size, 0);  // the one data run is empty, at the end
        break;
      }
    }
    check(archive_write_header(writer.get(), entry.get()));
    if (item.kind == ArchiveEntry::Kind::File && !item.data.empty()) {
      archive_write_data(writer.get(), item.data.data(), item.data.size());
    }
    // The pax writer puts the sparse map in front of the data, on the first write.
    if (item.kind == ArchiveEntry::Kind::SparseFile) archive_write_data(writer.get(), "", 0);
  }
  check(archive_write_close(writer.get()));
  return out;
}

std::string make_runtime_archive(const std::string& top, const std::string& release, bool with_library) {
  std::vector<ArchiveEntry> entries{folder(top), file(top + "/release", release), folder(top + "/bin"),
                                    file(top + "/bin/java", "#!/bin/false\n", 0755)};
  if (with_library) entries.push_back(file(top + "/lib/server/libjvm.so", ""));
  return make_archive(entries);
}

}  // namespace kestovane::testing
