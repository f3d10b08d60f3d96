#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_unpack/archive_unpack.hpp"

// The update package on disk: a ZIP archive unpacked into a scratch folder, and the
// atomic replacement of the running executable with one of its files.
namespace kestovane::updater {

// A new, empty folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  // Made under `parent`; the error is a text.
  static std::expected<ScratchFolder, std::string> create(const std::filesystem::path& parent);
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

using ArchiveEntry = ListedEntry;

// Unpacks the ZIP archive `archive` into the empty `folder`, and gives its entries in archive
// order. The whole archive is refused before anything is written when an entry would lead
// out of the folder or is no file, folder or link (the rules of `unpack_archive`), or when
// two entries name the same path.
std::expected<std::vector<ArchiveEntry>, std::string> unpack_zip(std::string_view archive,
                                                                 const std::filesystem::path& folder);

// The first regular file among `entries` whose file name is `file_name`.
std::optional<std::string> find_entry(const std::vector<ArchiveEntry>& entries, std::string_view file_name);

// Replaces `target` with the content of `source` in one step: a new file in the target's
// folder, mode 0755, flushed to disk, then renamed over the target. A source that is no ELF
// executable for this machine (64-bit, its byte order and processor, type EXEC or DYN) is
// refused and the target left as it is.
std::expected<void, std::string> replace_executable(const std::filesystem::path& source,
                                                    const std::filesystem::path& target);

}  // namespace kestovane::updater
