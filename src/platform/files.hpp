#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/descriptor.hpp"

// Reading files and walking folders, with the system's own error codes.
namespace kestovane::platform {

// Why ReadableFile::open_regular gave no file.
struct OpenRegularError {
  std::error_code code;
  // A regular file stands at the path, but it would not open (access denied, say).
  bool file_there = false;
};

// A file open for reading; closed with the object.
class ReadableFile {
 public:
  static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path);
  // The regular file that `path` leads to, links followed: anything else there (a folder, a
  // pipe, a device, nothing) gives no file, and opening never waits.
  static std::expected<ReadableFile, OpenRegularError> open_regular(const std::filesystem::path& path);

  // Every byte from the current position to the end. More than `max_size` bytes gives
  // EFBIG, found from the file's size where it has one, so a file that declares a huge size
  // costs nothing; memory that runs out gives ENOMEM.
  std::expected<std::string, std::error_code> read_all(std::size_t max_size);
  // The next bytes, as many as fit into `buffer`: their count, 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read_some(std::span<char> buffer);

 private:
  explicit ReadableFile(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}
  static std::expected<ReadableFile, OpenRegularError> regular_file(Descriptor file);
  Descriptor descriptor_;
};

// The folder at `path`, opened for reading its entries and working in it; the path may be
// reached through links, since the caller names its own folder. No descriptor when it
// cannot be opened, with errno set.
Descriptor open_folder(const std::filesystem::path& path);

// Whether `name` is `prefix`, `random_length` of `letters` and `suffix`: a name of the form
// that the launcher gives its own temporary entries, which no other name shares.
bool is_generated_name(std::string_view name, std::string_view prefix, std::string_view letters,
                       std::size_t random_length, std::string_view suffix = {});

// The names of the entries of the open folder `folder`, "." and ".." left out, in the order
// the file system lists them; the listing reads through a descriptor of its own.
std::expected<std::vector<std::string>, std::error_code> entry_names(int folder);
// The same of the folder at `path`, which may be reached through links.
std::expected<std::vector<std::string>, std::error_code> folder_names(const std::filesystem::path& path);

// Whether the system refuses the path as too long, as a whole or in one of its names,
// whatever part of it exists.
bool is_too_long(const std::filesystem::path& path);

// One item of a folder walk: an entry, or a folder that could not be read.
struct WalkEntry {
  std::filesystem::path path;
  bool is_folder = false;  // a folder itself; a symbolic link to one is not
};
struct WalkError {
  std::string text;  // "IO error for operation on <path>: <os error text>"
};
using WalkItem = std::variant<WalkEntry, WalkError>;

// Whether the walk passes over an entry of the root, by its name.
using PassOver = std::function<bool(std::string_view name)>;

// The root, then everything below it, depth first, each folder before its contents, the
// entries of a folder in the order the file system lists them. Symbolic links below the
// root are neither followed nor entered; the root itself is followed, since it was named.
// An entry of the root that `pass_over` names is neither given nor entered. An unreadable
// folder gives one error item and the walk goes on.
std::vector<WalkItem> walk_folder(const std::filesystem::path& root, const PassOver& pass_over = {});

}  // namespace kestovane::platform
