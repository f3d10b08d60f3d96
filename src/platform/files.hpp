#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

// Reading files and walking folders, with the system's own error codes.
namespace kestovane::platform {

// A file open for reading; closed with the object.
class ReadableFile {
 public:
  static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path);
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&&) = delete;

  // Every byte from the current position to the end.
  std::expected<std::string, std::error_code> read_all();

 private:
  explicit ReadableFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// One item of a folder walk: an entry, or a folder that could not be read.
struct WalkEntry {
  std::filesystem::path path;
  bool is_folder = false;  // a folder itself; a symbolic link to one is not
};
struct WalkError {
  std::string text;  // "IO error for operation on <path>: <os error text>"
};
using WalkItem = std::variant<WalkEntry, WalkError>;

// The root, then everything below it, depth first, each folder before its contents, the
// entries of a folder in the order the file system lists them. Symbolic links below the
// root are neither followed nor entered; the root itself is followed, since it was named.
// An unreadable folder gives one error item and the walk goes on.
std::vector<WalkItem> walk_folder(const std::filesystem::path& root);

}  // namespace kestovane::platform
