#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestovane::testing {

struct ArchiveEntry {
  enum class Kind { File, Folder, Symlink, HardLink, Fifo, SparseFile };
  Kind kind = Kind::File;
  std::string name;   // written as is: "../x" and "/x" included
  std::string data;   // a file's content, or a link's target
  unsigned mode = 0644;
  std::uint64_t declared_size = 0;  // of a sparse file, which is all hole
};

ArchiveEntry file(std::string name, std::string content, unsigned mode = 0644);
ArchiveEntry folder(std::string name);
ArchiveEntry symlink(std::string name, std::string target);
ArchiveEntry hard_link(std::string name, std::string target);
ArchiveEntry fifo(std::string name);
// A file that declares `size` bytes and stores none: a few hundred bytes in the archive,
// however large `size` is.
ArchiveEntry sparse_file(std::string name, std::uint64_t size);

enum class Packing { TarGz, Tar, Zip };

// An archive of the entries, in order, names exactly as given.
std::string make_archive(const std::vector<ArchiveEntry>& entries, Packing packing = Packing::TarGz);

// A tar.gz of a runtime folder `top` whose release file says `release`, with an empty
// lib/server/libjvm.so unless `with_library` is false.
std::string make_runtime_archive(const std::string& top, const std::string& release, bool with_library = true);

// The files, folders and links of a tar.gz, in order, with each file's content, each link's
// target and each entry's mode; names lose a "./" in front and a "/" at the end.
std::vector<ArchiveEntry> read_archive(std::string_view tar_gz);

// Where `folder` differs from the entries unpacked into an empty folder, one line a path:
// missing, not in the archive, of another kind, or with another content or target. Nothing
// below the folder is followed through a link.
std::vector<std::string> differences_from_archive(const std::filesystem::path& folder,
                                                  const std::vector<ArchiveEntry>& entries);

}  // namespace kestovane::testing
