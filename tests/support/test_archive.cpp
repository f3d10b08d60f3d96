/*
 * Builds archives in memory with libarchive from lists of ArchiveEntry, reads tar.gz archives back
 * into such lists, and compares an unpacked folder with the entries that produced it. make_archive
 * writes each entry's header and data through a callback that appends to a string. read_archive
 * walks the headers in order and reads each entry's content. differences_from_archive first folds
 * the entries into the tree they describe, then walks the folder and ticks off each path it finds.
 * Any libarchive failure ends the test process through check().
 */
#include "support/test_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "support/temp_dir.hpp"

namespace kestovane::testing {
namespace {

la_ssize_t append_to(archive*, void* out, const void* bytes, std::size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  // Returning the full size tells libarchive the whole buffer was taken.
  return static_cast<la_ssize_t>(size);
}

void check(int result) {
  // Warnings pass; ARCHIVE_FAILED and ARCHIVE_FATAL, both below ARCHIVE_WARN, end the process
  // instead of throwing.
  if (result < ARCHIVE_WARN) std::abort();
}

// Strips every leading "./" and every trailing "/": "././lib/x//" becomes "lib/x".
std::string plain_name(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (name.ends_with('/')) name.pop_back();
  return name;
}

std::string entry_content(archive* reader) {
  std::string content;
  char block[64 * 1024];
  la_ssize_t count = 0;
  while ((count = archive_read_data(reader, block, sizeof block)) > 0) {
    content.append(block, static_cast<std::size_t>(count));
  }
  // The loop ends on 0 at the end of the data or on a negative error code, and only the error
  // aborts here.
  check(static_cast<int>(count));
  return content;
}

ArchiveEntry read_entry(archive* reader, archive_entry* entry) {
  ArchiveEntry item{ArchiveEntry::Kind::File, plain_name(archive_entry_pathname(entry)), "",
                    static_cast<unsigned>(archive_entry_perm(entry))};
  // A hard link is recognised before the file type, so its target's content is not read and it
  // never becomes a File.
  if (const char* existing = archive_entry_hardlink(entry)) {
    item.kind = ArchiveEntry::Kind::HardLink;
    item.data = plain_name(existing);
    return item;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: item.data = entry_content(reader); break;
    case AE_IFDIR: item.kind = ArchiveEntry::Kind::Folder; break;
    case AE_IFLNK:
      item.kind = ArchiveEntry::Kind::Symlink;
      item.data = archive_entry_symlink(entry);
      break;
    // Every other type, devices included, is reported as a Fifo; SparseFile is never produced
    // here.
    default: item.kind = ArchiveEntry::Kind::Fifo; break;
  }
  return item;
}

// What the folder should hold at each path, hard links taken as the files they name and
// folders that only stand in other entries' paths included.
std::map<std::string, ArchiveEntry> expected_tree(const std::vector<ArchiveEntry>& entries) {
  std::map<std::string, ArchiveEntry> tree;
  for (const auto& entry : entries) {
    // Empty names and "." name the root itself and leave no path to check.
    if (entry.name.empty() || entry.name == ".") continue;
    for (auto slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
      // For "a/b/c" this adds "a" and "a/b" as folders, without replacing an entry already at
      // those paths.
      tree.try_emplace(entry.name.substr(0, slash), folder(entry.name.substr(0, slash)));
    }
    ArchiveEntry expected = entry;
    if (entry.kind == ArchiveEntry::Kind::HardLink) {
      auto existing = tree.find(entry.data);
      // A hard link takes the entry its target had earlier in the list; a target not yet seen
      // gives an empty regular file.
      expected = existing != tree.end() ? existing->second : ArchiveEntry{};
      expected.name = entry.name;
    }
    // A later entry of the same name replaces the earlier one.
    tree.insert_or_assign(entry.name, std::move(expected));
  }
  return tree;
}

// What differs at one path of the folder, or nothing.
std::string difference(const std::filesystem::directory_entry& found, const ArchiveEntry& expected) {
  std::error_code error;
  switch (expected.kind) {
    case ArchiveEntry::Kind::Folder:
      // is_directory follows links, so the symlink test is needed to reject a link to a folder;
      // any error counts as a mismatch.
      return found.is_directory(error) && !found.is_symlink(error) ? "" : "not a folder";
    case ArchiveEntry::Kind::Symlink:
      if (!found.is_symlink(error)) return "not a symbolic link";
      return std::filesystem::read_symlink(found.path(), error) == expected.data ? "" : "another link target";
    case ArchiveEntry::Kind::File:
      if (!found.is_regular_file(error) || found.is_symlink(error)) return "not a regular file";
      return read_file(found.path()) == expected.data ? "" : "another content";
    // Fifo and SparseFile entries land here, so anything found at their path is reported.
    default: return "an entry of a kind that is never unpacked";
  }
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
    // Tar and TarGz both use the restricted pax format; only TarGz adds the gzip filter below.
    check(archive_write_set_format_pax_restricted(writer.get()));
  }
  if (packing == Packing::TarGz) check(archive_write_add_filter_gzip(writer.get()));
  // No open or close callbacks are needed: the write callback appends every output block to out.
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
        // A hard link is written as a regular-file header naming its target, with no size and no
        // data.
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
  // out is complete only after close, which flushes the filter and writes the end of the archive.
  check(archive_write_close(writer.get()));
  return out;
}

std::string make_runtime_archive(const std::string& top, const std::string& release, bool with_library) {
  // Only top and top/bin are listed as folders; lib and lib/server appear only in the library's
  // path.
  std::vector<ArchiveEntry> entries{folder(top), file(top + "/release", release), folder(top + "/bin"),
                                    file(top + "/bin/java", "#!/bin/false\n", 0755)};
  if (with_library) entries.push_back(file(top + "/lib/server/libjvm.so", ""));
  return make_archive(entries);
}


std::vector<ArchiveEntry> read_archive(std::string_view tar_gz) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  check(archive_read_support_filter_gzip(reader.get()));
  check(archive_read_support_format_tar(reader.get()));
  check(archive_read_open_memory(reader.get(), tar_gz.data(), tar_gz.size()));
  std::vector<ArchiveEntry> entries;
  archive_entry* entry = nullptr;
  int result = ARCHIVE_OK;
  // Warnings from a header pass through check() and a failed header aborts, so a returned list
  // always covers the whole archive.
  while ((result = archive_read_next_header(reader.get(), &entry)) != ARCHIVE_EOF) {
    check(result);
    entries.push_back(read_entry(reader.get(), entry));
  }
  return entries;
}

std::vector<std::string> differences_from_archive(const std::filesystem::path& folder,
                                                  const std::vector<ArchiveEntry>& entries) {
  std::map<std::string, ArchiveEntry> expected = expected_tree(entries);
  std::vector<std::string> differences;
  std::error_code error;
  // The default options do not follow links to folders, so a linked folder is compared as a link
  // and not walked.
  for (const auto& found : std::filesystem::recursive_directory_iterator(folder, error)) {
    std::string name = found.path().lexically_relative(folder).generic_string();
    auto wanted = expected.find(name);
    if (wanted == expected.end()) {
      differences.push_back(name + ": not in the archive");
      continue;
    }
    if (std::string what = difference(found, wanted->second); !what.empty()) differences.push_back(name + ": " + what);
    // Each matched path is erased, so whatever remains after the walk is reported missing, in name
    // order.
    expected.erase(wanted);
  }
  // An unreadable or absent folder shows as one line with the error's message.
  if (error) differences.push_back(folder.string() + ": " + error.message());
  for (const auto& [name, entry] : expected) differences.push_back(name + ": missing");
  return differences;
}

}  // namespace kestovane::testing
